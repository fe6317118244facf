// The To QPX page. Stand-in until the converter is built: the page is empty and the batch worker
// only reports its end; the Start action is complete.
#include "app/convert_page.h"

#include "app/app_state.h"
#include "qpx/strf.h"

namespace qpx::app {

void convert_page_ui(AppState&) {}

void start_batch_ui(AppState& state) {
    // A previous batch is asked to stop and joined (it finishes its current file first).
    if (state.batch_cancel) state.batch_cancel->store(true);
    join_worker(state.workers.batch);

    auto [tx, rx] = make_channel<BatchMsg>();
    state.batch_rx.emplace(std::move(rx));
    state.converting = true;
    codec_tuning().store(TuningValues{static_cast<uint8_t>(state.custom_strategy ? 1 : 0), state.delta_lv,
                                      state.raw_lv, static_cast<uint8_t>(state.use_rans ? 1 : 0)});
    state.batch_cancel = std::make_shared<std::atomic<bool>>(false);
    Result<std::thread> thread = state.services.threads->spawn(
        [tx = std::move(tx), cancel = state.batch_cancel]() mutable { run_batch_worker(std::move(tx), cancel); });
    if (!thread) {
        state.converting = false;
        state.batch_cancel.reset();
        state.batch_rx.reset();
        state.status = strf(tr(state.language, "无法启动转换线程: {}", "Could not start the conversion thread: {}"),
                            thread.error());
        push_toast(state.toasts, state.status, ToastKind::Error);
        return;
    }
    state.workers.batch = std::move(*thread);
}

void run_batch_worker(Sender<BatchMsg> tx, std::shared_ptr<std::atomic<bool>> cancel) {
    if (cancel->load()) {
        tx.send(batch_msg::Cancelled{});
        return;
    }
    tx.send(batch_msg::Done{});
}

}  // namespace qpx::app

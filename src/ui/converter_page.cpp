// The To QPX page. Stand-in until the converter is built: the page is empty; the Start action is complete.
#include "ui/converter_page.h"

#include "logic/worker.h"
#include "qpx/strf.h"
#include "ui/app_state.h"

namespace qpx::app {

void convert_page_ui(AppState&) {}

void start_batch_ui(AppState& state) {
    ConverterState& page = state.converter;
    // A previous batch is asked to stop; start_worker joins it (it finishes its current file first).
    if (page.batch_cancel) page.batch_cancel->store(true);
    page.batch_rx.reset();
    codec_tuning().store(TuningValues{static_cast<uint8_t>(page.custom_strategy ? 1 : 0), page.delta_lv,
                                      page.raw_lv, static_cast<uint8_t>(page.use_rans ? 1 : 0)});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Result<Receiver<BatchMsg>> rx = start_worker<BatchMsg>(
        *state.services.threads, state.workers.batch,
        [cancel](const Sender<BatchMsg>& tx) { run_batch_worker(tx, cancel); },
        [](const std::string&) { return BatchMsg{batch_msg::Done{}}; });
    if (!rx) {
        page.converting = false;
        page.batch_cancel.reset();
        show_error(state, strf(tr(state.language, "无法启动转换线程: {}",
                                  "Could not start the conversion thread: {}"),
                               rx.error()));
        return;
    }
    page.batch_rx.emplace(std::move(*rx));
    page.batch_cancel = std::move(cancel);
    page.converting = true;
}

}  // namespace qpx::app

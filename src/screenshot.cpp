// Capture start and the capture worker. The worker body is a stand-in until the capture overlay is
// built: it ends at once without a message, as a cancelled capture does.
#include "screenshot.h"

#include "app/app_state.h"
#include "qpx/strf.h"

namespace qpx {

void start_screenshot(app::AppState& state) {
    app::Workers& w = state.workers;
    // One capture at a time: while one runs, or its message still waits to be taken, a start would
    // replace the channel and lose that capture.
    if (w.capture_running->load()) return;
    if (state.screenshot_rx && state.screenshot_rx->has_waiting()) return;
    app::join_worker(w.capture);            // the previous worker has already left its body
    state.status = "正在启动截图...";
    auto [tx, rx] = app::make_channel<ScreenshotMsg>();
    state.screenshot_rx.emplace(std::move(rx));
    w.capture_cancel->store(false);
    w.capture_running->store(true);
    Result<std::thread> thread = state.services.threads->spawn(
        [tx = std::move(tx), running = w.capture_running, cancel = w.capture_cancel]() mutable {
            // Cleared on every way out of the worker, message or not.
            struct ClearOnExit {
                std::shared_ptr<std::atomic<bool>> flag;
                ~ClearOnExit() { flag->store(false); }
            } clear{running};
            run_screenshot_worker(std::move(tx), cancel);
        });
    if (!thread) {
        w.capture_running->store(false);
        state.screenshot_rx.reset();
        state.status = strf("截图失败: {}", thread.error());
        push_toast(state.toasts, state.status, ToastKind::Error);
        return;
    }
    w.capture = std::move(*thread);
}

void run_screenshot_worker(app::Sender<ScreenshotMsg>, std::shared_ptr<std::atomic<bool>>) {}

}  // namespace qpx

// Starting the capture worker and saving what it captured.
#include "ui/capture_actions.h"

#include <algorithm>

#include "common/file_io.h"
#include "common/time_text.h"
#include "logic/app_dirs.h"
#include "logic/viewer_saves.h"
#include "logic/worker.h"
#include "qpx/strf.h"
#include "ui/app_state.h"

namespace qpx::app {

namespace {

// A start refused because a capture runs (or its result waits to be taken): said, not silent. Once
// while the toast shows: a hotkey held down fires again every 300 ms.
void refuse_second_capture(AppState& state) {
    const std::string text = tr(state.language, "截图进行中", "A capture is already running");
    const bool shown = std::any_of(state.toasts.begin(), state.toasts.end(),
                                   [&](const Toast& t) { return t.message == text; });
    if (!shown) push_toast(state.toasts, text, ToastKind::Info);
}

}  // namespace

void start_screenshot(AppState& state) {
    Workers& w = state.workers;
    CaptureState& capture = state.capture;
    // A finished capture whose message still waits would be lost with its channel.
    if (capture.screenshot_rx && capture.screenshot_rx->has_waiting()) return refuse_second_capture(state);
    if (!state.services.capture_gate) {
        show_error(state, strf("截图失败: {}", kNoScreenText));
        return;
    }
    // One capture at a time: a second start while one runs would replace its channel.
    auto pass = std::make_shared<platform::CaptureGate::Pass>(state.services.capture_gate->try_enter());
    if (!pass->held()) return refuse_second_capture(state);
    state.status = "正在启动截图...";
    w.capture_cancel->store(false);
    ScreenshotJob job;
    job.devices = capture_devices(state.services);
    job.cancel = w.capture_cancel;
    job.log_path = compress_log_path();
    Result<Receiver<ScreenshotMsg>> rx = start_worker<ScreenshotMsg>(
        *state.services.threads, w.capture,
        [job = std::move(job), pass](const Sender<ScreenshotMsg>& tx) {
            // The gate opens only after the worker's last message, on every way out.
            struct OpenGate {
                std::shared_ptr<platform::CaptureGate::Pass> pass;
                ~OpenGate() { pass->release(); }
            } open_gate{pass};
            try {
                run_screenshot_worker(job, tx);
            } catch (...) {
                tx.send(ScreenshotError{strf("截图失败: {}", current_exception_text())});
            }
        },
        [](const std::string& what) { return ScreenshotMsg{ScreenshotError{strf("截图失败: {}", what)}}; });
    if (!rx) {
        pass->release();
        capture.screenshot_rx.reset();
        show_error(state, strf("截图失败: {}", rx.error()));
        return;
    }
    capture.screenshot_rx.emplace(std::move(*rx));
}

void save_pending_capture(AppState& state) {
    EncodedScreenshot& shot = *state.capture.pending_capture;
    // A name without ".qpx" gets it; a file of the derived name is replaced only after the dialog asked.
    const std::optional<std::filesystem::path> path =
        ask_save_path(state.services.dialogs, strf("screenshot_{}.qpx", unix_now()), {"QPX", {"qpx"}});
    if (!path) {
        report_capture_end(state, CaptureOutcome::Kind::Region);
        state.capture.pending_capture.reset();
        return;
    }
    if (Status s = write_file_atomic(*path, std::span<const uint8_t>(shot.data)); !s) {
        show_file_error(state, "保存失败", s.error());
        return;  // kept: offered again in the next frame
    }
    report_capture_saved(state, SavedCapture{*path, shot.data.size(), shot.original_size});
    state.capture.pending_capture.reset();
}

void report_capture_saved(AppState& state, const SavedCapture& saved) {
    state.status = capture_saved_text(saved);
    push_toast(state.toasts, state.status, ToastKind::Info);
}

void report_capture_end(AppState& state, CaptureOutcome::Kind kind) {
    using Kind = CaptureOutcome::Kind;
    switch (kind) {
        case Kind::Copied:
            state.status = tr(state.language, "已复制到剪贴板", "Copied to the clipboard");
            return;
        case Kind::Cancelled:
            state.status = tr(state.language, "已取消截图", "Capture cancelled");
            return;
        case Kind::TooSmall:
            state.status = tr(state.language, kSelectionTooSmallText, "Selection too small");
            return;
        case Kind::Region:
            state.status = "已取消保存截图";
            return;
        case Kind::CopyFailed:
        case Kind::Failed:
            return;
    }
}

bool report_clipboard_failure(AppState& state) {
    if (!state.services.clipboard) return false;
    std::optional<std::string> reason = state.services.clipboard->take_failure();
    if (!reason) return false;
    show_error(state, copy_failed_text(ScreenshotCopyFailed{std::move(*reason)}));
    return true;
}

}  // namespace qpx::app

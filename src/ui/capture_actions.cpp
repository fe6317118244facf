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
#include "ui/file_dialogs.h"

namespace qpx::app {

namespace {

// A start refused because a capture runs (or its result waits to be taken): said, not silent. The
// shell's entries say it once while the toast shows (a hotkey held down fires again every 300 ms); the
// viewer's toolbar says it as the failure of its capture.
void refuse_second_capture(AppState& state, CaptureEntry entry) {
    if (entry == CaptureEntry::ViewerToolbar) {
        *state.viewer.log << strf("Screenshot failed: {}\n", kCaptureBusyText);
        show_error(state, strf("截图失败: {}", kCaptureBusyText));
        return;
    }
    const std::string text = tr(state.language, "截图进行中", "A capture is already running");
    const bool shown = std::any_of(state.toasts.begin(), state.toasts.end(),
                                   [&](const Toast& t) { return t.message == text; });
    if (!shown) push_toast(state.toasts, text, ToastKind::Info);
}

// The answer of a capture's save dialog: the file written and said, or the cancel said. A failed write
// of the shell's entries keeps the capture, offered again in the next frame; the toolbar's is dropped.
void save_answered(AppState& state, EncodedScreenshot& shot, CaptureEntry entry,
                   const std::vector<std::string>& paths) {
    if (paths.empty()) {
        report_capture_end(state, CaptureOutcome::Kind::SaveCancelled);
        return;
    }
    const std::filesystem::path path(paths.front());
    if (Status s = write_file_atomic(path, std::span<const uint8_t>(shot.data)); !s) {
        if (entry == CaptureEntry::ViewerToolbar) {
            show_error(state, strf("保存失败: {}", s.error()));
            return;
        }
        show_file_error(state, "保存失败", s.error());
        state.capture.pending_capture = std::move(shot);
        state.capture.pending_entry = entry;
        return;
    }
    report_capture_saved(state, SavedCapture{path, shot.data.size(), shot.original_size});
}

}  // namespace

void start_screenshot(AppState& state, CaptureEntry entry) {
    Workers& w = state.workers;
    CaptureState& capture = state.capture;
    // A finished capture whose message still waits would be lost with its channel.
    if (capture.screenshot_rx && capture.screenshot_rx->has_waiting())
        return refuse_second_capture(state, entry);
    if (!state.services.capture_gate) {
        if (entry == CaptureEntry::ViewerToolbar)
            *state.viewer.log << strf("Screenshot failed: {}\n", kNoScreenText);
        show_error(state, strf("截图失败: {}", kNoScreenText));
        return;
    }
    // One capture at a time: a second start while one runs would replace its channel.
    auto pass = std::make_shared<platform::CaptureGate::Pass>(state.services.capture_gate->try_enter());
    if (!pass->held()) return refuse_second_capture(state, entry);
    if (entry == CaptureEntry::Shell) state.status = "正在启动截图...";
    w.capture_cancel->store(false);
    ScreenshotJob job;
    job.devices = capture_devices(state.services);
    job.cancel = w.capture_cancel;
    job.log_path = compress_log_path();
    const auto run = entry == CaptureEntry::Shell ? run_screenshot_worker : run_viewer_capture;
    Result<Receiver<ScreenshotMsg>> rx = start_worker<ScreenshotMsg>(
        *state.services.threads, w.capture,
        [job = std::move(job), pass, run](const Sender<ScreenshotMsg>& tx) {
            // The gate opens only after the worker's last message, on every way out.
            struct OpenGate {
                std::shared_ptr<platform::CaptureGate::Pass> pass;
                ~OpenGate() { pass->release(); }
            } open_gate{pass};
            try {
                run(job, tx);
            } catch (...) {
                tx.send(ScreenshotError{strf("截图失败: {}", current_exception_text())});
            }
        },
        [](const std::string& what) { return ScreenshotMsg{ScreenshotError{strf("截图失败: {}", what)}}; },
        platform::ThreadRole::Window);  // the overlay answers the pointer; the encode after it is lowered
    if (!rx) {
        pass->release();
        capture.screenshot_rx.reset();
        show_error(state, strf("截图失败: {}", rx.error()));
        return;
    }
    capture.screenshot_rx.emplace(std::move(*rx));
    capture.screenshot_entry = entry;
}

void save_pending_capture(AppState& state) {
    CaptureState& capture = state.capture;
    if (!capture.pending_capture || dialog_up(state)) return;
    const CaptureEntry entry = capture.pending_entry;
    // A name without ".qpx" gets it; a file of the derived name is replaced only after the dialog asked.
    DialogQuestion question =
        entry == CaptureEntry::ViewerToolbar
            ? ask_capture_path(state.services.dialogs)
            : ask_save_path(state.services.dialogs, strf("screenshot_{}.qpx", unix_now()), {"QPX", {"qpx"}});
    // The capture goes with the step: a window closed while its dialog is up writes nothing.
    auto shot = std::make_shared<EncodedScreenshot>(std::move(*capture.pending_capture));
    capture.pending_capture.reset();
    ask_dialog(state, std::move(question), [shot, entry](AppState& s, const std::vector<std::string>& paths) {
        save_answered(s, *shot, entry, paths);
    });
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
        case Kind::SaveCancelled:
            state.status = tr(state.language, "已取消保存截图", "Capture not saved");
            return;
        case Kind::Region:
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

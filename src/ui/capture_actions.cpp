// Starting the capture worker and saving what it captured.
#include "ui/capture_actions.h"

#include <algorithm>
#include <utility>

#include "common/file_io.h"
#include "common/time_text.h"
#include "logic/app_dirs.h"
#include "logic/capture_file.h"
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

// The capture being saved, when it is still `shot` (the window's close drops it).
CaptureSave* saving_of(AppState& state, const std::shared_ptr<const EncodedScreenshot>& shot) {
    std::optional<CaptureSave>& saving = state.capture.saving;
    return saving && saving->shot == shot ? &*saving : nullptr;
}

// Starts the write of the capture's file on a worker of its own.
void write_capture(AppState& state, CaptureSave& saving, const std::filesystem::path& path) {
    saving.step = CaptureSave::Step::Writing;
    state.status = strf(tr(state.language, "正在保存截图: {}", "Saving the capture: {}"), path_text(path));
    start_capture_write(state.capture.write, path,
                        std::shared_ptr<const Bytes>(saving.shot, &saving.shot->data),
                        state.services.threads);
}

// The answer of a capture's save dialog: the write started, or the cancel said.
void save_answered(AppState& state, const std::shared_ptr<const EncodedScreenshot>& shot,
                   const std::vector<std::string>& paths) {
    CaptureSave* saving = saving_of(state, shot);
    if (!saving) return;
    if (paths.empty()) {
        state.capture.saving.reset();
        report_capture_end(state, CaptureOutcome::Kind::SaveCancelled);
        return;
    }
    write_capture(state, *saving, paths.front());
}

// No save dialog could be shown (said already): the capture goes to the suggested name in the user's
// files folder, never over a file there.
void save_without_dialog(AppState& state, const std::shared_ptr<const EncodedScreenshot>& shot,
                         const std::string& suggested) {
    CaptureSave* saving = saving_of(state, shot);
    if (!saving) return;
    const Result<std::filesystem::path> path =
        unused_capture_path(user_files_folder(), std::filesystem::path(suggested).filename().string());
    if (!path) {
        state.capture.saving.reset();
        show_file_error(state, "保存失败", path.error());
        return;
    }
    saving->without_dialog = true;
    write_capture(state, *saving, *path);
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

void keep_capture(AppState& state, EncodedScreenshot shot, CaptureEntry entry) {
    // Said once, as the capture arrives: a save offered again does not repeat it.
    if (!shot.log_error.empty())
        push_toast(state.toasts, log_failed_note(state.language, shot.log_error), ToastKind::Warning);
    state.capture.saving = CaptureSave{std::make_shared<const EncodedScreenshot>(std::move(shot)), entry};
    state.status = tr(state.language, "截图完成，请选择保存位置", "Capture taken; choose where to save it");
}

void save_pending_capture(AppState& state) {
    std::optional<CaptureSave>& saving = state.capture.saving;
    if (!saving || saving->step != CaptureSave::Step::Waiting || dialog_up(state)) return;
    // A name without ".qpx" gets it; a file of the derived name is replaced only after the dialog asked.
    DialogQuestion question =
        saving->entry == CaptureEntry::ViewerToolbar
            ? ask_capture_path(state.services.dialogs)
            : ask_save_path(state.services.dialogs, strf("screenshot_{}.qpx", unix_now()), {"QPX", {"qpx"}});
    const std::string suggested = question.request().suggested_name;
    saving->step = CaptureSave::Step::Asking;
    ask_dialog(
        state, std::move(question),
        [shot = saving->shot](AppState& s, const std::vector<std::string>& paths) {
            save_answered(s, shot, paths);
        },
        [shot = saving->shot, suggested](AppState& s) { save_without_dialog(s, shot, suggested); });
}

void take_capture_write_end(AppState& state) {
    CaptureState& capture = state.capture;
    std::optional<Status> end = take_capture_write(capture.write);
    if (!end) return;
    std::optional<CaptureSave> saving = std::exchange(capture.saving, std::nullopt);
    if (!saving) return;
    if (*end) {
        report_capture_saved(state, SavedCapture{capture.write.target, saving->shot->data.size(),
                                                 saving->shot->original_size});
        return;
    }
    if (saving->entry == CaptureEntry::ViewerToolbar) {
        show_error(state, strf("保存失败: {}", end->error()));
    } else {
        show_file_error(state, "保存失败", end->error());
    }
    // The window is about to go: the failure is also written where it outlives it.
    if (state.closing) {
        *state.viewer.log << strf("保存失败: {}\n", end->error());
        return;
    }
    if (saving->without_dialog) return;  // no dialog to offer it in: said by the failure
    saving->step = CaptureSave::Step::Waiting;
    capture.saving = std::move(saving);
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

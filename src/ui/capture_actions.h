// Region capture as the window handles it, from every entry (the hotkey, the tab bar's 📷, the viewer's
// toolbar): starting the capture worker, offering its region in a save dialog beside the window's
// loop, writing its file on a worker, and how a capture's end is said.
#pragma once

#include "logic/capture_worker.h"
#include "ui/app_state.h"

namespace qpx::app {

// Starts the capture worker for `entry` (the viewer's toolbar: run_viewer_capture, else
// run_screenshot_worker), which holds the services' capture gate until its last message is sent, and
// replaces screenshot_rx with a new channel's receiving end. The shell's entries set the status
// "正在启动截图..."; the toolbar's leaves it. Refused while any capture holds the gate or an earlier
// capture's message waits to be taken: the shell's entries say so only in an Info toast "截图进行中" /
// "A capture is already running" (by the language), the toolbar's as its failure "截图失败: 截图已在进行中"
// (status and Error toast, and "Screenshot failed: 截图已在进行中" in the viewer's log). When the thread
// cannot start, the gate opens again, the receiving end is released and the error is shown as status
// and toast.
void start_screenshot(AppState& state, CaptureEntry entry = CaptureEntry::Shell);

// A capture's region has arrived: it waits for its save dialog (CaptureSave), and the status says
// "截图完成，请选择保存位置" / "Capture taken; choose where to save it". A log line that could not be
// written is said once, in a Warning toast (log_failed_note).
void keep_capture(AppState& state, EncodedScreenshot shot, CaptureEntry entry);

// Offers the capture waiting for its save dialog, unless another dialog is up (it then waits): the
// shell's entries suggest "screenshot_{Unix seconds}.qpx" with the filter "QPX", the toolbar's as
// ask_capture_path. The dialog's answer starts the file's write on a worker (the status then says
// "正在保存截图: {path}" / "Saving the capture: {path}") or says the cancel (SaveCancelled). A dialog
// that could not be shown is said as such (ui/file_dialogs.h) and the capture is written without it
// to the name the dialog would have suggested in the user's files folder (unused_capture_path).
void save_pending_capture(AppState& state);

// Takes the end of the capture's write once it has come: the file said (report_capture_saved), or the
// failed write said ("保存失败: …", status and Error toast; the shell's with the file's name in the
// toast, the toolbar's with the whole text) and the capture offered again in its save dialog in the next
// frame; one written without a dialog is dropped then. While the window closes, a failure is also
// written to the viewer's log and nothing is offered again.
void take_capture_write_end(AppState& state);

// A capture written to its file: capture_saved_text as the status and an Info toast.
void report_capture_saved(AppState& state, const SavedCapture& saved);

// A capture that ended without a file and without an error, on the status line (no toast):
//   Copied         "已复制到剪贴板" / "Copied to the clipboard"
//   Cancelled      "已取消截图" / "Capture cancelled"
//   TooSmall       "选区太小" / "Selection too small"
//   SaveCancelled  "已取消保存截图" / "Capture not saved" (its save dialog was cancelled)
// The other kinds (a region, the ends with an error) change nothing here.
void report_capture_end(AppState& state, CaptureOutcome::Kind kind);

// A copied region whose stream the clipboard could not make after the Copy (the clipboard then offers
// it no more): said as a failed copy, copy_failed_text as the status and an Error toast. Returns
// whether there was one.
bool report_clipboard_failure(AppState& state);

}  // namespace qpx::app

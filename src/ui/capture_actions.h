// Region capture as the window handles it, from every entry (the hotkey, the tab bar's 📷, the viewer's
// toolbar): starting the capture worker, offering its region in a save dialog beside the window's
// loop, and how a capture's end is said.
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

// Offers the kept capture in its save dialog, unless another dialog is up (it then waits): the shell's
// entries suggest "screenshot_{Unix seconds}.qpx" with the filter "QPX", the toolbar's as
// ask_capture_path. The dialog's answer writes the file (report_capture_saved) or says the cancel
// (SaveCancelled). A failed write is said ("保存失败"): the shell's capture is kept and offered again
// in the next frame, the toolbar's dropped.
void save_pending_capture(AppState& state);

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

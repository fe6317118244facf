// Region capture from the hotkey and the tab bar, as the window handles it: starting the capture worker
// and offering its stream in a save dialog; and how a capture's end is said, from every entry (the
// hotkey, the tab bar's 📷, the viewer's toolbar).
#pragma once

#include "logic/capture_worker.h"

namespace qpx::app {

struct AppState;

// Sets the status "正在启动截图...", replaces screenshot_rx with a new channel's receiving end and starts
// the capture worker, which holds the services' capture gate until its last message is sent. Refused
// while any capture holds the gate or an earlier capture's message waits to be taken: only an Info
// toast "截图进行中" / "A capture is already running" (by the language) tells it. When the thread
// cannot start, the gate opens again, the receiving end is released and the error is shown as status
// and toast.
void start_screenshot(AppState& state);

// Offers the kept capture in the save dialog. A failed write keeps it for the next frame.
void save_pending_capture(AppState& state);

// A capture written to its file: capture_saved_text as the status and an Info toast.
void report_capture_saved(AppState& state, const SavedCapture& saved);

// A capture that ended without a file and without an error, on the status line (no toast):
//   Copied     "已复制到剪贴板" / "Copied to the clipboard"
//   Cancelled  "已取消截图" / "Capture cancelled"
//   TooSmall   "选区太小" / "Selection too small"
//   Region     "已取消保存截图" (its save dialog was cancelled)
// The other kinds, which end with an error, change nothing here.
void report_capture_end(AppState& state, CaptureOutcome::Kind kind);

// A copied region whose stream the clipboard could not make after the Copy (the clipboard then offers
// it no more): said as a failed copy, copy_failed_text as the status and an Error toast. Returns
// whether there was one.
bool report_clipboard_failure(AppState& state);

}  // namespace qpx::app

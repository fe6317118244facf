// Region capture from the hotkey and the tab bar, as the window handles it: starting the capture worker
// and offering its stream in a save dialog.
#pragma once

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

}  // namespace qpx::app

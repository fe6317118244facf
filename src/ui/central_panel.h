// The central panel: the page of the current tab.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the current tab's page into the current window.
void show_central_panel(AppState& state);

}  // namespace qpx::app

// The central panel: the page of the current tab.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the current tab's page into the current window.
void show_central_panel(AppState& state);

// The Diagnostics page: heading, run button (or running label), summary and the result list.
void show_diagnostics_page(AppState& state);

// Run button action: empties the results, sets diag_running, opens a new channel and starts the
// self-test worker. A thread that cannot start clears diag_running, releases the receiving end and
// reports the error as status and Error toast.
void start_self_test(AppState& state);

}  // namespace qpx::app

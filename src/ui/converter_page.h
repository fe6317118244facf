// The To QPX page (batch converter) and its Start action. Stand-in until the converter is built: the
// page is empty; the Start action is complete.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the page into the current scroll area.
void convert_page_ui(AppState& state);

// Start: copies the tuning values into the codec, opens a new batch channel (the old receiving end is
// released), sets converting and a new cancel flag, and starts the worker. A thread that cannot start
// clears converting and the cancel flag, releases the receiving end and reports the error.
void start_batch_ui(AppState& state);

}  // namespace qpx::app

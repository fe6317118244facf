// The To QPX page (batch converter): import, file list, conversion settings, strategy and run area.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the page into the current scroll area and applies what its widgets asked for.
void convert_page_ui(AppState& state);

// Start: copies the list and the options into a job, the strategy values into the codec's tuning,
// resets the counters and rows, closes the summary, opens a new batch channel (the old receiving end
// is released) with a new cancel flag and starts the worker. Nothing happens for an empty list. A
// thread that cannot start clears converting and the cancel flag, releases the receiving end and
// reports the error.
void start_batch_ui(AppState& state);

}  // namespace qpx::app

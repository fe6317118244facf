// The To QPX page (batch converter): import, file list, conversion settings, strategy and run area.
#pragma once

#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace qpx::app {

struct AppState;

// For this long after a batch ends, the run area's Clear All takes no press: its Cancel button stood
// in the same place, and a click meant for Cancel can land just after the end.
inline constexpr std::chrono::milliseconds kClearGuardAfterBatch{500};

// Whether a click of the run area's Clear All empties the list, by when its press began and when the
// last batch ended: not when the press began less than kClearGuardAfterBatch after the end (a press
// made while the batch ran reaches Clear All only then). Without a clock (both unknown) it does.
bool clear_press_accepted(std::optional<platform::MonotonicTime> pressed_at,
                          std::optional<platform::MonotonicTime> batch_ended_at);

// Draws the page into the current scroll area and applies what its widgets asked for.
void convert_page_ui(AppState& state);

// Start: copies the list and the options into a job, the strategy values into the codec's tuning,
// resets the counters and rows, closes the summary, opens a new batch channel (the old receiving end
// is released) with a new cancel flag, starts the worker and has the run area bring Cancel into view
// once. Nothing happens for an empty list. A thread that cannot start clears converting and the
// cancel flag, releases the receiving end and reports the error.
void start_batch_ui(AppState& state);

}  // namespace qpx::app

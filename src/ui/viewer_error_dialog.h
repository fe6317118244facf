// The Viewer tab's error dialog: the message of a failed open over the centre of the screen.
#pragma once

#include <chrono>

#include "logic/viewer_state.h"
#include "platform/clock.h"

namespace qpx::app {

// One blink of the dialog's border (bright half, dim half): two flashes a second, within the three a
// second that photosensitive viewers tolerate.
inline constexpr std::chrono::milliseconds kErrorBlinkPeriod{500};

// The border's phase at `now` of the services' clock: bright in the first half of each period.
bool error_blink_bright(platform::MonotonicTime now);

// Whether the border must be drawn again without input: the dialog is up and the phase at `now` is
// not the one drawn last (`error_blink`). The idle poll asks it, so the dialog costs a frame per change
// of phase (and the one after it) rather than every frame.
bool error_blink_due(const ViewerState& viewer, platform::MonotonicTime now);

// While `pending_error` is set: the dialog, its border colour by the blink phase at `now`, which it
// keeps in `error_blink`. OK closes it and performs the step kept while it showed (the next file opens
// in the same frame).
void error_dialog_ui(ViewerState& viewer, platform::MonotonicTime now);

}  // namespace qpx::app

// The Viewer tab's error dialog: the message of a failed open over the centre of the screen.
#pragma once

#include "logic/viewer_state.h"

namespace qpx::app {

// Seconds of one blink of the dialog's border (bright half, dim half): two flashes a second, within
// the three a second that photosensitive viewers tolerate.
inline constexpr double kErrorBlinkPeriod = 0.5;

// While `pending_error` is set: the dialog, its border colour by the blink phase of the frame time.
// OK closes it and performs the step kept while it showed (the next file opens in the same frame).
void error_dialog_ui(ViewerState& viewer);

}  // namespace qpx::app

// The Viewer tab's toolbar row: open, previous and next, zoom, fit, rotate, file information, full
// screen and the full-resolution request, then the file name, the image size and the zoom.
#pragma once

#include "logic/viewer_state.h"
#include "platform/dialogs.h"

namespace qpx::app {

// Draws the row at the cursor (left to right, no wrapping) and carries out what its controls ask for
// within the frame. `dialogs` may be null: Open then does nothing.
void viewer_toolbar_ui(ViewerState& viewer, platform::FileDialogs* dialogs);

}  // namespace qpx::app

// The Viewer tab's toolbar row: open, previous and next, zoom, fit, rotate, file information, full
// screen, the screen capture, the AI switch with 2x and 4x enhancement and Save HD, the full-resolution
// request, then the file name, the image size and the zoom.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the row at the cursor (left to right, no wrapping) and carries out what its controls ask for
// within the frame: the dialogs, the capture with its save and Save HD block the frame; an enhancement
// runs on the viewer's worker. Failed saves and captures are shown as status and Error toast.
void viewer_toolbar_ui(AppState& state);

}  // namespace qpx::app

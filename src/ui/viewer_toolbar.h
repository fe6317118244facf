// The Viewer tab's toolbar row: open, previous and next, zoom, fit, rotate, file information, full
// screen, the screen capture, the AI switch with 2x and 4x enhancement and Save HD, the full-resolution
// request, then the file name, the image size and the zoom.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the row at the cursor (left to right, no wrapping) and carries out what its controls ask for.
// Nothing here holds the frame: the dialogs of Open and Save HD are shown beside the window's loop
// and their answers open the file or start the save; the capture runs on the capture worker, whose
// region is then offered in its save dialog (ui/capture_actions.h); an enhancement and Save HD's
// encode and write run on workers. Failed captures are shown as status and Error toast.
void viewer_toolbar_ui(AppState& state);

}  // namespace qpx::app

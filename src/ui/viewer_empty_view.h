// What the Viewer tab shows without an image.
#pragma once

#include "logic/viewer_state.h"

namespace qpx::app {

// Centred in the space left: the last open's error in red (unless the error dialog shows it); the welcome
// texts before any file was opened; otherwise the file being opened, with a spinner while its decode runs,
// at `spinner_turn` (0 to 1) of its turn.
void empty_view_ui(const ViewerState& viewer, float spinner_turn);

}  // namespace qpx::app

// The Viewer page. Stand-in until the viewer is built: it draws nothing.
#pragma once

#include "logic/viewer_state.h"

namespace qpx::app {

// Draws the whole Viewer page into the current window.
void viewer_ui(ViewerState& viewer);

}  // namespace qpx::app

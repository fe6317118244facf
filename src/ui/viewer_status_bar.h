// The Viewer tab's status row under the image: size, zoom, fit mode, rotation and place in the folder.
#pragma once

#include "logic/viewer_state.h"

namespace qpx::app {

// Draws the row of labels at the cursor; nothing without a preview. The size is that of the full
// image once it has come, else the preview's (beside the real size when the preview is reduced).
void viewer_status_bar_ui(const ViewerState& viewer);

}  // namespace qpx::app

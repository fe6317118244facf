// The Viewer page (stand-in: draws nothing).
#include "ui/viewer_page.h"

namespace qpx::app {

void viewer_ui(ViewerState&) {}

}  // namespace qpx::app

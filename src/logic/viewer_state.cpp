// Opening a file in the viewer (stand-in: records the path).
#include "logic/viewer_state.h"

namespace qpx::app {

void open_file(ViewerState& viewer, const std::string& path) {
    const uint8_t language = viewer.language;
    viewer = ViewerState{};
    viewer.language = language;
    viewer.current_path = path;
}

}  // namespace qpx::app

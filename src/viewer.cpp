// The viewer page (stand-in: records the opened path, draws nothing).
#include "viewer.h"

namespace qpx {

void open_file(ViewerState& viewer, const std::string& path) {
    const uint8_t language = viewer.language;
    viewer = ViewerState{};
    viewer.language = language;
    viewer.current_path = path;
}

void viewer_ui(ViewerState&) {}

}  // namespace qpx

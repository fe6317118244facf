// The body of the Viewer tab's file-information window.
#pragma once

#include <cstdint>
#include <string>

#include "logic/viewer_state.h"

namespace qpx::app {

// Rows of labels: size (of the full image once it has come, else of the preview), file size, zoom,
// place in the folder, format.
void info_panel_ui(const ViewerState& viewer);

// "{} B" below 1024 bytes, "{:.1} KB" below 1 MiB, "{:.1} MB" from there.
std::string file_size_text(uint64_t bytes);

}  // namespace qpx::app

// The body of the "Compression Log" window: the log's records as a table (read again only when the
// file changed), and buttons to open the file and to clear it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "logic/compress_log.h"
#include "platform/launcher.h"

namespace qpx::app {

// Draws the body for the log at `path`. Open Log File hands the file to the launcher; Clear Log leaves
// only the header in it. Failures of either are not reported.
void compress_log_window_ui(uint8_t language, CompressLogView& view, const std::filesystem::path& path,
                            platform::Launcher* launcher);

}  // namespace qpx::app

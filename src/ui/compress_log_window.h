// The body of the "Compression Log" window: the log's records as a table (read on a worker as the file
// grows), and buttons to open the file and to clear it; or why the log is not shown.
#pragma once

#include <cstdint>
#include <filesystem>

#include "logic/compress_log_reader.h"
#include "platform/launcher.h"

namespace qpx::app {

// Draws the body for the log at `path`, as `view` (a reader that keeps rows) last read it; polls it
// first. Open Log File hands the file to the launcher; Clear Log leaves only the header in it.
// Failures of either are not reported. A log that is not a regular file, that cannot be read or that
// is over the reader's limits is named instead of its table (a too large one with both buttons).
void compress_log_window_ui(uint8_t language, CompressLogReader& view, const std::filesystem::path& path,
                            platform::Launcher* launcher);

}  // namespace qpx::app

// The body of the "Compression Log" window (stand-in until the compression log is built).
#pragma once

#include <cstdint>

namespace qpx::app {

void compress_log_window_ui(uint8_t language);

}  // namespace qpx::app

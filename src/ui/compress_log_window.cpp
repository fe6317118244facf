// The compression log window's body (stand-in until the compression log is built).
#include "ui/compress_log_window.h"

namespace qpx::app {

void compress_log_window_ui(uint8_t) {}

}  // namespace qpx::app

// The conversion summary's body (stand-in until the converter is built).
#include "app/batch_summary.h"

namespace qpx::app {

void batch_summary_ui(uint8_t, const std::vector<std::filesystem::path>&, bool, const std::string&, bool&, uint64_t,
                      uint64_t, const std::vector<BatchRow>&) {}

}  // namespace qpx::app

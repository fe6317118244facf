// The body of the "Conversion Complete" window (stand-in until the converter is built).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch_row.h"

namespace qpx::app {

void batch_summary_ui(uint8_t language, const std::vector<std::filesystem::path>& input_files, bool same_as_source,
                      const std::string& custom_output_dir, bool& show_batch_summary, uint64_t batch_ok,
                      uint64_t batch_failed, const std::vector<BatchRow>& batch_rows);

}  // namespace qpx::app

// The body of the "Conversion Complete" window (stand-in until the converter is built).
#pragma once

#include <cstdint>

namespace qpx::app {

struct ConverterState;

// Draws the finished batch's counts and rows; its close button clears page.show_batch_summary.
void batch_summary_ui(uint8_t language, ConverterState& page);

}  // namespace qpx::app

// The conversion summary's body (stand-in until the converter is built).
#include "ui/batch_summary.h"

#include "ui/app_state.h"

namespace qpx::app {

void batch_summary_ui(uint8_t, ConverterState&) {}

}  // namespace qpx::app

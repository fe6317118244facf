// The Diagnostics page: heading, run button (or running label), summary and the result list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/diagnostics.h"

namespace qpx::app {

struct AppState;

void show_diagnostics_page(AppState& state);

// Run button action: empties the results, sets diag_running, opens a new channel and starts the
// self-test worker. A thread that cannot start clears diag_running, releases the receiving end and
// reports the error as status and Error toast.
void start_self_test(AppState& state);

// The inside of one result's frame: the mark and the name on one row, the detail below.
void diag_result_row_ui(const DiagResult& result);

// One framed row per result, then the log under its heading.
void diagnostics_results_ui(uint8_t language, const std::vector<DiagResult>& results,
                            const std::vector<std::string>& log);

}  // namespace qpx::app

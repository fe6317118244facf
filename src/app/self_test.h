// The diagnostics self-test: its message, its worker body and its result list. Stand-in until the
// self-test is built: a run reports no results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/channel.h"

namespace qpx::app {

struct DiagResult {
    std::string name;
    std::string detail;
    bool passed = false;
};

struct DiagMsg {
    std::vector<DiagResult> results;
    std::vector<std::string> log;
};

// Runs the self-test steps on the calling (worker) thread and sends one DiagMsg.
void run_self_test(Sender<DiagMsg> tx);

// Draws one framed row per result, then the log.
void diagnostics_results_ui(uint8_t language, const std::vector<DiagResult>& results,
                            const std::vector<std::string>& log);

}  // namespace qpx::app

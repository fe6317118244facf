// The diagnostics self-test: its message and its worker body. Stand-in until the self-test is built: a
// run reports no results.
#pragma once

#include <string>
#include <vector>

#include "logic/channel.h"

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
void run_self_test(const Sender<DiagMsg>& tx);

}  // namespace qpx::app

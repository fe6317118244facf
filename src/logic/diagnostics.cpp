// The self-test. Stand-in until the self-test is built: a run reports no results.
#include "logic/diagnostics.h"

namespace qpx::app {

void run_self_test(const Sender<DiagMsg>& tx) {
    tx.send(DiagMsg{});
}

}  // namespace qpx::app

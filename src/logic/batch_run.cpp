// The batch worker. Stand-in until the converter is built: it only reports its end.
#include "logic/batch_run.h"

namespace qpx::app {

void run_batch_worker(const Sender<BatchMsg>& tx, const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (cancel->load()) {
        tx.send(batch_msg::Cancelled{});
        return;
    }
    tx.send(batch_msg::Done{});
}

}  // namespace qpx::app

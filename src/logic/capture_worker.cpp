// The capture worker. Stand-in until the capture overlay is built: it ends at once without a message,
// as a cancelled capture does.
#include "logic/capture_worker.h"

namespace qpx::app {

void run_screenshot_worker(const Sender<ScreenshotMsg>&, const std::shared_ptr<std::atomic<bool>>&) {}

}  // namespace qpx::app

// Worker helpers.
#include "logic/worker.h"

namespace qpx::app {

// Joins worker threads and turns a caught exception into text, as start_worker needs for its slot
// and crash message.
void join_worker(std::thread& t) {
    if (t.joinable()) t.join();
}

std::string current_exception_text() {
    try {
        // Rethrows the exception being handled so the handlers below can sort it by type; with
        // none in flight, this ends the program.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace qpx::app

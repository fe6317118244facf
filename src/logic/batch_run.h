// The batch converter's worker: the messages of its channel and its body. Stand-in until the
// converter is built: the worker only reports its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "logic/channel.h"

namespace qpx::app {

struct BatchFileResult {
    std::string file_name;
    std::string mode_text;  // the preset's text form
    uint64_t original_size = 0;
    uint64_t compressed_size = 0;
    uint64_t elapsed_ms = 0;
    double ratio = 0.0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = false;
    std::string error;
};

namespace batch_msg {
struct File {
    BatchFileResult result;
};
struct Done {};
struct Cancelled {};
}  // namespace batch_msg

// One message per input file in order, then Done, or Cancelled when the cancel flag stopped it.
using BatchMsg = std::variant<batch_msg::File, batch_msg::Done, batch_msg::Cancelled>;

// The batch worker's body: converts the files, checking `cancel` before each one.
void run_batch_worker(const Sender<BatchMsg>& tx, const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace qpx::app

// The To QPX page (batch converter): the batch channel's messages, the page and its Start action.
// Stand-in until the converter is built: the page is empty and the batch worker only reports its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "app/channel.h"

namespace qpx::app {

struct AppState;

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

// Draws the page into the current scroll area.
void convert_page_ui(AppState& state);

// Start: copies the tuning values into the codec, opens a new batch channel (the old receiving end
// is released), sets converting and a new cancel flag, and starts the worker. A thread that cannot
// start clears converting and the cancel flag, releases the receiving end and reports the error.
void start_batch_ui(AppState& state);

// The batch worker's body.
void run_batch_worker(Sender<BatchMsg> tx, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace qpx::app

// One result row of the current batch, built by the frame update from a File message.
#pragma once

#include <cstdint>
#include <string>

namespace qpx::app {

struct BatchRow {
    std::string file_name;
    std::string mode_text;
    std::string finished_at;  // UTC time of day when the message was taken, "HH:MM:SS"
    uint64_t original_size = 0;
    uint64_t compressed_size = 0;
    uint64_t elapsed_ms = 0;
    double ratio = 0.0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = false;
};

}  // namespace qpx::app

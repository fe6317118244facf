// The memory the system can still give this process, for the encoder's plan of how many candidates
// run side by side.
#pragma once

#include <cstdint>
#include <string_view>

namespace qpx::platform {

// MemAvailable of a /proc/meminfo text in bytes; 0 when the line is missing or unreadable.
uint64_t mem_available_in(std::string_view meminfo);

// MemAvailable of this system now, in bytes; 0 when /proc/meminfo cannot be read. Safe from any thread.
uint64_t available_memory_bytes();

}  // namespace qpx::platform

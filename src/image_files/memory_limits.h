// Size checks for header-derived allocations: the fixed per-format limits, the memory the machine can
// spare, and buffers whose failed allocation is an error text instead of an abort.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "qpx/codec.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

// The image decoders' allocation limit: the decoded picture in its stored pixel format.
inline constexpr uint64_t kImageAllocLimit = uint64_t{512} << 20;

// Memory a decode may take besides the fixed limits: what the machine can spare. The converter passes
// no budget (only the fixed limits apply); the viewer passes MemAvailable.
struct MemoryBudget {
    uint64_t available_bytes = std::numeric_limits<uint64_t>::max();
};

// The budget less `held` bytes that a caller holds beside what it hands the budget to (none left when
// they reach it).
MemoryBudget budget_less(const MemoryBudget& budget, uint64_t held);

// a + b, or UINT64_MAX when the sum does not fit 64 bits.
uint64_t saturated_add(uint64_t a, uint64_t b);

// a × b, or nothing when the product does not fit 64 bits.
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b);

// Checks a w × h picture of `bytes_per_pixel` before it is allocated. Fails with "Image too large: {}x{}
// needs {} bytes, limit {}" over `limit` (also when the size does not fit 64 bits), and with "Not enough
// memory: {}x{} needs {} bytes, {} available" when it and `also_held` bytes exceed the budget.
Status check_picture_size(uint32_t width, uint32_t height, uint64_t bytes_per_pixel, uint64_t limit,
                          const MemoryBudget& budget, uint64_t also_held = 0);

// The same check for a size already computed (`bytes` for a w × h picture).
Status check_bytes(uint64_t bytes, uint32_t width, uint32_t height, uint64_t limit,
                   const MemoryBudget& budget);

// The text of an allocation that failed: "Out of memory: {} bytes for a {}x{} image".
Error out_of_memory(uint64_t bytes, uint32_t width, uint32_t height);

// `bytes` zero bytes for a w × h picture; a failed allocation is the out_of_memory text. With a poll, the
// bytes are zeroed a poll step at a time (resize_zeroed): stopped_error() once it says stop.
Result<Bytes> allocate_pixels(uint64_t bytes, uint32_t width, uint32_t height, StopPoll* stop = nullptr);

// MemAvailable of a /proc/meminfo text in bytes; nothing when the line is missing or unreadable.
std::optional<uint64_t> parse_mem_available(std::string_view meminfo);

// Reads /proc/meminfo: the budget of MemAvailable, or no limit when the file cannot be read.
MemoryBudget read_memory_budget();

}  // namespace qpx::app

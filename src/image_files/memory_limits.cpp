// Size checks, guarded allocation and the memory the machine can spare.
#include "image_files/memory_limits.h"

#include <charconv>
#include <fstream>
#include <new>
#include <sstream>

#include "qpx/strf.h"

namespace qpx::app {

// Decides whether a picture of given sides may be allocated, and turns a refusal or a failed
// allocation into an error text. Sizes are worked out in 64 bits with overflow caught, held to a
// fixed limit and then to a budget, before allocate_pixels makes the buffer. A budget is a
// snapshot that nothing here updates, so a caller holding other memory must account for it through
// budget_less or also_held.
MemoryBudget budget_less(const MemoryBudget& budget, uint64_t held) {
    return {budget.available_bytes > held ? budget.available_bytes - held : 0};
}

// Compares a with the room left above b before adding, so the test itself cannot wrap.
uint64_t saturated_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

Status check_bytes(uint64_t bytes, uint32_t width, uint32_t height, uint64_t limit,
                   const MemoryBudget& budget) {
    // Both tests let equality pass. The limit comes first, so a picture over both is reported as
    // too large.
    if (bytes > limit)
        return Error{strf("Image too large: {}x{} needs {} bytes, limit {}", width, height, bytes, limit)};
    if (bytes > budget.available_bytes)
        return Error{strf("Not enough memory: {}x{} needs {} bytes, {} available", width, height, bytes,
                          budget.available_bytes)};
    return {};
}

Status check_picture_size(uint32_t width, uint32_t height, uint64_t bytes_per_pixel, uint64_t limit,
                          const MemoryBudget& budget, uint64_t also_held) {
    // The product of two 32-bit sides always fits 64 bits; only the factor bytes_per_pixel can
    // overflow.
    const auto pixels = checked_mul(uint64_t(width) * height, bytes_per_pixel);
    if (!pixels || *pixels > limit) {
        const uint64_t shown = pixels ? *pixels : std::numeric_limits<uint64_t>::max();
        return Error{strf("Image too large: {}x{} needs {} bytes, limit {}", width, height, shown, limit)};
    }
    // A wrapped unsigned sum is smaller than its terms; it becomes the maximum, which only an
    // unlimited budget lets through.
    const uint64_t total =
        *pixels + also_held < *pixels ? std::numeric_limits<uint64_t>::max() : *pixels + also_held;
    // The limit was applied to the pixels alone above, so the maximum is passed here and also_held
    // counts against the budget only.
    return check_bytes(total, width, height, std::numeric_limits<uint64_t>::max(), budget);
}

Error out_of_memory(uint64_t bytes, uint32_t width, uint32_t height) {
    return Error{strf("Out of memory: {} bytes for a {}x{} image", bytes, width, height)};
}

Result<Bytes> allocate_pixels(uint64_t bytes, uint32_t width, uint32_t height, StopPoll* stop) {
    try {
        if (stop != nullptr) return zeroed_bytes(size_t(bytes), *stop);
        return Bytes(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return out_of_memory(bytes, width, height);
    } catch (const std::length_error&) {
        // A size beyond what the container can ever hold throws length_error instead of bad_alloc;
        // both give the same text.
        return out_of_memory(bytes, width, height);
    }
}

std::optional<uint64_t> parse_mem_available(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size()) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // "MemAvailable:   2048 kB" leaves "2048 kB" here: value becomes 2048, the unit "kB", and
        // the result 2097152 bytes.
        uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        // Covers a line without digits and a number too large for 64 bits.
        if (ec != std::errc() || ptr == line.data()) return std::nullopt;
        std::string_view unit(ptr, size_t(line.data() + line.size() - ptr));
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
        if (unit.empty()) return value;
        if (unit != "kB") return std::nullopt;
        return checked_mul(value, 1024);
    }
    return std::nullopt;
}

MemoryBudget read_memory_budget() {
    std::ifstream in("/proc/meminfo");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    const auto available = parse_mem_available(text.str());
    return available ? MemoryBudget{*available} : MemoryBudget{};
}

}  // namespace qpx::app

// MemAvailable from /proc/meminfo.
#include "platform/system_memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace qpx::platform {

// Reads /proc/meminfo whole, then scans the text line by line and converts the first MemAvailable
// entry from KiB to bytes. Parsing is apart from reading, so it works on any text. Each failure
// gives 0, which callers cannot tell from a reported zero.
uint64_t mem_available_in(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size()) {
        // A last line without a newline makes find return npos, which min turns into the text's
        // end.
        const size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        uint64_t kib = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        // Exactly " kB" must follow the digits: "2048 kB" gives 2097152, "2048" alone gives 0.
        if (ec != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB") return 0;
        return kib > UINT64_MAX / 1024 ? 0 : kib * 1024;
    }
    return 0;
}

uint64_t available_memory_bytes() {
    std::ifstream in("/proc/meminfo");
    if (!in) return 0;
    std::ostringstream text;
    text << in.rdbuf();
    return mem_available_in(text.str());
}

}  // namespace qpx::platform

// MemAvailable read from /proc/meminfo's text.
#include <gtest/gtest.h>

#include "platform/system_memory.h"

namespace qpx::platform {
namespace {

TEST(SystemMemory, MemAvailableInBytes) {
    EXPECT_EQ(mem_available_in("MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   20971520 kB\n"),
              uint64_t{20971520} * 1024);
    EXPECT_EQ(mem_available_in("MemAvailable: 7 kB"), 7u * 1024);
    // Missing, malformed or overflowing: unknown.
    EXPECT_EQ(mem_available_in("MemTotal: 5 kB\n"), 0u);
    EXPECT_EQ(mem_available_in("MemAvailable: lots\n"), 0u);
    EXPECT_EQ(mem_available_in("MemAvailable: 99999999999999999999 kB\n"), 0u);
    EXPECT_EQ(mem_available_in(""), 0u);
    // The running system has some.
    EXPECT_GT(available_memory_bytes(), 0u);
}

}  // namespace
}  // namespace qpx::platform

// Size checks before allocation, and the memory the machine can spare.
#include "image_files/memory_limits.h"

#include <gtest/gtest.h>

namespace qpx::app {
namespace {

// The need is w × h × bpp, and bytes already held are added before it is compared with what is
// available: 100 × 100 × 4 = 40000 just fits in 40000, but with 1 byte held the need is 40001 and
// is refused. A need equal to the limit passes too. A product past 64 bits is reported as
// UINT64_MAX and refused even when the limit is that same number.
TEST(MemoryLimits, PictureSizesAreCheckedInSixtyFourBits) {
    struct Case {
        uint32_t w, h;
        uint64_t bpp, limit, available, held;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {100, 100, 4, 40000, UINT64_MAX, 0, ""},
        {100, 100, 4, 39999, UINT64_MAX, 0, "Image too large: 100x100 needs 40000 bytes, limit 39999"},
        {0xFFFFFFFF, 0xFFFFFFFF, 4, UINT64_MAX, UINT64_MAX, 0,
         "Image too large: 4294967295x4294967295 needs 18446744073709551615 bytes, limit "
         "18446744073709551615"},
        {100, 100, 4, kImageAllocLimit, 40000, 0, ""},
        {100, 100, 4, kImageAllocLimit, 40000, 1,
         "Not enough memory: 100x100 needs 40001 bytes, 40000 available"},
        {100, 100, 3, kImageAllocLimit, 1000, 0,
         "Not enough memory: 100x100 needs 30000 bytes, 1000 available"},
    };
    for (const Case& c : cases) {
        auto st = check_picture_size(c.w, c.h, c.bpp, c.limit, MemoryBudget{c.available}, c.held);
        if (*c.error == 0) {
            EXPECT_TRUE(st) << c.w << "x" << c.h;
        } else {
            ASSERT_FALSE(st) << c.error;
            EXPECT_EQ(st.error(), c.error);
        }
    }
    // 2^32 × 2^32 is 2^64, one more than 64 bits can hold, so no value comes back; 2^31 × 4 = 2^33
    // fits.
    EXPECT_FALSE(checked_mul(uint64_t(1) << 32, uint64_t(1) << 32));
    EXPECT_EQ(checked_mul(uint64_t(1) << 31, 4), uint64_t(1) << 33);
}

TEST(MemoryLimits, MemAvailableIsReadFromMeminfoText) {
    const char* meminfo =
        "MemTotal:       24000000 kB\n"
        "MemFree:        20000000 kB\n"
        "MemAvailable:   22000000 kB\n"
        "Buffers:          100000 kB\n";
    EXPECT_EQ(parse_mem_available(meminfo), uint64_t(22000000) * 1024);
    // A number without a unit is taken as bytes, kB multiplies by 1024, and another unit is
    // refused.
    EXPECT_EQ(parse_mem_available("MemAvailable: 7\n"), 7u);
    EXPECT_FALSE(parse_mem_available("MemTotal: 5 kB\n"));
    EXPECT_FALSE(parse_mem_available("MemAvailable: lots kB\n"));
    EXPECT_FALSE(parse_mem_available("MemAvailable: 5 MB\n"));
    EXPECT_FALSE(parse_mem_available(""));
    // The real file of this machine reads as some number of bytes.
    EXPECT_GT(read_memory_budget().available_bytes, 0u);
}

}  // namespace
}  // namespace qpx::app

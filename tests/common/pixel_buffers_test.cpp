// The swap between the two pixel orders: whole pixels only, and its own inverse.
#include "common/pixel_buffers.h"

#include <gtest/gtest.h>

namespace qpx {
namespace {

TEST(SwapRedBlue, SwapsWholePixelsAndLeavesATrailingPartAlone) {
    const struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{}, {}},
        {{1, 2, 3}, {1, 2, 3}},
        {{1, 2, 3, 4}, {3, 2, 1, 4}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 2, 1, 4, 7, 6, 5, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels = c.in;
        swap_red_blue(pixels);
        EXPECT_EQ(pixels, c.out);
        swap_red_blue(pixels);
        EXPECT_EQ(pixels, c.in);
    }
}

}  // namespace
}  // namespace qpx

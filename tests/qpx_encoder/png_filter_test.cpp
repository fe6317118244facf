// PNGFilter reader: the five filter types on hand-checked rows, sums that stop at 255, and errors.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "png_filter.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::png_filter_stream;
using test::zlib_of;

TEST(PngFilter, FilterTypes) {
    // Row 0 (type 0) is 10 20 30 | 40 50 60; row 1 holds 1 2 3 | 4 5 6 under the type of the case.
    const Bytes row0 = bytes_of({10, 20, 30, 40, 50, 60}), f1 = bytes_of({1, 2, 3, 4, 5, 6});
    const struct {
        const char* name;
        uint8_t type;
        Bytes row1;
    } cases[] = {
        {"0: none", 0, bytes_of({1, 2, 3, 4, 5, 6})},
        {"1: left", 1, bytes_of({1, 2, 3, 5, 7, 9})},
        {"2: up", 2, bytes_of({11, 22, 33, 44, 55, 66})},
        // (0 + 10) / 2 + 1 = 6 ... ; then (6 + 40) / 2 + 4 = 27, (12 + 50) / 2 + 5 = 36, (18 + 60) / 2 + 6 = 45.
        {"3: average", 3, bytes_of({6, 12, 18, 27, 36, 45})},
        // First pixel: a = c = 0, so b; second: a = 11, b = 40, c = 10 gives pa 30, pb 1, pc 31: b.
        {"4: Paeth", 4, bytes_of({11, 22, 33, 44, 55, 66})},
        {"9: no prediction", 9, bytes_of({1, 2, 3, 4, 5, 6})},
    };
    for (const auto& c : cases) {
        auto r = decode_image(png_filter_stream(2, 2, bytes_of({0, c.type}), cat(row0, f1)));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, cat(row0, c.row1)) << c.name;
        const auto* m = std::get_if<method::PNGFilter>(&r->method);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->w, 2u);
        EXPECT_EQ(m->h, 2u);
    }
    // Paeth choosing c, a and b in turn (channels 0, 1, 2 of the second pixel of row 1):
    //   c: a = 37, b = 20, c = 30: pa 10, pb 7, pc 3;  a: a = 25, b = c = 20: pa 0;  b: a = 3, b = 10, c = 0.
    auto paeth = decode_image(png_filter_stream(2, 2, bytes_of({0, 4}), bytes_of({30, 20, 0, 20, 20, 10, 7, 5, 3, 1, 1, 1})));
    ASSERT_TRUE(paeth) << paeth.error();
    EXPECT_EQ(Bytes(paeth->pixels.begin() + 6, paeth->pixels.end()), bytes_of({37, 25, 3, 31, 26, 11}));
    // Sums stop at 255 instead of wrapping.
    auto capped = decode_image(png_filter_stream(2, 1, bytes_of({1}), bytes_of({200, 200, 200, 100, 100, 100})));
    ASSERT_TRUE(capped) << capped.error();
    EXPECT_EQ(capped->pixels, bytes_of({200, 200, 200, 255, 255, 255}));
}

TEST(PngFilter, Errors) {
    const Bytes h2 = compact_stream(0x8B, 1, 2, bytes_of({0, 1, 1}));  // 10 + H bytes
    const test::DecodeErrorCase cases[] = {
        {"8 bytes", Bytes(h2.begin(), h2.begin() + 8), "Truncated PNG filter data"},
        {"10 + H bytes", h2, "Truncated PNG filter data"},
        {"zero width", compact_stream(0x8B, 0, 1, bytes_of({0, 1, 1, 2})), "Invalid PNG filter dimensions"},
        {"bad zlib", cat(h2, bytes_of({1, 2, 3})), "PNG filter zlib: incorrect header check"},
        {"too short", png_filter_stream(1, 2, bytes_of({0, 0}), Bytes(5, 0)), "Decompressed too short: 5 < 6"},
    };
    test::expect_decode_errors(cases);
    EXPECT_EQ(decode_image(png_filter_stream(1, 2, bytes_of({0, 0}), Bytes(6, 0)), 5).error(),
              "Image too large: 1x2 needs 6 bytes, limit 5");
    // Bytes beyond W x H x 3 are ignored.
    EXPECT_EQ(decode_image(png_filter_stream(1, 1, bytes_of({0}), Bytes(100, 4)))->pixels, Bytes(3, 4));
}

}  // namespace
}  // namespace qpx

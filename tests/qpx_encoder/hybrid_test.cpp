// Hybrid reader: corrections of marked blocks, nesting (depth 2 hand-checked, the limit of 8), sizes
// and errors.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "hybrid.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::hybrid_stream;
using test::raw_stream;
using test::zlib_of;

// A 10 x 10 base image with a byte of 255 at pixel (9, 9).
Bytes base_pixels() {
    Bytes px = test::make_noise(10, 10, 3).pixels;
    for (auto& b : px) b = uint8_t(b % 200);
    px[(9 * 10 + 9) * 3] = 255;
    return px;
}

TEST(Hybrid, CorrectionsOfMarkedBlocks) {
    const Bytes base = base_pixels();
    const Bytes raw = raw_stream(10, 10, base);
    // 10 x 10: 2 x 2 blocks, a one-byte bitmap. Block 3 (bit 3) covers pixels (8..9, 8..9).
    const struct {
        const char* name;
        Bytes bitmap;
        Bytes tail;
        int delta;  // change of every byte of the four pixels
    } cases[] = {
        {"nothing marked", bytes_of({0}), zlib_of(Bytes(192, 200)), 0},
        {"corrections of 128", bytes_of({0x08}), zlib_of(Bytes(192, 128)), 0},
        {"corrections of 129", bytes_of({0x08}), zlib_of(Bytes(192, 129)), 1},
        {"no corrections", bytes_of({0x08}), {}, 0},
        {"corrections not zlib", bytes_of({0x08}), bytes_of({1, 2, 3, 4}), 0},
    };
    for (const auto& c : cases) {
        auto r = decode_image(hybrid_stream(10, 10, raw, c.bitmap, c.tail));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        Bytes expect = base;
        for (int y = 8; y < 10; ++y)
            for (int x = 8; x < 10; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    uint8_t& b = expect[(y * 10 + x) * 3 + ch];
                    b = uint8_t(std::min(255, b + c.delta));  // 255 stays 255
                }
        EXPECT_EQ(r->pixels, expect) << c.name;
        const auto* m = std::get_if<method::DCT>(&r->method);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->quality, 5);
        EXPECT_EQ(m->smoothness, 1.0);
    }
}

TEST(Hybrid, CorrectionsSkipPixelsOutsideTheImageAndStopWhenShort) {
    // 10 x 10, block 1 (columns 8..15, rows 0..7) marked: row 0 takes bytes 0..5 and skips 18 for
    // columns 10..15, so row 1 starts at byte 24. 29 corrections give pixel (8, 1) all three and pixel
    // (9, 1) only R and G.
    const Bytes base(300, 100);
    Bytes corr(8 * 3 + 5, 128 + 10);
    auto r = decode_image(hybrid_stream(10, 10, raw_stream(10, 10, base), bytes_of({0x02}), zlib_of(corr)));
    ASSERT_TRUE(r) << r.error();
    auto at = [&](int x, int y, int ch) { return r->pixels[(y * 10 + x) * 3 + ch]; };
    EXPECT_EQ(at(8, 0, 0), 110);
    EXPECT_EQ(at(9, 0, 2), 110);
    EXPECT_EQ(at(8, 1, 2), 110);
    EXPECT_EQ(at(9, 1, 0), 110);
    EXPECT_EQ(at(9, 1, 1), 110);
    EXPECT_EQ(at(9, 1, 2), 100);
    EXPECT_EQ(at(7, 0, 0), 100);
}

TEST(Hybrid, NestedTwoDeep) {
    // Inner Hybrid: +1 on block 0; outer Hybrid around it: +2 on blocks 0 and 3.
    const Bytes base(10 * 10 * 3, 50);
    const Bytes inner = hybrid_stream(10, 10, raw_stream(10, 10, base), bytes_of({0x01}), zlib_of(Bytes(192, 129)));
    const Bytes outer = hybrid_stream(10, 10, inner, bytes_of({0x09}), zlib_of(Bytes(2 * 192, 130)));
    auto r = decode_image(outer);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pixels[0], 53);                    // (0, 0): 50 + 1 + 2
    EXPECT_EQ(r->pixels[(7 * 10 + 7) * 3], 53);     // (7, 7), still block 0
    EXPECT_EQ(r->pixels[(0 * 10 + 8) * 3], 50);     // (8, 0), block 1
    EXPECT_EQ(r->pixels[(9 * 10 + 9) * 3 + 2], 52); // (9, 9), block 3
}

TEST(Hybrid, NestingStopsAtEight) {
    auto nest = [](int levels) {
        Bytes s = raw_stream(8, 8, Bytes(192, 7));
        for (int i = 0; i < levels; ++i) s = hybrid_stream(8, 8, s, bytes_of({0}));
        return s;
    };
    auto eight = decode_image(nest(8));
    ASSERT_TRUE(eight) << eight.error();
    EXPECT_EQ(eight->pixels, Bytes(192, 7));
    std::string expected;
    for (int i = 0; i < 7; ++i) expected += "Hybrid DCT: ";
    EXPECT_EQ(decode_image(nest(9)).error(), expected + "Hybrid: nesting deeper than 8");
    DecodeContext deep;
    deep.hybrid_depth = 8;
    EXPECT_EQ(decode_hybrid(nest(1), deep).error(), "Hybrid: nesting deeper than 8");
}

TEST(Hybrid, Errors) {
    const Bytes raw = raw_stream(10, 10, Bytes(300, 1));
    const Bytes good = hybrid_stream(10, 10, raw, bytes_of({0}));
    const test::DecodeErrorCase cases[] = {
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), "Not hybrid"},
        {"zero height", hybrid_stream(10, 0, raw, bytes_of({0})), "Invalid dims: 10x0"},
        {"bitmap missing", Bytes(good.begin(), good.end() - 1), "Truncated hybrid data"},
        {"length past the end", cat(compact_stream(0xFC, 10, 10), bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0})), "Truncated hybrid data"},
        {"embedded stream bad", hybrid_stream(10, 10, Bytes(12, 0), bytes_of({0})), "Hybrid DCT: Invalid magic"},
        {"embedded size", hybrid_stream(10, 10, raw_stream(9, 10, Bytes(270, 1)), bytes_of({0})),
         "Hybrid: embedded image 9x10 != 10x10"},
    };
    test::expect_decode_errors(cases);
    Bytes not_fc = good;
    not_fc[4] = 0xFB;
    EXPECT_EQ(decode_hybrid(not_fc, {}).error(), "Not hybrid");
    // The embedded stream is read under the same limit.
    EXPECT_EQ(decode_image(good, 299).error(), "Hybrid DCT: Image too large: 10x10 needs 300 bytes, limit 299");
}

}  // namespace
}  // namespace qpx

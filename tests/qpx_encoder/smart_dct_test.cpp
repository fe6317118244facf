// SmartDCT reader: tables, idct8x8, hand-built streams decoded to hand-checked pixels, and errors.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "smart_dct.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::smart_dct_record;
using test::smart_dct_stream;

TEST(SmartDct, Tables) {
    const struct {
        const SmartDctTable* table;
        int index;
        uint8_t entry;
    } cases[] = {
        {&kSmartDctTableA, 0, 2},   {&kSmartDctTableA, 7, 10},  {&kSmartDctTableA, 63, 22}, {&kSmartDctTableB, 0, 4},
        {&kSmartDctTableB, 56, 18}, {&kSmartDctTableC, 7, 16},  {&kSmartDctTableC, 63, 25},
        {&kSmartDctTableD, 0, 8},   {&kSmartDctTableD, 1, 6},   {&kSmartDctTableD, 6, 26},  // 16, 11, 51 halved, up
        {&kSmartDctTableD, 31, 31}, {&kSmartDctTableD, 63, 50},
    };
    for (const auto& c : cases) EXPECT_EQ((*c.table)[c.index], c.entry) << c.index;
    EXPECT_EQ(smart_dct_tables(0), std::make_pair(&kSmartDctTableA, &kSmartDctTableA));
    EXPECT_EQ(smart_dct_tables(1), std::make_pair(&kSmartDctTableB, &kSmartDctTableA));
    EXPECT_EQ(smart_dct_tables(2), std::make_pair(&kSmartDctTableC, &kSmartDctTableD));
    EXPECT_EQ(smart_dct_tables(3), std::make_pair(&kSmartDctTableC, &kSmartDctTableD));
}

TEST(SmartDct, Idct) {
    // DC 200: columns give 200 * B[n][0] / 4096 (98 at row 0, -45 at row 7); rows then 98 * 2017 / 4096
    // = 48 and -45 * 2017 / 4096 = -22, truncated. The DC does not decode flat.
    std::array<int32_t, 64> c{};
    c[0] = 200;
    const auto s = idct8x8(c);
    EXPECT_EQ(s[0], 48);
    EXPECT_EQ(s[56], -22);
    EXPECT_EQ(s[1], 43);  // 98 * 1821 / 4096
    // Sums wrap at 32 bits instead of trapping.
    c.fill(INT32_MAX);
    (void)idct8x8(c);
}

// The pixel (x, y) of a decoded image.
Bytes px(const DecodedImage& img, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * img.width + x) * 3;
    return Bytes(img.pixels.begin() + i, img.pixels.begin() + i + 3);
}

TEST(SmartDct, HandBuiltStreams) {
    const struct {
        const char* name;
        Bytes record;
        uint32_t x, y;
        Bytes pixel;
    } cases[] = {
        // Y DC 100 under table A (2): Y = 48 at the top left, -22 at the bottom left; t = Y + 128.
        {"Y DC, mode 0, top left", smart_dct_record(0x00, 100, 0, 0), 0, 0, bytes_of({176, 176, 176})},
        {"Y DC, mode 0, bottom left", smart_dct_record(0x00, 100, 0, 0), 0, 7, bytes_of({106, 106, 106})},
        // Zig-zag 1 (u = 1) stored as 178: 50 x 2 = 100; column 1 gets 100 * 2017 / 4096 = 49 at row 0;
        // the row pass gives (49 * 1414 * 1895 / 2048) / 4096 = 15 at column 0, 11 at column 1.
        {"Y AC, column 0", smart_dct_record(0x01, 0, 0, 0, {178, 128, 128}), 0, 0, bytes_of({143, 143, 143})},
        {"Y AC, column 1", smart_dct_record(0x01, 0, 0, 0, {178, 128, 128}), 1, 0, bytes_of({139, 139, 139})},
        // Co = 48: B = 128 - 24, R = B + 48. Cg = 48: t = 128 - 24, G = t + 48.
        {"Co DC", smart_dct_record(0x00, 0, 100, 0), 0, 0, bytes_of({152, 128, 104})},
        {"Cg DC", smart_dct_record(0x00, 0, 0, 100), 0, 0, bytes_of({104, 152, 104})},
        // Mode 1: table B (4) for Y: 400 -> 196 -> 96.
        {"mode 1", smart_dct_record(0x40, 100, 0, 0), 0, 0, bytes_of({224, 224, 224})},
        // 0xC0: mode 3 (tables C and D) with no AC: Y as mode 1 (96); Co 10 under D (8): 80 -> 39 -> 19,
        // B = 224 - 9, R = B + 19.
        {"mode 3", smart_dct_record(0xC0, 100, 10, 0), 0, 0, bytes_of({234, 224, 215})},
        // 2000 x 2048 x 2017 wraps to -328,302,592: columns give -160,304 / 4096 = -39, rows -19.
        {"products wrap at 32 bits", smart_dct_record(0x00, 1000, 0, 0), 0, 0, bytes_of({109, 109, 109})},
        {"empty block of mode 2", bytes_of({0xBF}), 3, 3, bytes_of({128, 128, 128})},
    };
    for (const auto& c : cases) {
        auto r = decode_image(smart_dct_stream(8, 8, 1, 1, c.record));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(px(*r, c.x, c.y), c.pixel) << c.name;
        EXPECT_EQ(std::get<method::DCT>(r->method).quality, 0);
    }
}

TEST(SmartDct, BlocksGridAndEndOfData) {
    // 10 x 8 with a grid of 2 x 1: block 1 covers columns 8 and 9, the rest of it is dropped.
    const Bytes records = cat(bytes_of({0x3F}), smart_dct_record(0x00, 100, 0, 0));
    auto r = decode_image(smart_dct_stream(10, 8, 2, 1, records));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(px(*r, 0, 0), bytes_of({128, 128, 128}));
    EXPECT_EQ(px(*r, 8, 0), bytes_of({176, 176, 176}));
    EXPECT_EQ(px(*r, 9, 0), bytes_of({171, 171, 171}));  // 98 * 1821 / 4096 = 43
    // Data that ends at a record boundary leaves the later blocks grey; so does an empty payload, and
    // byte 9 may hold anything.
    auto early = decode_image(smart_dct_stream(16, 8, 2, 1, smart_dct_record(0x00, 100, 0, 0)));
    ASSERT_TRUE(early) << early.error();
    EXPECT_EQ(px(*early, 0, 0), bytes_of({176, 176, 176}));
    EXPECT_EQ(px(*early, 8, 0), bytes_of({128, 128, 128}));
    EXPECT_EQ(decode_image(smart_dct_stream(5, 5, 1, 1, {}))->pixels, Bytes(75, 128));
    EXPECT_EQ(decode_image(smart_dct_stream(16, 16, 2, 2, Bytes(4, 0x3F)))->pixels, Bytes(16 * 16 * 3, 128));
    Bytes odd_byte9 = smart_dct_stream(8, 8, 1, 1, smart_dct_record(0x00, 100, 0, 0));
    odd_byte9[9] = 0xA7;
    EXPECT_EQ(px(*decode_image(odd_byte9), 0, 0), bytes_of({176, 176, 176}));
}

// The reading ends with the last block's record: data that breaks only after it (a record cut short, a
// bad checksum) is not inflated, and the picture is the same.
TEST(SmartDct, TheReadingEndsAfterTheLastRecord) {
    const Bytes a = smart_dct_record(0x00, 100, 0, 0), b = smart_dct_record(0x01, 0, 0, 0, {178, 128, 128});
    const Bytes c = smart_dct_record(0x00, 0, 100, 0), d = smart_dct_record(0x40, 0, 0, 100);
    const Bytes fit = cat(cat(cat(a, b), c), d);  // 12 x 10 takes 2 x 2 blocks
    const Bytes picture = decode_image(smart_dct_stream(12, 10, 2, 2, fit)).value().pixels;
    Bytes bad_checksum = smart_dct_stream(12, 10, 2, 2, cat(fit, a));
    bad_checksum.back() ^= 0x55;
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"more records", smart_dct_stream(12, 10, 2, 2, cat(fit, cat(cat(a, a), a)))},
        {"a record cut short after the last",
         smart_dct_stream(12, 10, 2, 2, cat(fit, Bytes(a.begin(), a.begin() + 5)))},
        {"a bad checksum after the last", bad_checksum},
    };
    for (const auto& k : cases) {
        auto r = decode_image(k.stream);
        ASSERT_TRUE(r) << k.name << ": " << r.error();
        EXPECT_TRUE(r->pixels == picture) << k.name;
    }
    // A record cut short within the grid still fails.
    EXPECT_EQ(decode_image(smart_dct_stream(12, 10, 2, 2, Bytes(fit.begin(), fit.end() - 2))).error(),
              "SmartDCT: truncated DC data");
}

TEST(SmartDct, Errors) {
    const Bytes two_ac = smart_dct_record(0x02, 1, 2, 3, {1, 2, 3, 4, 5, 6});
    const test::DecodeErrorCase cases[] = {
        {"13 bytes", compact_stream(0x8C, 8, 8, bytes_of({0, 0, 1, 0})), "SmartDCT: data too short: 13 < 14"},
        {"no block rows", smart_dct_stream(8, 8, 1, 0, {}), "SmartDCT: invalid dims 8x8 blocks 1x0"},
        {"zero width", smart_dct_stream(0, 8, 1, 1, {}), "SmartDCT: invalid dims 0x8 blocks 1x1"},
        {"bad zlib", cat(compact_stream(0x8C, 8, 8, bytes_of({0, 0, 1, 0, 1})), bytes_of({1, 2, 3})),
         "SmartDCT: zlib decompress failed"},
        {"DC cut", smart_dct_stream(8, 8, 1, 1, Bytes(two_ac.begin(), two_ac.begin() + 12)),
         "SmartDCT: truncated DC data"},
        {"AC cut", smart_dct_stream(8, 8, 1, 1, Bytes(two_ac.begin(), two_ac.end() - 1)),
         "SmartDCT: truncated AC data"},
        {"AC cut in the second block",
         smart_dct_stream(16, 8, 2, 1, cat(two_ac, Bytes(two_ac.begin(), two_ac.end() - 1))),
         "SmartDCT: truncated AC data"},
        // The grid of a SmartDCT stream is the picture's own, as a SmartBlocks writer's: any other is
        // refused before anything is inflated (the zlib data behind it is broken).
        {"a grid wider", cat(compact_stream(0x8C, 8, 8, bytes_of({0, 0, 2, 0, 1})), bytes_of({1, 2, 3})),
         "SmartDCT: grid 2x1 blocks, the picture needs 1x1"},
        {"a grid lower", smart_dct_stream(12, 10, 2, 1, {}),
         "SmartDCT: grid 2x1 blocks, the picture needs 2x2"},
        {"a grid far larger", smart_dct_stream(8, 8, 65535, 65535, {}),
         "SmartDCT: grid 65535x65535 blocks, the picture needs 1x1"},
    };
    test::expect_decode_errors(cases);
    EXPECT_EQ(decode_image(smart_dct_stream(60000, 60000, 1, 1, {}), 100).error(),
              "SmartDCT: grid 1x1 blocks, the picture needs 7500x7500");
    EXPECT_TRUE(decode_image(smart_dct_stream(8, 8, 1, 1, two_ac)));
    EXPECT_EQ(decode_image(smart_dct_stream(8, 8, 1, 1, {}), 100).error(), "Image too large: 8x8 needs 192 bytes, limit 100");
}

}  // namespace
}  // namespace qpx

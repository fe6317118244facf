// SmartBlocks: classes, layout, the candidate's gates, the residual rule both sides share, and the
// reader's rules for flat classes, missing residuals and odd grids.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "deflate.h"
#include "smart_blocks.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::zlib_of;

TEST(SmartBlocks, ClassThresholds) {
    const struct {
        int64_t variance;
        uint8_t quality;
        uint8_t cls;
    } cases[] = {
        {0, 30, 0},    {400, 30, 0},  {401, 30, 1},   {1999, 49, 1}, {2000, 30, 2}, {250, 50, 0},
        {400, 50, 1},  {1200, 69, 2}, {1199, 69, 1},  {150, 70, 0},  {151, 70, 1}, {800, 70, 2}, {799, 255, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(smart_blocks_class(c.variance, c.quality), c.cls) << c.variance << " q" << int(c.quality);
}

test::TestImage gradient_12x10() {
    test::TestImage t{"gradient", 12, 10, Bytes(12 * 10 * 3)};
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            uint8_t* p = &t.pixels[(y * 12 + x) * 3];
            p[0] = uint8_t(100 + x);
            p[1] = uint8_t(50 + y);
            p[2] = 30;
        }
    return t;
}

TEST(SmartBlocks, Layout) {
    const test::TestImage img = gradient_12x10();
    auto enc = encode_smart_blocks(img.pixels, 12, 10, 50, 0.9);
    ASSERT_TRUE(enc);
    EXPECT_EQ(Bytes(enc->data.begin(), enc->data.begin() + 14), cat(compact_stream(0x8D, 12, 10), bytes_of({50, 0, 2, 0, 2})));
    const auto* m = std::get_if<method::DCT>(&enc->method);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->quality, 50);
    EXPECT_EQ(m->smoothness, 0.9);
    // 2 x 2 blocks: 16 bytes of records, then 12 x 10 x 3 residual bytes, block by block.
    const Bytes p = zlib_inflate(ByteSpan(enc->data).subspan(14), 4096).value().data;
    ASSERT_EQ(p.size(), 16u + 360u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), bytes_of({0, 103, 53, 30}));  // means 103.5, 53.5, 30 rounded down
    EXPECT_EQ(Bytes(p.begin() + 16, p.begin() + 19), bytes_of({253, 253, 0}));  // pixel (0,0) minus the mean
    // Block 1 (columns 8 to 11, rows 0 to 7) begins after block 0's 64 pixels: pixel (8,0).
    const uint8_t r_mean1 = p[5], g_mean1 = p[6];
    EXPECT_EQ(r_mean1, 109);  // 108..111
    EXPECT_EQ(Bytes(p.begin() + 16 + 192, p.begin() + 16 + 195), bytes_of({uint8_t(108 - r_mean1), uint8_t(50 - g_mean1), 0}));
    EXPECT_EQ(decode_image(enc->data)->pixels, img.pixels);
}

TEST(SmartBlocks, CandidateGates) {
    const test::TestImage img = gradient_12x10();
    EXPECT_FALSE(encode_smart_blocks(Bytes(8 * 7 * 3, 9), 8, 7, 50, 1.0));
    EXPECT_FALSE(encode_smart_blocks(img.pixels, 12, 10, 50, 0.19));
    EXPECT_TRUE(encode_smart_blocks(img.pixels, 12, 10, 50, 0.2));
    const test::TestImage noise = test::make_noise(16, 16, 3);  // does not shrink
    EXPECT_FALSE(encode_smart_blocks(noise.pixels, 16, 16, 50, 1.0));
}

TEST(SmartBlocks, ResidualsWrapSoEveryStreamIsExact) {
    // 63 pixels of 27 and one of 255: mean 30, and 255 is stored as 225, which adding modulo 256 turns
    // back into 255 (a clamped signed reading would give 0).
    Bytes px(8 * 8 * 3, 27);
    px[0] = 255;
    auto enc = encode_smart_blocks(px, 8, 8, 30, 1.0);
    ASSERT_TRUE(enc);
    const Bytes p = zlib_inflate(ByteSpan(enc->data).subspan(14), 4096).value().data;
    EXPECT_EQ(p[1], 30);
    EXPECT_EQ(p[4], 225);
    EXPECT_EQ(decode_image(enc->data)->pixels, px);
    int coded = 0;
    // (The last image's residuals span several of the reader's 64 KiB pieces, a pixel split across two.)
    for (const auto& img : {test::make_flat_blocks(37, 21, 1), test::make_photo_like(70, 33, 2), test::make_screen_like(64, 64, 3),
                            test::make_photo_like(301, 203, 4)}) {
        for (uint8_t q : {30, 50, 70}) {
            auto e = encode_smart_blocks(img.pixels, img.width, img.height, q, 1.0);
            if (!e) continue;
            ++coded;
            auto d = decode_image(e->data);
            ASSERT_TRUE(d) << d.error();
            EXPECT_TRUE(d->pixels == img.pixels) << img.name << " q" << int(q);
        }
    }
    EXPECT_GE(coded, 9);
}

Bytes sb_stream(uint16_t w, uint16_t h, uint8_t q, uint16_t bw, uint16_t bh, const Bytes& payload) {
    Bytes rest = bytes_of({q});
    put_be16(rest, bw);
    put_be16(rest, bh);
    return compact_stream(0x8D, w, h, cat(rest, zlib_of(payload)));
}

TEST(SmartBlocks, ReaderRules) {
    // Block 0 flat (class 0x3F): its pixels take the mean and consume nothing; block 1 takes the first
    // residuals.
    auto flat = decode_image(sb_stream(9, 1, 70, 2, 1, bytes_of({0x3F, 10, 20, 30, 0, 100, 100, 100, 1, 2, 3})));
    ASSERT_TRUE(flat) << flat.error();
    Bytes expect;
    for (int i = 0; i < 8; ++i) expect = cat(expect, bytes_of({10, 20, 30}));
    EXPECT_EQ(flat->pixels, cat(expect, bytes_of({101, 102, 103})));
    EXPECT_EQ(std::get<method::DCT>(flat->method).quality, 70);

    // Records only: every block is its mean.
    auto means = decode_image(sb_stream(9, 1, 0, 2, 1, bytes_of({0, 1, 2, 3, 1, 4, 5, 6})));
    ASSERT_TRUE(means) << means.error();
    EXPECT_EQ(Bytes(means->pixels.end() - 6, means->pixels.end()), bytes_of({1, 2, 3, 4, 5, 6}));

    // Residuals that run out mid-block: the rest of that row and every later residual-coded pixel stay
    // grey, a flat block after them is still painted.
    Bytes res(10 * 3 + 2, 1);
    auto cut = decode_image(sb_stream(12, 2, 0, 2, 1, cat(bytes_of({0, 50, 50, 50, 0xFF, 9, 9, 9}), res)));
    ASSERT_TRUE(cut) << cut.error();
    auto at = [&](int x, int y) { return Bytes(cut->pixels.begin() + (y * 12 + x) * 3, cut->pixels.begin() + (y * 12 + x) * 3 + 3); };
    EXPECT_EQ(at(7, 0), bytes_of({51, 51, 51}));
    EXPECT_EQ(at(1, 1), bytes_of({51, 51, 51}));
    EXPECT_EQ(at(2, 1), bytes_of({128, 128, 128}));
    EXPECT_EQ(at(11, 1), bytes_of({9, 9, 9}));
}

// The reading ends once nothing later can change a pixel: after the records when every block is flat,
// after the last residual-coded block's pixels otherwise. What follows is not inflated, so a broken
// checksum there goes unseen.
TEST(SmartBlocks, TheReadingEndsWhenNothingLaterCounts) {
    // 12 x 10 takes 2 x 2 blocks: records of 16 bytes, then 12 x 10 x 3 residual bytes.
    auto records = [](uint8_t last_class) {
        return bytes_of({0x3F, 0, 20, 30, 0x3F, 10, 20, 30, 0x3F, 30, 20, 30, last_class, 40, 20, 30});
    };
    auto broken = [](const Bytes& payload) {
        Bytes z = zlib_of(payload);
        z.back() ^= 1;  // the checksum, after the last byte
        Bytes rest = bytes_of({0});
        put_be16(rest, 2);
        put_be16(rest, 2);
        return compact_stream(0x8D, 12, 10, cat(rest, z));
    };
    const Bytes residuals(12 * 10 * 3, 1);
    auto flat = decode_image(broken(cat(records(0x3F), residuals)));
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(Bytes(flat->pixels.end() - 3, flat->pixels.end()), bytes_of({40, 20, 30}));
    // Block 3 (columns 8 to 11, rows 8 and 9) takes the residuals: its 8 pixels use 24 bytes.
    auto coded = decode_image(broken(cat(records(0), residuals)));
    ASSERT_TRUE(coded) << coded.error();
    EXPECT_EQ(Bytes(coded->pixels.end() - 3, coded->pixels.end()), bytes_of({41, 21, 31}));
    // The same stream read to its end: the checksum fails where a block still needed residuals.
    auto cut = decode_image(broken(cat(records(0), Bytes(residuals.begin(), residuals.begin() + 23))));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().rfind("SmartBlocks zlib: ", 0), 0u) << cut.error();
}

// No writer makes a grid other than ceil(W/8) x ceil(H/8): another is refused from the header, before
// anything is inflated or allocated, whatever the payload and the decode limit.
TEST(SmartBlocks, AGridOtherThanThePicturesIsRefusedAtOnce) {
    const Bytes rec = bytes_of({0, 7, 7, 7, 0, 8, 8, 8, 0, 9, 9, 9, 1, 1, 1, 2, 2, 2});
    const test::DecodeErrorCase cases[] = {
        {"wider", sb_stream(2, 1, 0, 3, 1, rec), "SmartBlocks: grid 3x1 blocks, the picture needs 1x1"},
        {"narrower", sb_stream(9, 1, 0, 1, 1, rec), "SmartBlocks: grid 1x1 blocks, the picture needs 2x1"},
        {"higher", sb_stream(12, 10, 0, 2, 3, rec), "SmartBlocks: grid 2x3 blocks, the picture needs 2x2"},
        {"no blocks", sb_stream(12, 10, 0, 0, 0, rec), "SmartBlocks: grid 0x0 blocks, the picture needs 2x2"},
        {"bad zlib behind it", cat(compact_stream(0x8D, 8, 8), bytes_of({50, 0, 2, 0, 1, 1, 2, 3})),
         "SmartBlocks: grid 2x1 blocks, the picture needs 1x1"},
    };
    test::expect_decode_errors(cases);
    uint64_t asked = 0;
    const Bytes far = compact_stream(
        0x8D, 65535, 65535, cat(bytes_of({0, 0xFF, 0xFF, 0xFF, 0xFF}), test::zlib_of_run({}, 0, 64 << 20)));
    EXPECT_EQ(decode_image(far, 0, [&] { return ++asked, false; }).error(),
              "SmartBlocks: grid 65535x65535 blocks, the picture needs 8192x8192");
    EXPECT_EQ(asked, 0u);
}

TEST(SmartBlocks, ReaderErrors) {
    const Bytes h14 = cat(compact_stream(0x8D, 8, 8), bytes_of({50, 0, 1, 0, 1}));
    const test::DecodeErrorCase cases[] = {
        {"13 bytes", Bytes(h14.begin(), h14.end() - 1), "SmartBlocks: data too short"},
        {"zero width", cat(compact_stream(0x8D, 0, 8), bytes_of({50, 0, 1, 0, 1})), "SmartBlocks: invalid dims"},
        {"no payload", h14, "SmartBlocks: no data"},
        {"bad zlib", cat(h14, bytes_of({1, 2, 3})), "SmartBlocks zlib: incorrect header check"},
        {"records cut", sb_stream(9, 1, 0, 2, 1, Bytes(7, 0)), "SmartBlocks: truncated meta 7 < 8"},
    };
    test::expect_decode_errors(cases);
    EXPECT_EQ(decode_image(sb_stream(9, 1, 0, 2, 1, Bytes(8, 0)), 26).error(), "Image too large: 9x1 needs 27 bytes, limit 26");
}

}  // namespace
}  // namespace qpx

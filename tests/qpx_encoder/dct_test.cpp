// Lossy DCT streams: bands, tables, the transform and its inverse, the plane coder, encode_dct with its
// quality floor, the transform reader (pinned on a fixed stream) and the DC-only reader.
#include <gtest/gtest.h>

#include <cmath>

#include "dct.h"
#include "decode_errors.h"
#include "deflate.h"
#include "lib.h"
#include "qpx/strf.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::zlib_of;

double psnr(const Bytes& a, const Bytes& b) {
    double sse = 0;
    for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sse == 0 ? 99.0 : 10 * std::log10(65025.0 * double(a.size()) / sse);
}

TEST(Dct, QualityBands) {
    const struct {
        uint8_t q;
        uint8_t marker;
        double scale, dead_zone;
        bool halved;
    } cases[] = {
        {255, 0xD8, 1.0, 0.5, false}, {90, 0xD8, 1.0, 0.5, false},  {89, 0xD9, 1.5, 0.75, false},
        {70, 0xD9, 1.5, 0.75, false}, {69, 0xDA, 2.5, 1.0, true},   {50, 0xDA, 2.5, 1.0, true},
        {49, 0xDB, 4.0, 1.25, true},  {30, 0xDB, 4.0, 1.25, true},  {29, 0xDC, 8.0, 1.5, true},
        {10, 0xDC, 8.0, 1.5, true},   {9, 0xDD, 16.0, 2.0, true},   {0, 0xDD, 16.0, 2.0, true},
    };
    for (const auto& c : cases) {
        const DctBand b = dct_band(c.q);
        EXPECT_EQ(b.marker, c.marker) << int(c.q);
        EXPECT_EQ(b.table_scale, c.scale) << int(c.q);
        EXPECT_EQ(b.dead_zone, c.dead_zone) << int(c.q);
        EXPECT_EQ(b.chroma_2x2, c.halved) << int(c.q);
        EXPECT_EQ(dct_band_of_marker(c.marker)->table_scale, c.scale);
    }
    EXPECT_FALSE(dct_band_of_marker(0xD7));
    EXPECT_FALSE(dct_band_of_marker(0xDE));
}

TEST(Dct, QuantTables) {
    const struct {
        const std::array<double, 64>* base;
        double scale;
        int index;
        int32_t entry;
    } cases[] = {
        {&kJpegLumaTable, 1.0, 0, 16},   {&kJpegLumaTable, 1.0, 2, 10},     {&kJpegLumaTable, 1.0, 63, 99},
        {&kJpegLumaTable, 1.5, 1, 17},   // 11 x 1.5 = 16.5, half away from zero
        {&kJpegLumaTable, 2.5, 62, 258}, {&kJpegChromaTable, 1.0, 0, 17},   {&kJpegChromaTable, 1.0, 18, 56},
        {&kJpegChromaTable, 16.0, 63, 1584},
    };
    for (const auto& c : cases) EXPECT_EQ(scale_quant_table(*c.base, c.scale)[c.index], c.entry) << c.scale << " " << c.index;
    // Every band's entries are at least 10; tiny products still give 1.
    for (uint8_t q : {0, 10, 30, 50, 70, 90})
        for (const auto* base : {&kJpegLumaTable, &kJpegChromaTable})
            for (int32_t e : scale_quant_table(*base, dct_band(q).table_scale)) EXPECT_GE(e, 10);
    std::array<double, 64> tiny{};
    EXPECT_EQ(scale_quant_table(tiny, 1.0)[5], 1);
}

TEST(Dct, ZigZagWalksTheAntiDiagonals) {
    // Diagonal d = u + v from 0 to 14; odd diagonals run down-left (v rising), even ones up-right.
    std::vector<uint8_t> expected;
    for (int d = 0; d <= 14; ++d)
        for (int i = 0; i <= d; ++i) {
            const int v = d % 2 == 1 ? i : d - i, u = d - v;
            if (u < 8 && v < 8) expected.push_back(uint8_t(8 * v + u));
        }
    EXPECT_EQ(std::vector<uint8_t>(kZigZag.begin(), kZigZag.end()), expected);
    EXPECT_EQ(std::vector<uint8_t>(kZigZag.begin(), kZigZag.begin() + 8), (std::vector<uint8_t>{0, 1, 8, 16, 9, 2, 3, 10}));
}

TEST(Dct, InverseUndoesTheForwardTransform) {
    // The basis is not orthogonal: its transpose would not undo it, its inverse does (up to the
    // rounding of the two forward passes).
    test::Rng rng(5);
    Block64 x;
    for (int t = 0; t < 2000; ++t) {
        for (auto& v : x) v = int32_t(rng.below(511)) - 255;
        const Block64 back = inverse_dct8x8(forward_dct8x8(x));
        for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(back[i] - x[i]), 8) << t;
    }
}

TEST(Dct, InverseIsPinned) {
    // The quality floor decodes what the coder made, so the inverse decides which streams are kept:
    // its values over blocks from DC-only to dense (a hash of the values of the full double sums).
    test::Rng rng(12345);
    uint64_t hash = 1469598103934665603ull;
    for (int t = 0; t < 20000; ++t) {
        Block64 c{};
        const int density = t % 5;  // 0: DC only ... 4: every coefficient
        for (int i = 0; i < 64; ++i)
            if (i == 0 || density == 4 || rng.below(16) < uint32_t(density * 3)) c[i] = int32_t(rng.below(4001)) - 2000;
        for (int32_t v : inverse_dct8x8(c)) hash = (hash ^ uint32_t(v)) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0xd189352878d68de4ull);
}

TEST(Dct, ForwardTransformIsPinned) {
    // Each pass: floor((sum + 1024) / 2048). Part of the format.
    Block64 ramp;
    for (int i = 0; i < 64; ++i) ramp[i] = (i % 8) * 10 - (i / 8) * 7 + 3;
    const Block64 c = forward_dct8x8(ramp);
    EXPECT_EQ(std::vector<int32_t>(c.begin(), c.begin() + 16),
              (std::vector<int32_t>{43, -364, 32, 156, -218, -112, 0, 142, 239, 28, 29, 0, -65, -76, -45, -4}));
    EXPECT_EQ(c[63], 6);
    Block64 flat;
    flat.fill(-128);
    // Rows: floor((6155 * -128 + 1024) / 2048) = -385; columns: floor((6155 * -385 + 1024) / 2048) = -1157,
    // about 9 times the block's value.
    EXPECT_EQ(forward_dct8x8(flat)[0], -1157);
}

TEST(Dct, Downsample2x2) {
    const DctPlane p{{1, 2, 3, 4, 5, 6, -7, -8, -9}, 3, 3};
    const DctPlane d = downsample_2x2(p);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.samples, (std::vector<int32_t>{3, 4, -7, -9}));  // -15 / 2 truncates toward zero
}

TEST(Dct, PlaneCoder) {
    const QuantTable luma = scale_quant_table(kJpegLumaTable, 1.0);
    // All-zero blocks code as 3 bytes each: the DC difference and last = 0.
    EXPECT_EQ(dct_code_plane(DctPlane{std::vector<int32_t>(16 * 8, 0), 16, 8}, luma, 0.5), bytes_of({2, 0, 0, 0, 0, 0, 0, 0}));
    // A level of 300 at zig-zag index 1 is written as 255, -300 as 1; the DC difference runs across
    // blocks.
    Block64 coef{};
    coef[0] = 16 * 5 + 8;  // half a step above level 5, clear of the rounding of the round trip
    coef[1] = 11 * 300;
    const Block64 up = inverse_dct8x8(coef);
    coef[0] = 16 * 2 + 8;
    coef[1] = -11 * 300;
    const Block64 down = inverse_dct8x8(coef);
    DctPlane two{std::vector<int32_t>(16 * 8), 16, 8};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            two.samples[r * 16 + c] = up[r * 8 + c];
            two.samples[r * 16 + 8 + c] = down[r * 8 + c];
        }
    EXPECT_EQ(dct_code_plane(two, luma, 0.5), bytes_of({2, 0, 5, 0, 1, 0, 255, 0xFD, 0xFF, 1, 0, 1}));
    // 70,000 blocks store 70,000 modulo 65,536.
    const Bytes big = dct_code_plane(DctPlane{std::vector<int32_t>(size_t(8) * 8 * 70000, 0), 8, 8 * 70000}, luma, 0.5);
    EXPECT_EQ(load_le16(big.data()), 4464);
}

// The payload of a transform stream, inflated.
Bytes payload_of(const Bytes& stream) { return zlib_inflate(ByteSpan(stream).subspan(11), 1 << 24).value().data; }

// The width and height of each plane of a payload, walking its blocks.
std::vector<std::pair<int, int>> plane_sizes(const Bytes& p) {
    std::vector<std::pair<int, int>> sizes;
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        sizes.emplace_back(load_le16(&p[pos]), load_le16(&p[pos + 2]));
        const int blocks = load_le16(&p[pos + 4]);
        pos += 6;
        for (int b = 0; b < blocks; ++b) {
            const int last = p[pos + 2];
            pos += 3;
            for (int i = 0; i < last; pos += 2) i += p[pos] + 1;
        }
    }
    EXPECT_EQ(pos, p.size());
    return sizes;
}

TEST(Dct, EncoderBandsAndChoices) {
    const test::TestImage soft = test::make_soft_grey(21, 13, 2);
    const double s = measure_smoothness(soft.pixels, soft.width, soft.height);
    const uint8_t q69[] = {69}, q70[] = {70};
    auto a = encode_dct(soft.pixels, 21, 13, q69, s);
    auto b = encode_dct(soft.pixels, 21, 13, q70, s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Bytes(a->data.begin(), a->data.begin() + 11), cat(compact_stream(0xDA, 21, 13), bytes_of({69, 1})));
    EXPECT_EQ(Bytes(b->data.begin(), b->data.begin() + 11), cat(compact_stream(0xD9, 21, 13), bytes_of({70, 0})));
    using Sizes = std::vector<std::pair<int, int>>;
    EXPECT_EQ(plane_sizes(payload_of(a->data)), (Sizes{{21, 13}, {11, 7}, {11, 7}}));
    EXPECT_EQ(plane_sizes(payload_of(b->data)), (Sizes{{21, 13}, {21, 13}, {21, 13}}));
    auto dec_a = decode_image(a->data), dec_b = decode_image(b->data);
    ASSERT_TRUE(dec_a && dec_b);
    EXPECT_GE(psnr(dec_a->pixels, soft.pixels), 35.0);
    EXPECT_GE(psnr(dec_b->pixels, soft.pixels), 35.0);
    const auto* m = std::get_if<method::DCT>(&a->method);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->quality, 69);
    EXPECT_EQ(m->smoothness, s);
    EXPECT_EQ(a->original_size, soft.pixels.size());

    // Equal lengths: the first quality of the list wins (95 and 80 code a mid-grey image alike).
    const test::TestImage grey = test::make_solid(16, 16, 128, 128, 128);
    const uint8_t list[] = {95, 80};
    auto tie = encode_dct(grey.pixels, 16, 16, list, 1.0);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->data[9], 95);
    EXPECT_EQ(decode_image(tie->data)->pixels, grey.pixels);

    // No stream for a side under 8, or when the decoded image falls below 35 dB.
    const uint8_t q95[] = {95};
    EXPECT_FALSE(encode_dct(Bytes(7 * 8 * 3, 128), 7, 8, q95, 1.0));
    EXPECT_FALSE(encode_dct(Bytes(8 * 7 * 3, 128), 8, 7, q95, 1.0));
    const test::TestImage photo = test::make_photo_like(64, 64, 3);
    EXPECT_FALSE(encode_dct(photo.pixels, 64, 64, q95, 1.0));
}

TEST(Dct, EncoderPayloadIsTheCodedPlanes) {
    // The encoder computes planes block by block from the pixels; its payload is what dct_planes,
    // downsample_2x2 and dct_code_plane give.
    const test::TestImage img = test::make_soft_grey(37, 19, 2);
    for (uint8_t q : {95, 60}) {
        const uint8_t list[] = {q};
        auto enc = encode_dct(img.pixels, img.width, img.height, list, 1.0);
        ASSERT_TRUE(enc) << int(q);
        const DctBand band = dct_band(q);
        auto planes = dct_planes(img.pixels, img.width, img.height);
        Bytes payload;
        for (int i = 0; i < 3; ++i) {
            const DctPlane p = i > 0 && band.chroma_2x2 ? downsample_2x2(planes[i]) : planes[i];
            put_le16(payload, uint16_t(p.width));
            put_le16(payload, uint16_t(p.height));
            put_bytes(payload, dct_code_plane(p, scale_quant_table(i == 0 ? kJpegLumaTable : kJpegChromaTable, band.table_scale),
                                              band.dead_zone));
        }
        EXPECT_EQ(payload_of(enc->data), payload) << int(q);
    }
}

// Plane header and coded blocks of a hand-built payload.
Bytes plane(uint16_t w, uint16_t h, uint16_t count, const Bytes& blocks) {
    Bytes p;
    put_le16(p, w);
    put_le16(p, h);
    put_le16(p, count);
    return cat(std::move(p), blocks);
}

Bytes transform_stream(uint8_t marker, uint16_t w, uint16_t h, uint8_t quality, uint8_t flag, const Bytes& payload) {
    return compact_stream(marker, w, h, cat(bytes_of({quality, flag}), zlib_of(payload)));
}

uint64_t fnv1a(const Bytes& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
    return h;
}

TEST(Dct, ReaderIsPinnedOnAFixedStream) {
    // 16 x 8, quality 60 (0xDA), chroma halved to 8 x 4: two Y blocks, one Co and one Cg block.
    // Y block 0: DC 5, zig-zag 1 = +3, zig-zag 2 = -2; Y block 1: DC 3, zig-zag 3 = +12.
    const Bytes payload = cat(cat(plane(16, 8, 2, bytes_of({5, 0, 2, 0, 131, 0, 126, 0xFE, 0xFF, 3, 2, 140})),
                                  plane(8, 4, 1, bytes_of({0xFE, 0xFF, 0}))),
                              plane(8, 4, 1, bytes_of({3, 0, 1, 0, 120})));
    auto r = decode_image(transform_stream(0xDA, 16, 8, 60, 1, payload));
    ASSERT_TRUE(r) << r.error();
    const auto* m = std::get_if<method::DCT>(&r->method);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->quality, 60);
    EXPECT_EQ(m->smoothness, 0.0);
    EXPECT_EQ(Bytes(r->pixels.begin(), r->pixels.begin() + 12), bytes_of({161, 173, 179, 122, 134, 140, 165, 154, 166, 156, 145, 157}));
    EXPECT_EQ(fnv1a(r->pixels), 16153332944073028372ull);
    // Chroma repeats over 2 x 2 pixels: R - B (= Co) is the same at (0,0), (1,0), (0,1) and (1,1).
    auto co = [&](int x, int y) { return int(r->pixels[(y * 16 + x) * 3]) - int(r->pixels[(y * 16 + x) * 3 + 2]); };
    EXPECT_EQ(co(0, 0), -18);
    EXPECT_EQ(co(1, 0), -18);
    EXPECT_EQ(co(0, 1), -18);
    EXPECT_EQ(co(1, 1), -18);
}

TEST(Dct, ReaderErrors) {
    const Bytes y8 = plane(8, 8, 1, bytes_of({0, 0, 0}));
    const Bytes c8 = plane(8, 8, 1, bytes_of({0, 0, 0}));
    const Bytes good = cat(cat(y8, c8), c8);
    auto s = [](const Bytes& payload, uint8_t flag = 0) { return transform_stream(0xD8, 8, 8, 95, flag, payload); };
    const Bytes header = compact_stream(0xD8, 8, 8);
    const test::DecodeErrorCase cases[] = {
        {"8 bytes", Bytes(header.begin(), header.begin() + 8), "Truncated header, 8 bytes"},
        {"zero width", compact_stream(0xD9, 0, 5, bytes_of({1, 2})), "Invalid DCT dimensions: 0x5"},
        {"9 bytes", header, "Truncated header, 9 bytes"},
        {"10 bytes", cat(header, bytes_of({95})), "DCT: data too short: 10 < 11"},
        {"chroma flag 2", s(good, 2), "DCT: invalid chroma flag 2"},
        {"bad zlib", cat(header, bytes_of({95, 0, 1, 2, 3})), "DCT: zlib: incorrect header check"},
        {"Y plane size", s(cat(cat(plane(8, 9, 2, bytes_of({0, 0, 0, 0, 0, 0})), c8), c8)), "DCT: Y plane 8x9 != 8x8"},
        {"chroma flag 1 with full planes", s(good, 1), "DCT: Co plane 8x8 != 4x4"},
        {"block count", s(cat(cat(plane(8, 8, 2, bytes_of({0, 0, 0})), c8), c8)), "DCT: Y block count 2 != 1"},
        {"last above 63", s(cat(cat(plane(8, 8, 1, bytes_of({0, 0, 64})), c8), c8)), "DCT: last 64 above 63"},
        {"run past 63", s(cat(cat(plane(8, 8, 1, bytes_of({0, 0, 63, 63, 129})), c8), c8)), "DCT: run past index 63"},
        {"plane data cut", s(plane(8, 8, 1, bytes_of({0, 0, 2, 0, 129}))), "DCT: truncated Y plane data"},
        {"Cg missing", s(cat(y8, c8)), "DCT: truncated Cg plane header"},
    };
    test::expect_decode_errors(cases);
    for (int m : {0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xDE, 0xDF})
        EXPECT_EQ(decode_image(compact_stream(uint8_t(m), 8, 8, Bytes(40, 0))).error(),
                  strf("Full DCT decode not yet implemented for marker 0x{:02X}", m));
    EXPECT_EQ(decode_image(s(good), 191).error(), "Image too large: 8x8 needs 192 bytes, limit 191");
    // A run landing beyond `last` is still inside the block; bytes after the Cg plane are ignored.
    auto lenient = decode_image(s(cat(cat(cat(plane(8, 8, 1, bytes_of({0, 0, 1, 3, 128})), c8), c8), bytes_of({7, 7}))));
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->pixels, Bytes(192, 128));
}

TEST(Dct, BlockCountIsStoredModulo65536) {
    // 65535 x 64 pixels hold 8192 x 8 = 65,536 blocks: the count field reads 0.
    const uint16_t w = 65535, h = 64;
    const Bytes zero_block = bytes_of({0, 0, 0});
    Bytes y, c;
    for (int i = 0; i < 65536; ++i) y.insert(y.end(), zero_block.begin(), zero_block.end());
    for (int i = 0; i < 4096 * 4; ++i) c.insert(c.end(), zero_block.begin(), zero_block.end());
    const Bytes payload = cat(cat(plane(w, h, 0, y), plane(32768, 32, 16384, c)), plane(32768, 32, 16384, c));
    auto r = decode_image(transform_stream(0xDB, w, h, 40, 1, payload));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pixels.size(), size_t(w) * h * 3);
    EXPECT_EQ(r->pixels.back(), 128);
}

TEST(Dct, DcOnlyStreams) {
    auto d0 = [](uint16_t w, uint16_t h, uint8_t q, const Bytes& records) {
        return compact_stream(0xD0, w, h, cat(bytes_of({q}), records));
    };
    auto d1 = [](uint16_t w, uint16_t h, uint16_t bw, uint16_t bh, uint8_t steps, const Bytes& records) {
        Bytes rest = bytes_of({7});
        put_be16(rest, bw);
        put_be16(rest, bh);
        return compact_stream(0xD1, w, h, cat(cat(rest, bytes_of({steps})), records));
    };
    const Bytes rec10 = bytes_of({138, 0, 128, 0, 128, 0});  // Y + 10
    // A 16 x 8 0xD0 stream needs 10 + 12 bytes.
    EXPECT_EQ(decode_image(d0(16, 8, 99, Bytes(11, 128))).error(), "Truncated DCT DC-only: 21 < 22");
    EXPECT_EQ(decode_image(compact_stream(0xD1, 8, 8, bytes_of({7, 0, 1, 0, 1}))).error(), "Truncated DCT DC-only: 14 < 15");
    const struct {
        uint8_t quality;
        uint8_t value;
    } steps[] = {{99, 10}, {200, 10}, {48, 80}, {47, 160}, {50, 160}};
    for (const auto& c : steps) {
        auto r = decode_image(d0(8, 8, c.quality, rec10));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->pixels, Bytes(192, c.value)) << int(c.quality);
        EXPECT_EQ(std::get<method::DCT>(r->method).quality, c.quality);
    }
    // Accumulators carry over blocks; a first record of 128s paints black; Co and Cg move R and G.
    auto two = decode_image(d0(16, 1, 99, cat(bytes_of({128, 0, 128, 0, 128, 0}), bytes_of({148, 0, 132, 0, 130, 0}))));
    ASSERT_TRUE(two) << two.error();
    // Y 20, Co 4, Cg 2: t = 20 - 1 = 19, G = 21, B = 19 - 2 = 17, R = 21.
    EXPECT_EQ(Bytes(two->pixels.begin(), two->pixels.begin() + 3), bytes_of({0, 0, 0}));
    EXPECT_EQ(Bytes(two->pixels.end() - 3, two->pixels.end()), bytes_of({21, 21, 17}));
    // No block columns: all grey. A grid wider than the image paints its extra blocks on the last
    // column; the step quality of 0xD1 is byte 14.
    EXPECT_EQ(decode_image(d1(5, 3, 0, 4, 99, {}))->pixels, Bytes(45, 128));
    auto wide = decode_image(d1(9, 1, 3, 1, 48, cat(cat(rec10, rec10), rec10)));
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(Bytes(wide->pixels.begin(), wide->pixels.begin() + 3), bytes_of({80, 80, 80}));
    EXPECT_EQ(Bytes(wide->pixels.end() - 3, wide->pixels.end()), bytes_of({240, 240, 240}));
    EXPECT_EQ(std::get<method::DCT>(wide->method).quality, 7);
}

// A 0xD1 grid wider and higher than the picture: every record moves the running sums and lands on the
// last column or row, and only the last to land on a pixel shows. The pixels are those of painting
// every block's 8 x 8 area in order, each part past an edge moved onto it.
TEST(Dct, DcOnlyGridLargerThanThePicture) {
    const uint16_t w = 10, h = 9, bw = 4, bh = 4;
    Bytes records;
    test::Rng rng(3);
    for (int k = 0; k < bw * bh; ++k)
        for (int c = 0; c < 3; ++c) records = cat(records, bytes_of({int(118 + rng.below(21)), 0}));
    Bytes rest = bytes_of({7});
    put_be16(rest, bw);
    put_be16(rest, bh);
    auto r = decode_image(compact_stream(0xD1, w, h, cat(cat(rest, bytes_of({99})), records)));
    ASSERT_TRUE(r) << r.error();

    Bytes expect(size_t(w) * h * 3, 128);
    int16_t y = 0, co = 0, cg = 0;
    for (int k = 0; k < bw * bh; ++k) {
        const uint8_t* rec = &records[size_t(k) * 6];
        y = int16_t(y + rec[0] - 128), co = int16_t(co + rec[2] - 128), cg = int16_t(cg + rec[4] - 128);
        const int t = y - (cg >> 1), b = t - (co >> 1);
        const Bytes rgb =
            bytes_of({std::clamp(b + co, 0, 255), std::clamp(t + cg, 0, 255), std::clamp(b, 0, 255)});
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int px = std::min(8 * (k % bw) + j, w - 1), py = std::min(8 * (k / bw) + i, h - 1);
                std::copy(rgb.begin(), rgb.end(), expect.begin() + (py * w + px) * 3);
            }
    }
    EXPECT_EQ(r->pixels, expect);
}

}  // namespace
}  // namespace qpx

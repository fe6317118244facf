// ColorCacheP14 stream (0x97) and the colour-cache gate of the encode entry.
#include <gtest/gtest.h>

#include "color_cache.h"
#include "p14_builders.h"
#include "registry.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;

Bytes payload_of(const EncodeResult& r) {
    return zlib_inflate(ByteSpan(r.data).subspan(9), 1 << 20).value().data;
}

Bytes le32(uint32_t v) {
    Bytes b;
    put_le32(b, v);
    return b;
}

Bytes cc_stream(uint16_t w, uint16_t h, const Bytes& payload) {
    return test::compact_stream(marker::ColorCacheP14, w, h, test::zlib_of(payload));
}

TEST(ColorCacheP14, WorkedStream) {
    // (1, 2, 3) twice: slot (5 + 18 + 27) & 31 = 18; a miss, then a hit on slot 18.
    auto enc = encode_color_cache_p14(bytes_of({1, 2, 3, 1, 2, 3}), 2, 1);
    ASSERT_TRUE(enc) << enc.error();
    Bytes table(96, 0);
    table[54] = 1, table[55] = 2, table[56] = 3;
    const Bytes want = cat(table, bytes_of({0, 1, 0, 2, 0, 0, 0, 0x00, 0x92, 6, 0, 0, 0, 1, 0, 2, 0, 3, 0}));
    EXPECT_EQ(payload_of(*enc), want);
    EXPECT_EQ(want.size(), 115u);
    EXPECT_EQ(Bytes(enc->data.begin(), enc->data.begin() + 9), test::compact_stream(marker::ColorCacheP14, 2, 1));
    EXPECT_EQ(std::get<method::Predict14Tans>(enc->method).modes, Bytes{0});
    EXPECT_EQ(enc->original_size, 6u);
    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, bytes_of({1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).rows, 1u);
}

TEST(ColorCacheP14, MissesAndHits) {
    // One colour: a single miss, every other pixel a hit on its slot ((45 + 81 + 81) & 31 = 15).
    const Bytes grey(4 * 3 * 3, 9);
    auto one = encode_color_cache_p14(grey, 4, 3);
    ASSERT_TRUE(one);
    const Bytes p = payload_of(*one);
    ASSERT_EQ(p.size(), 96u + 2 + 1 + 4 + 12 + 4 + 6);
    EXPECT_EQ(Bytes(p.begin() + 103, p.begin() + 115), cat(bytes_of({0}), Bytes(11, 0x8F)));
    EXPECT_EQ(Bytes(p.begin() + 115, p.begin() + 119), le32(6));

    // (0, 0, 0) and (0, 0, 32) share slot 0: alternating, every pixel is a miss.
    Bytes alt;
    for (int i = 0; i < 6; ++i) alt = cat(alt, bytes_of({0, 0, i % 2 ? 32 : 0}));
    auto all_miss = encode_color_cache_p14(alt, 3, 2);
    ASSERT_TRUE(all_miss);
    const Bytes q = payload_of(*all_miss);
    EXPECT_EQ(Bytes(q.begin() + 103, q.begin() + 109), Bytes(6, 0));
    EXPECT_EQ(Bytes(q.begin() + 109, q.begin() + 113), le32(36));
    auto dec = decode_image(all_miss->data);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->pixels, alt);

    EXPECT_FALSE(encode_color_cache_p14({}, 0, 5));
    EXPECT_EQ(encode_color_cache_p14({}, 0, 5).error(), "Empty image");
    EXPECT_FALSE(encode_color_cache_p14(Bytes(70000 * 3, 1), 70000, 1));
}

// The parts of a 2 x 1 payload: a zero table, one mode (0), a miss of (7, 8, 9) and a hit on its slot
// ((35 + 72 + 81) & 31 = 28).
const Bytes kTable(96, 0);
const Bytes kModes = bytes_of({0, 1, 0});
const Bytes kIndex = cat(le32(2), bytes_of({0x00, 0x9C}));
const Bytes kResiduals = cat(le32(6), test::le16_of({7, 8, 9}));

TEST(ColorCacheP14Reader, Readings) {
    const struct {
        const char* name;
        uint16_t w;
        Bytes payload;
        Bytes want;
        Bytes modes;
    } cases[] = {
        {"miss_then_hit",
         2,
         cat(cat(cat(kTable, kModes), kIndex), kResiduals),
         bytes_of({7, 8, 9, 7, 8, 9}),
         {0}},
        // A seeded table colour serves a hit before any miss: entry 3 = (1, 2, 3) lands in slot 18.
        {"seeded_table",
         2,
         cat(cat(cat(cat(Bytes(9, 0), bytes_of({1, 2, 3})), Bytes(84, 0)), kModes),
             cat(cat(le32(2), bytes_of({0x92, 0x92})), le32(0))),
         bytes_of({1, 2, 3, 1, 2, 3}),
         {0}},
        // No row modes: mode 0. The second miss is stored against the first.
        {"no_modes",
         2,
         cat(cat(cat(kTable, bytes_of({0, 0})), cat(le32(2), bytes_of({0, 0}))),
             cat(le32(12), test::le16_of({10, 10, 10, 10, 10, 10}))),
         bytes_of({10, 10, 10, 20, 20, 20}),
         {}},
        // Mode 1 predicts b = 0: each miss colour is stored as it is.
        {"mode_1",
         2,
         cat(cat(cat(kTable, bytes_of({0, 1, 1})), cat(le32(2), bytes_of({0, 0}))),
             cat(le32(12), test::le16_of({10, 10, 10, 20, 20, 20}))),
         bytes_of({10, 10, 10, 20, 20, 20}),
         {1}},
        // The sum wraps to 16 bits before the clamp: 10 + 32767 gives 0.
        {"wrapping_sum",
         2,
         cat(cat(cat(kTable, kModes), cat(le32(2), bytes_of({0, 0}))),
             cat(le32(12), test::le16_of({10, 10, 10, 32767, 0, -11}))),
         bytes_of({10, 10, 10, 0, 10, 0}),
         {0}},
        // Bytes after the residuals are ignored.
        {"trailing_bytes",
         2,
         cat(cat(cat(cat(kTable, kModes), kIndex), kResiduals), bytes_of({1, 2, 3})),
         bytes_of({7, 8, 9, 7, 8, 9}),
         {0}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto dec = decode_image(cc_stream(t.w, 1, t.payload));
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, t.want);
        EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).modes, t.modes);
    }
}

TEST(ColorCacheP14Reader, Errors) {
    const Bytes head = cat(kTable, kModes);
    const struct {
        Bytes stream;
        std::string error;
    } cases[] = {
        {Bytes{'V', 'R', 'W', 0, 0x97, 0, 1, 0}, "ColorCacheP14: data too short"},
        {cc_stream(0, 1, kTable), "ColorCacheP14: invalid dims 0x1"},
        {cc_stream(2, 1, Bytes(95, 0)), "ColorCacheP14: truncated cache table"},
        {cc_stream(2, 1, kTable), "ColorCacheP14: truncated mode count"},
        {cc_stream(2, 1, cat(kTable, bytes_of({0, 2, 0}))), "ColorCacheP14: truncated row modes"},
        {cc_stream(2, 1, cat(head, bytes_of({2, 0, 0}))), "ColorCacheP14: truncated index_bytes len"},
        {cc_stream(2, 1, cat(head, cat(le32(1), bytes_of({0})))),
         "ColorCacheP14: index_bytes_len 1 < pixel count 2"},
        // A count the picture refuses is refused where it is read: the bytes it counts need not follow.
        {cc_stream(2, 1, cat(head, le32(3))), "ColorCacheP14: index_bytes_len 3 > pixel count 2"},
        {cc_stream(2, 1, cat(head, le32(0))), "ColorCacheP14: index_bytes_len 0 < pixel count 2"},
        {cc_stream(2, 1, cat(cat(head, kIndex), le32(12))),
         "ColorCacheP14: residuals size mismatch: 1 miss pixels need 6 bytes, got 12"},
        {cc_stream(2, 1, cat(head, cat(le32(2), bytes_of({0})))), "ColorCacheP14: truncated index_bytes"},
        {cc_stream(2, 1, cat(head, kIndex)), "ColorCacheP14: truncated residuals len"},
        {cc_stream(2, 1, cat(cat(head, kIndex), cat(le32(6), Bytes(5, 0)))),
         "ColorCacheP14: truncated residuals"},
        {cc_stream(2, 1, cat(cat(head, kIndex), cat(le32(12), Bytes(12, 0)))),
         "ColorCacheP14: residuals size mismatch: 1 miss pixels need 6 bytes, got 12"},
        {cc_stream(2, 1, cat(cat(head, cat(le32(2), bytes_of({0x00, 0xA5}))), kResiduals)),
         "ColorCacheP14: invalid cache index 5 at pixel 1"},
    };
    for (const auto& t : cases) {
        auto dec = decode_image(t.stream);
        ASSERT_FALSE(dec) << t.error;
        EXPECT_EQ(dec.error(), t.error);
    }
    // Index bytes beyond the picture: read no further than F, so a broken checksum after them, or
    // after 64 MiB of them, goes unseen.
    Bytes broken = cc_stream(2, 1, cat(cat(head, le32(1000)), Bytes(1000, 0x9C)));
    broken.back() ^= 1;
    EXPECT_EQ(decode_image(broken).error(), "ColorCacheP14: index_bytes_len 1000 > pixel count 2");
    uint64_t asked = 0;
    const Bytes far =
        test::compact_stream(marker::ColorCacheP14, 2, 1,
                             test::zlib_of_run(cat(head, le32(0xFFFFFFFF)), 0x9C, uint64_t{64} << 20));
    EXPECT_EQ(decode_image(far, kDefaultDecodeLimit, [&] { return ++asked, false; }).error(),
              "ColorCacheP14: index_bytes_len 4294967295 > pixel count 2");
    EXPECT_LE(asked, 1u);
    auto bad = decode_image(test::compact_stream(marker::ColorCacheP14, 2, 1, bytes_of({1, 2, 3})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("ColorCacheP14 zlib: ", 0), 0u) << bad.error();
    auto big = decode_image(cc_stream(60000, 60000, kTable), 1 << 20);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("Image too large: 60000x60000", 0), 0u) << big.error();
}

TEST(ColorCacheGate, HitRatioOfTheFirstPixels) {
    auto image = [](int repeats, int distinct) {
        Bytes px;
        for (int i = 0; i < repeats; ++i) px = cat(px, bytes_of({5, 5, 5}));
        for (int i = 0; i < distinct; ++i) px = cat(px, bytes_of({i, 100, 200}));
        return px;
    };
    // 20 pixels: 4 of one colour give 3 hits (0.15, not above it); 5 give 4 hits.
    EXPECT_FALSE(color_cache_gate(image(4, 16), 20, 1));
    EXPECT_TRUE(color_cache_gate(image(5, 15), 20, 1));
    EXPECT_FALSE(color_cache_gate(bytes_of({5, 5, 5}), 1, 1));  // needs two pixels
    EXPECT_TRUE(color_cache_gate(image(2, 0), 1, 2));
    // Only the first 4096 pixels count: hits after them change nothing.
    Bytes late;
    for (int i = 0; i < 4096; ++i) late = cat(late, bytes_of({i & 255, i >> 8, 7}));
    late = cat(late, Bytes(4096 * 3, 1));
    EXPECT_FALSE(color_cache_gate(late, 128, 64));
}

}  // namespace
}  // namespace qpx

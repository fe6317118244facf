// Raw and delta compact streams: levels, tuning branches and the compact reader.
#include <gtest/gtest.h>

#include "delta.h"
#include "entropy.h"
#include "rle.h"
#include "qpx/codec.h"
#include "registry.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::compact_stream;

constexpr TuningValues kDefault{};

// A compact stream opens with nine bytes: four of magic, the marker at offset 4, then width and
// height in 16 bits each. The stream must be at least that long, or the range starts past its end.
Bytes payload_of(const EncodeResult& r) { return Bytes(r.data.begin() + 9, r.data.end()); }

TEST(EncRaw, LevelFromRawLv) {
    const test::TestImage img = test::make_photo_like(64, 48, 1);
    // 0, 10 and 255 lie outside zlib's levels 1 to 9 and must come out as level 6; 9 and 1 are the
    // ends of the range and are used as given.
    for (uint8_t lv : {0, 10, 255, 9, 1}) {
        TuningValues t;
        t.raw_lv = lv;
        auto r = enc_raw(img.pixels, img.width, img.height, t);
        ASSERT_TRUE(r);
        const int level = (lv >= 1 && lv <= 9) ? lv : 6;
        EXPECT_EQ(payload_of(*r), zlib_compress(img.pixels, level).value()) << int(lv);
        EXPECT_EQ(r->data[4], marker::Raw);
        EXPECT_TRUE(std::holds_alternative<method::RawZlib>(r->method));
        EXPECT_EQ(r->original_size, img.pixels.size());
        EXPECT_EQ(r->compressed_size, r->data.size());
    }
}

TEST(EncRaw, RefusesSidesTheHeaderCannotHold) {
    // 210000 bytes are the right size for both 70000 x 1 and 1 x 70000, so the refusal comes from
    // the side, which passes the 16-bit limit of 65535, and not from a buffer of the wrong length.
    const Bytes px(70000 * 3, 1);
    EXPECT_FALSE(enc_raw(px, 70000, 1, kDefault));
    EXPECT_FALSE(encode_delta_zlib(px, 1, 70000, kDefault));
}

TEST(DeltaFilter, FirstPixelOfARowAgainstTheRowAbove) {
    // 2 x 2: row 1's first pixel is stored against row 0's first pixel.
    const Bytes px = bytes_of({10, 20, 30, 11, 22, 33, 15, 25, 35, 17, 27, 37});
    // The second pixel of row 0 becomes 11-10, 22-20, 33-30 = 1, 2, 3. Row 1 starts with 15-10,
    // 25-20, 35-30 = 5, 5, 5 and then goes back to the left neighbour: 17-15 = 2.
    EXPECT_EQ(delta_filter(px, 2), bytes_of({10, 20, 30, 1, 2, 3, 5, 5, 5, 2, 2, 2}));
    EXPECT_EQ(delta_filter(bytes_of({1, 2, 3}), 1), bytes_of({1, 2, 3}));
}

TEST(DeltaZlib, TieKeepsTheDelta) {
    const Bytes zeros(48 * 48 * 3, 0);  // delta and raw payloads are identical
    auto r = encode_delta_zlib(zeros, 48, 48, kDefault);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[4], marker::Delta);
    EXPECT_TRUE(std::holds_alternative<method::DeltaZlib>(r->method));
}

TEST(DeltaZlib, TuningBranchesAboveThreeMiB) {
    // 1024 x 1366 x 3 is 4196352 bytes and 1024 x 683 x 3 is 2098176, one on each side of the 3
    // MiB (3145728 byte) limit above which the other tuning branches start to act.
    const test::TestImage big = test::make_photo_like(1024, 1366, 2);  // 4 MiB
    const test::TestImage two = test::make_photo_like(1024, 683, 2);   // 2 MiB
    TuningValues rans;
    rans.use_rans = 1;
    auto r4 = encode_delta_zlib(big.pixels, big.width, big.height, rans);
    ASSERT_TRUE(r4);
    // Byte 9 is the first payload byte, and its tag tells an rANS or run-length payload from a
    // zlib one.
    EXPECT_TRUE(is_rle_rans_tag(r4->data[9]));
    auto r2 = encode_delta_zlib(two.pixels, two.width, two.height, rans);
    ASSERT_TRUE(r2);
    EXPECT_FALSE(is_rle_rans_tag(r2->data[9]));

    // Custom strategy with both levels 0: coded as a 3 MiB image would be.
    TuningValues none{1, 0, 0, 0};
    auto same = encode_delta_zlib(big.pixels, big.width, big.height, none);
    const Bytes d = compress_auto(delta_filter(big.pixels, big.width));
    const Bytes raw = compress_auto(big.pixels);
    ASSERT_TRUE(same);
    EXPECT_EQ(payload_of(*same), raw.size() < d.size() ? raw : d);

    // Custom strategy with the raw level alone: a raw stream reported as RawZlib.
    auto raw_only = encode_delta_zlib(big.pixels, big.width, big.height, TuningValues{1, 0, 5, 0});
    ASSERT_TRUE(raw_only);
    EXPECT_EQ(raw_only->data[4], marker::Raw);
    EXPECT_TRUE(std::holds_alternative<method::RawZlib>(raw_only->method));
    EXPECT_EQ(payload_of(*raw_only), zlib_compress(big.pixels, 5).value());

    // Custom strategy with the delta level alone: a delta stream at that level.
    auto delta_only = encode_delta_zlib(big.pixels, big.width, big.height, TuningValues{1, 2, 0, 0});
    ASSERT_TRUE(delta_only);
    EXPECT_EQ(delta_only->data[4], marker::Delta);
    EXPECT_EQ(payload_of(*delta_only), zlib_compress(delta_filter(big.pixels, big.width), 2).value());

    // Every branch reads back.
    for (const auto* r : {&*r4, &*same, &*raw_only, &*delta_only})
        EXPECT_EQ(decode_image(r->data)->pixels, big.pixels);
}

TEST(DeltaZlib, TuningInEffect) {
    constexpr uint64_t kThreeMiB = 3 << 20;
    // The four values are, in order, the custom-strategy switch, the delta level, the raw level
    // and the rANS switch. Switches come out as 0 or 1, so a given 2 or 5 reads as 1, and a delta
    // level that does not act comes out as 3. Exactly 3145728 bytes still ignores the rANS switch;
    // one byte more obeys it.
    const struct {
        uint64_t size;
        TuningValues given, in_effect;
    } cases[] = {
        // Up to 3 MiB only the raw stream's level acts.
        {kThreeMiB, {1, 4, 2, 1}, {0, 3, 2, 0}},
        {100, {0, 9, 0, 5}, {0, 3, 0, 0}},
        // Above: the rANS switch; the delta level only under the custom strategy.
        {kThreeMiB + 1, {0, 9, 7, 5}, {0, 3, 7, 1}},
        {kThreeMiB + 1, {2, 0, 7, 0}, {1, 0, 7, 0}},
        {kThreeMiB + 1, {1, 4, 2, 1}, {1, 4, 2, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(tuning_in_effect(c.size, c.given), c.in_effect) << c.size;
}

TEST(PickDeltaOrRaw, Rules) {
    EXPECT_EQ(pick_delta_or_raw(std::nullopt, std::nullopt, 1, 1, 3).error(), "All compression paths failed");
    // The delta payload comes first, then the raw one. Two raw bytes beat three delta bytes, so
    // the marker is Raw, yet the method still says DeltaZlib: the marker, not the method, tells
    // how to read the stream.
    auto raw = pick_delta_or_raw(bytes_of({1, 2, 3}), bytes_of({1, 2}), 1, 1, 3);
    EXPECT_EQ(raw->data[4], marker::Raw);
    EXPECT_TRUE(std::holds_alternative<method::DeltaZlib>(raw->method));
    EXPECT_EQ(pick_delta_or_raw(bytes_of({1, 2}), bytes_of({1, 2}), 1, 1, 3)->data[4], marker::Delta);
    EXPECT_EQ(pick_delta_or_raw(std::nullopt, bytes_of({1}), 1, 1, 3)->data[4], marker::Raw);
}

TEST(DecodeCompact, Readings) {
    // Colour differences are signed, added to the first channel and held to 0..255: with 250 in
    // that channel, 10 gives 260, cut to 255, and 0x80 is -128 and gives 122. A cut delta payload
    // ends in zeros, not in a repeat of the last pixel: 11 + 5 = 16, then 0, 0.
    const struct {
        const char* name;
        Bytes stream;
        Bytes pixels;
    } cases[] = {
        {"1x1 delta holds the pixel", compact_stream(0x81, 1, 1, test::zlib_of(bytes_of({9, 8, 7}))), bytes_of({9, 8, 7})},
        {"2x2 delta", compact_stream(0x81, 2, 2, test::zlib_of(bytes_of({10, 20, 30, 1, 2, 3, 5, 5, 5, 2, 2, 2}))),
         bytes_of({10, 20, 30, 11, 22, 33, 15, 25, 35, 17, 27, 37})},
        {"delta payload cut inside a pixel", compact_stream(0x81, 3, 1, test::zlib_of(bytes_of({10, 20, 30, 1, 2, 3, 5}))),
         bytes_of({10, 20, 30, 11, 22, 33, 16, 0, 0})},
        {"delta payload cut inside the second row",
         compact_stream(0x81, 2, 2, test::zlib_of(bytes_of({10, 20, 30, 1, 2, 3, 5, 5, 5, 2}))),
         bytes_of({10, 20, 30, 11, 22, 33, 15, 25, 35, 17, 0, 0})},
        {"short raw payload leaves a black tail", compact_stream(0x80, 2, 1, test::zlib_of(bytes_of({1, 2, 3, 4}))),
         bytes_of({1, 2, 3, 4, 0, 0})},
        {"long payload is cut", compact_stream(0x80, 1, 1, test::zlib_of(bytes_of({1, 2, 3, 4, 5}))), bytes_of({1, 2, 3})},
        {"colour differences", compact_stream(0x82, 2, 1, test::zlib_of(bytes_of({0, 0xFF, 1, 250, 10, 0x80}))),
         bytes_of({0, 0, 1, 250, 255, 122})},
        {"run-length payload", compact_stream(0x81, 4, 1, encode_rle(Bytes(12, 1))),
         bytes_of({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})},
        {"grey marker", compact_stream(0x83, 1, 2, test::zlib_of(bytes_of({1}))), Bytes(6, 128)},
        {"line marker read as this layout", compact_stream(0x86, 1, 1, test::zlib_of(bytes_of({1}))), Bytes(3, 128)},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.stream);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, c.pixels) << c.name;
        // The reader reports RawZlib for every marker in the table, so the method of a decoded
        // image does not tell whether it was stored as delta, colour differences or grey.
        EXPECT_TRUE(std::holds_alternative<method::RawZlib>(r->method)) << c.name;
    }
}

}  // namespace
}  // namespace qpx

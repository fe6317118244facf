// Palette container: index packing, the 32-colour limit, the stream layout and the reader.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "palette.h"
#include "registry.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::container_stream;
using test::zlib_of;

TEST(Palette, IndexBits) {
    const std::pair<uint64_t, unsigned> cases[] = {{0, 1},  {1, 1},  {2, 1},  {3, 2},  {4, 2},   {5, 3},   {8, 3},
                                                   {9, 4},  {16, 4}, {17, 5}, {32, 5}, {33, 6},  {128, 7}, {129, 8}};
    for (const auto& [n, b] : cases) EXPECT_EQ(index_bits(n), b) << n;
}

TEST(Palette, BitPacking) {
    const struct {
        unsigned b;
        Bytes indices;
        Bytes packed;
    } cases[] = {
        // 8 pixels per byte, the first in the lowest bit.
        {1, bytes_of({1, 0, 1, 1, 0, 0, 0, 1, 1}), bytes_of({0x8D, 0x01})},
        // Pixel 2 takes bits 6 and 7 of byte 0 and bit 0 of byte 1.
        {3, bytes_of({5, 2, 7, 1}), bytes_of({0xD5, 0x03})},
        // 31 | 0 << 5 | 17 << 10 | 9 << 15, over three bytes.
        {5, bytes_of({31, 0, 17, 9}), bytes_of({0x1F, 0xC4, 0x04})},
        {7, bytes_of({127, 1}), bytes_of({0xFF, 0x00})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_indices(c.indices, c.b), c.packed) << c.b;
        for (size_t i = 0; i < c.indices.size(); ++i) EXPECT_EQ(unpack_index(c.packed, i, c.b), c.indices[i]) << c.b;
    }
    // Bits past the end read as 0: pixel 2 of a 3-bit buffer cut after byte 0 keeps only its low bits.
    EXPECT_EQ(unpack_index(bytes_of({0xD5}), 2, 3), 3);
    EXPECT_EQ(unpack_index(bytes_of({0xD5}), 3, 3), 0);
}

TEST(Palette, ThirtyTwoColoursAndOneMore) {
    const test::TestImage img = test::make_few_colors(48, 48, 32, 3);
    auto r = encode_palette(img.pixels, 48, 48);
    ASSERT_TRUE(r);
    EXPECT_EQ(load_le32(r->data.data() + 14), 32u);
    const auto& m = std::get<method::Palette>(r->method);
    EXPECT_EQ(m.colors.size(), 32u);
    EXPECT_EQ(m.indices.size(), 48u * 48);
    // 5-bit indices.
    auto packed = zlib_inflate(ByteSpan(r->data).subspan(20 + 3 * 32), 1 << 20);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->data.size(), (48u * 48 * 5 + 7) / 8);
    auto d = decode_image(r->data);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->pixels, img.pixels);
    EXPECT_TRUE(std::holds_alternative<method::RawZlib>(d->method));

    const test::TestImage more = test::make_few_colors(48, 48, 33, 3);
    EXPECT_FALSE(encode_palette(more.pixels, 48, 48));
}

TEST(Palette, StreamLayout) {
    // 3 x 1, two colours in order of first appearance: indices 0, 1, 0.
    const Bytes px = bytes_of({9, 8, 7, 1, 2, 3, 9, 8, 7});
    auto r = encode_palette(px, 3, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, cat(container_stream(flags::Palette, 3, 1, 2, bytes_of({9, 8, 7, 1, 2, 3})),
                           zlib_of(bytes_of({0x02}), 9)));
    EXPECT_EQ(describe_method(r->method), "Palette { colors: [[9, 8, 7], [1, 2, 3]], indices: [0, 1, 0] }");
    // The reader rejects sides above 65536, so the writer never writes them.
    EXPECT_TRUE(encode_palette(Bytes(65536 * 3, 4), 65536, 1));
    EXPECT_FALSE(encode_palette(Bytes(65537 * 3, 4), 65537, 1));
}

// Colour k is (k, k, k).
Bytes grey_table(int n) {
    Bytes b;
    for (int k = 0; k < n; ++k) b.insert(b.end(), {uint8_t(k), uint8_t(k), uint8_t(k)});
    return b;
}

TEST(Palette, Reader) {
    const struct {
        const char* name;
        uint32_t w, h, n;
        Bytes rest;
        Bytes pixels;
    } cases[] = {
        // The first colour's red is 'A': still a palette, not an rANS payload.
        {"red 65", 2, 1, 2, cat(bytes_of({65, 0, 0, 0, 0, 7}), zlib_of(bytes_of({0x02}))), bytes_of({65, 0, 0, 0, 0, 7})},
        // Indices for half the pixels: the rest stays black.
        {"half the indices", 16, 1, 2, cat(bytes_of({1, 1, 1, 2, 2, 2}), zlib_of(bytes_of({0xFF}))),
         cat(Bytes(8 * 3, 2), Bytes(8 * 3, 0))},
        // An index of n or more leaves its pixel black.
        {"index beyond n", 2, 1, 3, cat(bytes_of({1, 1, 1, 2, 2, 2, 3, 3, 3}), zlib_of(bytes_of({0x0E}))),
         bytes_of({3, 3, 3, 0, 0, 0})},
        // 128 colours: 7-bit indices.
        {"128 colours", 2, 1, 128, cat(grey_table(128), zlib_of(bytes_of({0x7F, 0x1F}))), bytes_of({127, 127, 127, 62, 62, 62})},
        {"no colours", 2, 1, 0, zlib_of(bytes_of({0x03})), Bytes(6, 0)},
    };
    for (const auto& c : cases) {
        auto r = decode_image(container_stream(flags::Palette, c.w, c.h, c.n, c.rest));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, c.pixels) << c.name;
    }
}

TEST(Palette, ReaderErrors) {
    const test::DecodeErrorCase cases[] = {
        {"table cut", container_stream(flags::Palette, 2, 2, 4, Bytes(10, 0)), "Palette truncated: 4 colors need 12B, have 10"},
        {"129 colours", container_stream(flags::Palette, 2, 2, 129, cat(Bytes(129 * 3, 0), zlib_of(Bytes(4, 0)))),
         "Palette: 129 colors, at most 128 can be read"},
        {"bad zlib", container_stream(flags::Palette, 2, 2, 1, bytes_of({1, 2, 3, 4, 5})), "Palette zlib: incorrect header check"},
        {"too large", container_stream(flags::Palette, 65536, 65536, 1, cat(Bytes(3, 0), zlib_of(Bytes(1, 0)))),
         "Image too large: 65536x65536 needs 12884901888 bytes, limit 4294967296"},
    };
    test::expect_decode_errors(cases);
}

}  // namespace
}  // namespace qpx

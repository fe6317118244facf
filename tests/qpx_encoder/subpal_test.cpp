// Sub-palette container: the tile gate, tile order and kinds, the round trip and the reader's errors.
#include <gtest/gtest.h>

#include "decode_errors.h"
#include "deflate.h"
#include "palette.h"
#include "qpx/strf.h"
#include "registry.h"
#include "rle.h"
#include "stream_builders.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::zlib_of;

// Strips the fixed header and inflates everything after it, so tests can compare tile records byte
// for byte. On a bad payload it records a test failure and returns empty bytes instead of aborting
// the test.
Bytes tile_stream_of(const EncodeResult& r) {
    auto z = zlib_inflate(ByteSpan(r.data).subspan(kSubpalHeaderSize), uint64_t{1} << 24);
    EXPECT_TRUE(z);
    return z ? z->data : Bytes{};
}

// A w x h image whose pixel (x, y) takes colour f(x, y) as (v, v / 2, 255 - v).
template <class F>
Bytes image_of(uint32_t w, uint32_t h, F f) {
    Bytes px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Values wrap at 256, so callers keep f below that. Distinct values of v give distinct
            // colours because v itself is the first channel.
            const uint8_t v = uint8_t(f(x, y));
            px.insert(px.end(), {v, uint8_t(v / 2), uint8_t(255 - v)});
        }
    return px;
}

TEST(SubPalette, TileOrderFor20x20) {
    // Tile k (16 x 16, 4 x 16, 16 x 4, 4 x 4 in that order) holds colours 10k + 1 and 10k + 2 in a
    // checkerboard, so every tile is a two-colour palette tile.
    auto tile_of = [](uint32_t x, uint32_t y) { return (y / 16) * 2 + x / 16; };
    // Pixel (17, 3) lies in tile 1, so its value is 10 + 1 + 20 % 2 = 11.
    const Bytes px = image_of(20, 20, [&](uint32_t x, uint32_t y) { return 10 * tile_of(x, y) + 1 + (x + y) % 2; });
    auto r = encode_subpal(px, 20, 20);
    ASSERT_TRUE(r);
    // Tile width 16 and height 16 as single bytes, then two little-endian 16-bit counts: 4 palette
    // tiles and 0 raw ones.
    EXPECT_EQ(Bytes(r->data.begin() + 20, r->data.begin() + 26), bytes_of({16, 16, 4, 0, 0, 0}));
    // The length at offset 14 counts only the compressed payload, not the header.
    EXPECT_EQ(load_le32(r->data.data() + 14), r->data.size() - kSubpalHeaderSize);
    Bytes expected;
    const uint32_t sizes[4][2] = {{16, 16}, {4, 16}, {16, 4}, {4, 4}};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t a = uint8_t(10 * k + 1), b = uint8_t(10 * k + 2);
        // A palette record is the type byte 1, the colour count, three bytes per colour, then the
        // packed indices. Tiles start at multiples of 16, so their first pixel has an even x + y
        // and takes colour a, which is index 0.
        expected.insert(expected.end(), {1, 2, a, uint8_t(a / 2), uint8_t(255 - a), b, uint8_t(b / 2), uint8_t(255 - b)});
        Bytes idx;
        for (uint32_t y = 0; y < sizes[k][1]; ++y)
            for (uint32_t x = 0; x < sizes[k][0]; ++x) idx.push_back(uint8_t((x + y) % 2));
        // Edge tiles store only the pixels inside the image: the 4 x 16 tile has 64 one-bit
        // indices, not 256.
        expected = cat(expected, pack_indices(idx, 1));
    }
    EXPECT_EQ(tile_stream_of(*r), expected);
    EXPECT_EQ(describe_method(r->method), "Palette { colors: [], indices: [] }");
    auto d = decode_image(r->data);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->pixels, px);
}

// A raw record is its type byte plus 16 * 16 * 3 = 768 bytes. A palette record is 2 bytes, 3 per
// colour, and 256 indices of 1 or 4 bits, so 16 colours take 2 + 48 + 128 = 178 bytes. A single
// colour goes raw because palette tiles hold 2 to 16.
TEST(SubPalette, TileKinds) {
    const struct {
        const char* name;
        int colours;  // in one 16 x 16 tile, each pixel (i mod colours)
        uint8_t record;
        size_t record_size;
    } cases[] = {
        {"one colour: raw", 1, 0, 1 + 768},
        {"two colours: 1-bit", 2, 1, 2 + 6 + 32},
        {"exactly 16: 4-bit", 16, 1, 2 + 48 + 128},
        {"17: raw", 17, 0, 1 + 768},
        {"40 (the gate's threshold is 0 for one tile): raw", 40, 0, 1 + 768},
    };
    for (const auto& c : cases) {
        // The largest value is 39 * 5 = 195, so no two of the colours coincide through wrapping.
        const Bytes px = image_of(16, 16, [&](uint32_t x, uint32_t y) { return (y * 16 + x) % c.colours * 5; });
        auto r = encode_subpal(px, 16, 16);
        ASSERT_TRUE(r) << c.name;
        const Bytes tiles = tile_stream_of(*r);
        EXPECT_EQ(tiles.size(), c.record_size) << c.name;
        EXPECT_EQ(tiles[0], c.record) << c.name;
        EXPECT_EQ(r->data[22], c.record == 1 ? 1 : 0) << c.name;
        EXPECT_EQ(r->data[24], c.record == 0 ? 1 : 0) << c.name;
        auto d = decode_image(r->data);
        ASSERT_TRUE(d) << c.name << ": " << d.error();
        EXPECT_EQ(d->pixels, px) << c.name;
    }
}

TEST(SubPalette, Gate) {
    // At least floor(2T / 5) tiles of 2 to 16 colours; the others here are noise.
    auto image = [](uint32_t tiles, uint32_t fitting) {
        test::TestImage noise = test::make_noise(16 * tiles, 16, 7);
        // Overwrites the leftmost `fitting` tiles with alternating columns of grey 0 and grey 100,
        // giving each exactly two colours.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16 * fitting; ++x)
                for (int c = 0; c < 3; ++c) noise.pixels[(size_t(y) * 16 * tiles + x) * 3 + c] = uint8_t((x % 2) * 100);
        return noise;
    };
    const struct {
        uint32_t tiles, fitting;
        bool runs;
    } cases[] = {{3, 0, false}, {3, 1, true}, {5, 1, false}, {5, 2, true}, {2, 0, true}, {10, 3, false}, {10, 4, true}};
    // With 5 tiles the threshold is floor(10 / 5) = 2, so one fitting tile is refused and two
    // pass. With 2 tiles it is floor(4 / 5) = 0, so noise alone passes.
    for (const auto& c : cases) {
        const test::TestImage img = image(c.tiles, c.fitting);
        EXPECT_EQ(encode_subpal(img.pixels, img.width, img.height).has_value(), c.runs) << c.tiles << "/" << c.fitting;
    }
}

// None of these sizes is a multiple of 16 on either side, so partial tiles occur on the right and
// bottom edges; 33 x 17 ends in a corner tile of one pixel.
TEST(SubPalette, RoundTripOfTiledImages) {
    for (const auto& img : {test::make_tiled_colors(100, 70, 4, 1), test::make_tiled_colors(33, 17, 12, 2),
                            test::make_tiled_colors(1, 40, 3, 3)}) {
        auto r = encode_subpal(img.pixels, img.width, img.height);
        ASSERT_TRUE(r) << img.name;
        auto d = decode_image(r->data);
        ASSERT_TRUE(d) << img.name << ": " << d.error();
        EXPECT_EQ(d->pixels, img.pixels) << img.name;
        // The reader reports RawZlib even though the encoder's own result describes a Palette.
        EXPECT_TRUE(std::holds_alternative<method::RawZlib>(d->method));
    }
}

// A sub-palette stream around a hand-built tile stream.
Bytes subpal_stream(uint32_t w, uint32_t h, uint16_t palette_tiles, uint16_t raw_tiles, const Bytes& tiles) {
    // The length field always matches the payload here, while the tile counts are written as
    // given, so a case can make them disagree with the records.
    const Bytes z = zlib_of(tiles);
    return cat(write_subpal_header(w, h, palette_tiles, raw_tiles, uint32_t(z.size())), z);
}

TEST(SubPalette, ReaderErrors) {
    const Bytes raw_2x1 = bytes_of({0, 1, 2, 3, 4, 5, 6});
    Bytes tile_size = subpal_stream(2, 1, 0, 1, raw_2x1);
    // Byte 20 is the tile width; the height after it stays 16, hence 8x16 in the message.
    tile_size[20] = 8;
    Bytes cut = subpal_stream(2, 1, 0, 1, raw_2x1);
    // The header still announces the full payload, so the reader needs 3 bytes more than it has.
    cut.resize(cut.size() - 3);
    // The announced length of 3 is correct, so the failure comes from inflating and not from the
    // length check.
    const Bytes bad_zlib = cat(write_subpal_header(2, 1, 0, 1, 3), bytes_of({1, 2, 3}));
    const Bytes ops_form = [&] {
        // A valid raw 4 x 4 tile, but run through the opcode coder before zlib. The reader takes
        // the inflated bytes as tile records directly, so the shortened stream runs out inside
        // tile 0.
        const Bytes z = zlib_of(encode_rle_ops(cat(bytes_of({0}), Bytes(48, 9))));
        return cat(write_subpal_header(4, 4, 0, 1, uint32_t(z.size())), z);
    }();
    // Each stream breaks one rule, with enough bytes elsewhere to reach that check. Three colours
    // need 2-bit indices, lowest bits first, so 0x0C holds 0 and then 3, which is out of range.
    // The 17-colour record has its full 51 palette bytes, so the count is what fails. At 17 x 1,
    // tile 0 uses all 48 pixel bytes and tile 1 finds none. The oversized picture carries just one
    // tiny tile, yet the size limit is what gets reported.
    const test::DecodeErrorCase cases[] = {
        {"payload cut", cut, strf("SubPalette: truncated: need {} bytes, have {}", cut.size() + 3, cut.size())},
        {"tile size", tile_size, "SubPalette: tile size 8x16, expected 16x16"},
        {"record type 2", subpal_stream(2, 1, 0, 1, bytes_of({2, 0, 0, 0, 0, 0, 0})), "SubPalette: tile 0: record type 2"},
        {"one colour", subpal_stream(2, 1, 1, 0, bytes_of({1, 1, 5, 5, 5, 0})), "SubPalette: tile 0: 1 colors"},
        {"17 colours", subpal_stream(2, 1, 1, 0, cat(bytes_of({1, 17}), Bytes(52, 0))), "SubPalette: tile 0: 17 colors"},
        {"index beyond the count", subpal_stream(2, 1, 1, 0, cat(bytes_of({1, 3}), cat(Bytes(9, 1), bytes_of({0x0C})))),
         "SubPalette: tile 0: index 3 not below 3 colors"},
        {"raw tile cut", subpal_stream(2, 1, 0, 1, bytes_of({0, 1, 2, 3, 4})), "SubPalette: tile stream ends in tile 0"},
        {"palette tile cut", subpal_stream(2, 1, 1, 0, bytes_of({1, 2, 5, 5, 5, 6, 6})), "SubPalette: tile stream ends in tile 0"},
        {"second tile missing", subpal_stream(17, 1, 0, 2, cat(bytes_of({0}), Bytes(48, 1))),
         "SubPalette: tile stream ends in tile 1"},
        {"bytes after the last tile", subpal_stream(2, 1, 0, 1, cat(raw_2x1, bytes_of({0, 0}))),
         "SubPalette: 2 bytes after the last tile"},
        {"counts", subpal_stream(2, 1, 1, 0, raw_2x1), "SubPalette: header counts 1 palette and 0 raw tiles, stream holds 0 and 1"},
        {"bad zlib", bad_zlib, "SubPalette: zlib: incorrect header check"},
        {"opcode form", ops_form, "SubPalette: tile stream ends in tile 0"},
        {"too large", subpal_stream(65536, 65536, 0, 1, raw_2x1),
         "Image too large: 65536x65536 needs 12884901888 bytes, limit 4294967296"},
    };
    test::expect_decode_errors(cases);
}

}  // namespace
}  // namespace qpx

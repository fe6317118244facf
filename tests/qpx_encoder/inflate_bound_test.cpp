// No reader inflates past what its picture needs: each payload kind, given a zlib payload that goes on
// for 32 MiB past a 32 x 32 picture (or behind a grid or a count that no writer makes, which is
// refused), decodes the picture (or refuses the stream) having read about as much as the picture takes. The
// work is counted on the decode's stop test, which a decode asks once per 1 MiB of bytes inflated and made: a
// reading to the end of the payload asks it 32 times or more.
#include <gtest/gtest.h>

#include "color_cache.h"
#include "dct.h"
#include "deflate.h"
#include "lz77_rans.h"
#include "p14_builders.h"
#include "stream_builders.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;
using test::compact_stream;
using test::zlib_of_run;

constexpr uint16_t kSide = 32;
constexpr uint64_t kPixelBytes = uint64_t(kSide) * kSide * 3;
constexpr uint64_t kFar = uint64_t{32} << 20;  // what every hostile payload inflates to

// `head`, then zeros (or `value`) for 32 MiB.
Bytes far(const Bytes& head = {}, uint8_t value = 0) { return zlib_of_run(head, value, kFar); }

// The inflated payload of an encoded stream whose zlib stream starts at `at`.
Bytes payload_of(const Bytes& stream, size_t at) {
    return zlib_inflate(ByteSpan(stream).subspan(at), uint64_t{1} << 24).value().data;
}

// A grid header (byte 9, block columns and rows) for SmartDCT and SmartBlocks.
Bytes grid(uint16_t bw, uint16_t bh) {
    Bytes g = bytes_of({0});
    put_be16(g, bw);
    put_be16(g, bh);
    return g;
}

struct Case {
    std::string name;
    Bytes stream;
    std::string outcome;  // "" for a picture, else the error text
    Bytes pixels = {};    // the picture, when given
};

TEST(InflateBound, EveryPayloadKindStopsWithItsPicture) {
    const test::TestImage img = test::make_photo_like(kSide, kSide, 5);
    const Bytes black(kPixelBytes, 0), grey(kPixelBytes, 128);
    const Bytes cache_payload = payload_of(encode_color_cache_p14(img.pixels, kSide, kSide).value().data, 9);
    const Bytes tokens = payload_of(encode_lz77_rans(img.pixels, kSide, kSide).value().data, 9);
    const Bytes soft = test::make_soft_grey(kSide, kSide, 2).pixels;
    const Bytes dct = encode_dct_quality(soft, kSide, kSide, 80, 1.0).value().data;
    const Bytes dct_pixels = decode_image(dct).value().pixels;
    auto filled = [](const Bytes& rgb) {
        Bytes p;
        for (uint64_t i = 0; i < kPixelBytes; i += 3) p = cat(p, rgb);
        return p;
    };
    const Bytes tail = far();
    const uint32_t stripe_at = 22 + 14 + 2;

    const Case cases[] = {
        {"compact raw", compact_stream(0x80, kSide, kSide, far()), "", black},
        {"compact left delta", compact_stream(0x81, kSide, kSide, far()), "", black},
        {"compact grey", compact_stream(0x84, kSide, kSide, far()), "", grey},
        {"container raw rows", test::container_with(0x80, kSide, kSide, far()), "", black},
        {"container of unknown flags", test::container_with(0x90, kSide, kSide, far()), "", grey},
        {"palette", test::container_stream(0x20, kSide, kSide, 2, cat(bytes_of({9, 9, 9, 7, 7, 7}), far())),
         "", filled(bytes_of({9, 9, 9}))},
        {"sub-palette", cat(write_subpal_header(kSide, kSide, 0, 4, uint32_t(tail.size())), tail),
         // four raw tiles of 769 bytes; the bound is the picture and 51 bytes a tile
         "SubPalette: more than 200 bytes after the last tile"},
        {"SmoothGrad", compact_stream(0x89, kSide, kSide, cat(Bytes(1 + 6 * kSide, 0), far())), "", black},
        {"Paeth", compact_stream(0x8A, kSide, kSide, cat(bytes_of({0}), far())),
         "Paeth: size mismatch more than 6144 != 6144"},
        {"PNGFilter", compact_stream(0x8B, kSide, kSide, cat(Bytes(1 + kSide, 0), far())), "", black},
        {"Predict14", test::p14_stream_raw(0x93, kSide, kSide, {}, far()),
         "Predict14: size mismatch more than 6144 != 6144"},
        {"PredGradV7", test::p14_stream_raw(0x94, kSide, kSide, {}, far()),
         "PredGradV7: size mismatch more than 6144 != 6144"},
        {"ColorCacheP14", compact_stream(0x97, kSide, kSide, far(cache_payload)), "", img.pixels},
        {"LZ77+rANS", compact_stream(0x9A, kSide, kSide, far(tokens)), "", img.pixels},
        {"ContextRans", compact_stream(0x9B, kSide, kSide, far()), "", black},
        {"Hybrid corrections",
         test::hybrid_stream(kSide, kSide, compact_stream(0x8F, kSide, kSide, bytes_of({1, 2, 3})),
                             bytes_of({0xFF, 0xFF}), far({}, 128)),
         "", filled(bytes_of({1, 2, 3}))},
        {"SmartDCT", compact_stream(0x8C, kSide, kSide, cat(grid(4, 4), far())), "", grey},
        {"SmartBlocks", compact_stream(0x8D, kSide, kSide, cat(grid(4, 4), far())), "", black},
        // Grids of 65535 x 65535 blocks over an 8 x 8 picture, and index bytes past the pixels: no writer
        // makes them, and they are refused before the payload behind them is inflated.
        {"SmartDCT, a grid far larger", compact_stream(0x8C, 8, 8, cat(grid(65535, 65535), far({}, 0x3F))),
         "SmartDCT: grid 65535x65535 blocks, the picture needs 1x1"},
        {"SmartBlocks, a grid far larger", compact_stream(0x8D, 8, 8, cat(grid(65535, 65535), far({}, 0x3F))),
         "SmartBlocks: grid 65535x65535 blocks, the picture needs 1x1"},
        {"ColorCacheP14, index bytes past the pixels",
         compact_stream(0x97, kSide, kSide,
                        far(cat(Bytes(cache_payload.begin(), cache_payload.begin() + 99),
                                bytes_of({0xFF, 0xFF, 0xFF, 0xFF})),
                            0x80)),
         "ColorCacheP14: index_bytes_len 4294967295 > pixel count 1024"},
        {"striped", test::striped_stream(kSide, kSide, {{stripe_at, uint32_t(tail.size()), 0, kSide}}, tail),
         "StripeDecoder decode: stripe 0 delta size mismatch: expect 3072 got more than 3072"},
        {"DCT", cat(Bytes(dct.begin(), dct.begin() + 11), far(payload_of(dct, 11))), "", dct_pixels},
    };
    for (const Case& c : cases) {
        uint64_t asked = 0;
        auto r = decode_image(c.stream, kDefaultDecodeLimit, [&] { return ++asked, false; });
        const std::string got = r ? "" : r.error();
        EXPECT_EQ(got, c.outcome) << c.name;
        if (r && !c.pixels.empty()) {
            EXPECT_TRUE(r->pixels == c.pixels) << c.name;
        }
        EXPECT_LE(asked, 1u) << c.name;
    }
}

}  // namespace
}  // namespace qpx

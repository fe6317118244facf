// decode_image: error texts of the dispatch, the same outcome whether payloads are inflated whole or in pieces, the container path with its legacy filters, the limit.
#include <gtest/gtest.h>

#include "color_cache.h"
#include "colorspace.h"
#include "decode_errors.h"
#include "decoder.h"
#include "entropy.h"
#include "paeth_predict.h"
#include "pred_grad.h"
#include "predictor14.h"
#include "rle.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::compact_stream;
using test::container_stream;
using test::container_with;
using test::zlib_of;

// Puts the four magic bytes in front, so the first value of rest lands at offset 4, the byte that
// selects a marker or a container version, and the rest follow as the header.
Bytes magic_and(std::initializer_list<int> rest) { return test::cat(bytes_of({'V', 'R', 'W', 0}), bytes_of(rest)); }

// Feeds streams that each break one rule and pins the exact text, so a reworded message or a
// changed order of checks fails here. The same fault reads differently by path: a zlib failure is
// prefixed "Zlib:" in a compact stream and "Decompress:" in a container, while a rANS failure has
// one prefix in both.
TEST(Decode, ErrorTexts) {
    const Bytes good_zlib = zlib_of(Bytes(12, 1));
    // Some rows fix the order of checks. Two compact headers of 9 bytes carry no payload, yet
    // width 0 answers with the dimensions and 1x1 with the truncation, so the sides are judged
    // first. In the RLE row a run of 4 meets the 1 * 1 * 3 = 3 bytes of the picture. Flags 0x90
    // are unknown, but the payload is still inflated and its error is the one reported.
    const test::DecodeErrorCase cases[] = {
        {"7 bytes", Bytes(7, 'V'), "Data too short"},
        {"wrong magic", bytes_of({'V', 'R', 'W', 1, 0x80, 0, 1, 0}), "Invalid magic"},
        {"19-byte stream with byte 4 = 6", test::cat(magic_and({6}), Bytes(14, 0)), "Unknown marker: 0x06"},
        {"compact 8 bytes", magic_and({0x80, 0, 1, 0}), "Truncated header, 8 bytes"},
        {"compact width 0", magic_and({0x80, 0, 0, 0, 1}), "Invalid dimensions: 0x1"},
        {"compact 9 bytes", magic_and({0x80, 0, 1, 0, 1}), "Truncated header, 9 bytes"},
        {"compact bad zlib", compact_stream(0x80, 1, 1, bytes_of({0x78, 0x9C, 0xFF, 0xFF})), "Zlib: invalid block type"},
        {"compact bad rANS", compact_stream(0x81, 1, 1, bytes_of({'A', 0, 0})), "rANS: Compressed data too short"},
        {"compact rANS beyond the image",
         compact_stream(0x80, 1, 1, encode_rle(Bytes(4, 1))), "rANS: RLE length 4 exceeds limit 3"},
        {"container sides", container_stream(0x80, 70000, 1, 0, Bytes{}, 5), "Invalid container dimensions: 70000x1"},
        {"container height 0", container_stream(0x80, 1, 0, 0, Bytes{}), "Invalid container dimensions: 1x0"},
        {"container truncated", container_stream(0x80, 4, 4, 100, Bytes(50, 0)), "Truncated: 100<50"},
        {"container bad zlib", container_with(0x80, 2, 2, bytes_of({1, 2, 3})), "Decompress: incorrect header check"},
        {"unknown flags, bad zlib", container_with(0x90, 2, 2, bytes_of({1, 2, 3})), "Decompress: incorrect header check"},
        {"container bad rANS", container_with(0x80, 2, 2, bytes_of({'A', 1, 2})), "rANS: Compressed data too short"},
        {"P14T", compact_stream(0x91, 1, 1, Bytes(4, 0)), "P14T decoder stub"},
        {"BlockPredict", compact_stream(0xA2, 1, 1, Bytes(4, 0)), "BlockPredict decoder stub"},
        {"GradShort", compact_stream(0xE3, 1, 1, Bytes(6, 0)), "GradShort decoder stub: 15 bytes"},
        {"Tiled", compact_stream(0xFE, 1, 1), "Tiled decoder stub"},
        {"unassigned 0x8E", compact_stream(0x8E, 1, 1), "Unknown marker: 0x8E"},
        {"unassigned 0xFF", compact_stream(0xFF, 1, 1), "Unknown marker: 0xFF"},
        {"unassigned 0x98", compact_stream(0x98, 1, 1), "Unknown marker: 0x98"},
        {"unassigned 0xFD", compact_stream(0xFD, 1, 1), "Unknown marker: 0xFD"},
    };
    test::expect_decode_errors(cases);
}

// What the header alone decides is decode_image's answer before any work, whatever size the stream
// claims and whatever the decode limit: the markers without a reader, and SmartDCT and SmartBlocks
// headers their readers refuse (a grid other than the picture's among them). Other streams, a Hybrid
// stream around a refused one included, are left to the decode.
TEST(Decode, RefusalAtOnceIsTheDecodesAnswerWhateverTheSize) {
    // Builds a compact stream whose payload opens with a zero byte and the block grid as two
    // big-endian 16-bit numbers, width first. Blocks are 8 pixels wide and high, rounded up: a
    // side of 65535 needs 8192 blocks and a side of 9 needs 2. The 64 zeros behind the grid need
    // not fill the picture, because only the header is judged.
    auto grid = [](uint8_t mark, uint16_t w, uint16_t h, uint16_t bw, uint16_t bh) {
        Bytes rest = bytes_of({0});
        put_be16(rest, bw);
        put_be16(rest, bh);
        return compact_stream(mark, w, h, test::cat(rest, zlib_of(Bytes(64, 0))));
    };
    Bytes p14t = container_stream(0, 0xFFFFFFFF, 0xFFFFFFFF, 0, Bytes(8, 0));
    // Byte 4 holds the version in a container. Writing the marker 0x90 over it turns a header with
    // 32-bit sides, larger than a compact header can state, into a P14T stream.
    p14t[4] = 0x90;
    const struct {
        const char* name;
        Bytes stream;
        // Empty means that the header alone settles nothing, not that the stream decodes: the
        // 7-byte row has no refusal at once, and decode_image still fails on it.
        std::optional<std::string> refusal;
    } cases[] = {
        {"P14T", p14t, "P14T decoder stub"},
        {"BlockPredict", compact_stream(0xA0, 65535, 65535, Bytes(12, 0)), "BlockPredict decoder stub"},
        {"GradShort", compact_stream(0xE4, 65535, 65535), "GradShort decoder stub: 9 bytes"},
        {"Tiled", compact_stream(0xFE, 65535, 65535, Bytes(8, 0)), "Tiled decoder stub"},
        {"SmartBlocks grid", grid(0x8D, 65535, 65535, 1, 1),
         "SmartBlocks: grid 1x1 blocks, the picture needs 8192x8192"},
        {"SmartBlocks 13 bytes", compact_stream(0x8D, 65535, 65535, bytes_of({0, 1, 0, 1})),
         "SmartBlocks: data too short"},
        {"SmartDCT grid", grid(0x8C, 65535, 9, 8192, 1),
         "SmartDCT: grid 8192x1 blocks, the picture needs 8192x2"},
        {"SmartDCT no rows", grid(0x8C, 65535, 9, 8192, 0), "SmartDCT: invalid dims 65535x9 blocks 8192x0"},
        {"SmartBlocks of its grid", grid(0x8D, 65535, 65535, 8192, 8192), std::nullopt},
        {"SmartDCT of its grid", grid(0x8C, 9, 16, 2, 2), std::nullopt},
        {"ContextRans", compact_stream(0x9B, 65535, 65535, zlib_of(Bytes(9, 0))), std::nullopt},
        {"Hybrid around a stub", test::hybrid_stream(8, 8, compact_stream(0xFE, 8, 8), bytes_of({0})),
         std::nullopt},
        {"7 bytes", Bytes(7, 'V'), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Error> refusal = refusal_at_once(c.stream);
        // Has to be an ASSERT: the lines below dereference refusal, which holds a value there only
        // because this check passed.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.name;
        // Rows without a refusal stop here, since decoding them would mean real work on pictures
        // of up to 65535 x 65535.
        if (!c.refusal) continue;
        EXPECT_EQ(refusal->text, *c.refusal) << c.name;
        uint64_t asked = 0;
        // A limit of 0 is below the size of every picture that gets here, so receiving the refusal
        // text shows that it is decided ahead of the size limit. The stop test counts its calls
        // and, through the comma, returns false, so it never ends the decode itself.
        EXPECT_EQ(decode_image(c.stream, 0, [&] { return ++asked, false; }).error(), *c.refusal) << c.name;
        EXPECT_EQ(asked, 0u) << c.name;
    }
}

// 65536 is one more than a 16-bit side can hold and is accepted, while ErrorTexts has 70000
// refused. The payload inflates to 3 bytes, yet the picture still gets its full 65536 * 3 bytes.
TEST(Decode, ContainerSideOf65536PassesTheCheck) {
    auto r = decode_image(container_with(0x80, 65536, 1, zlib_of(Bytes(3, 7))));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 65536u);
    EXPECT_EQ(r->pixels.size(), 65536u * 3);
}

TEST(Decode, ContainerVersionsAndUnknownFlags) {
    // Any version below 0x80 is a container; a short payload leaves black pixels.
    auto raw = decode_image(container_stream(0x80, 2, 1, 0, Bytes{}, 0x7F));
    ASSERT_FALSE(raw);  // an empty zlib payload does not inflate
    const Bytes z = zlib_of(bytes_of({1, 2, 3}));
    auto shortp = decode_image(container_stream(0x80, 2, 1, uint32_t(z.size()), z, 0));
    ASSERT_TRUE(shortp) << shortp.error();
    EXPECT_EQ(shortp->pixels, bytes_of({1, 2, 3, 0, 0, 0}));
    // The capture encloses just this decode and is closed before the assertions, so a failing
    // ASSERT cannot leave stderr redirected for later tests.
    testing::internal::CaptureStderr();
    auto grey = decode_image(container_with(0x90, 2, 1, zlib_of(Bytes(6, 1))));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(grey);
    // The payload holds six ones and the picture is 128 throughout: with unknown flags the payload
    // must inflate, but its values are not used.
    EXPECT_EQ(grey->pixels, Bytes(6, 128));
    EXPECT_EQ(err, "[decoder] ⚠ 容器格式未知 flags:0x90\n");
    // An rANS payload needs 'A' as its first byte; 'R' goes to zlib.
    auto rans = decode_image(container_with(0x80, 2, 1, rans_encode(bytes_of({4, 5, 6, 7, 8, 9}))));
    ASSERT_TRUE(rans) << rans.error();
    EXPECT_EQ(rans->pixels, bytes_of({4, 5, 6, 7, 8, 9}));
    // The container picks its decompressor by the first byte, so RLE output fails as zlib here,
    // although a compact stream reads the same kind of payload through the rANS path.
    EXPECT_EQ(decode_image(container_with(0x80, 2, 1, encode_rle(Bytes(6, 1)))).error(), "Decompress: incorrect header check");
}

// Legacy row filters, hand-computed.
TEST(Decode, LegacyFilters) {
    // Rows not worked out below: 0x81 adds the left pixel, but a row's first pixel adds the one
    // above (10 + 5 = 15, then 15 + 2 = 17). 0x82 adds a pixel's first byte to its other two and
    // wraps: 100 + 200 = 300 gives 44. 0x87 takes the median of a = 10, b = 20, c = 5 themselves,
    // so 10 + 1 = 11; a median with a + b - c = 25 in place of c would give 21.
    const struct {
        const char* name;
        uint8_t flags;
        uint32_t w, h;
        // Residuals before zlib. For 0x85 and 0x86 the first row adds the left pixel and the first
        // column the one above, without averaging or gradient: the short 0x85 row gives 1 + 1 = 2
        // in both places. In 0x86 these border sums wrap (250 + 16 = 266 gives 10), whereas the
        // inner pixels are limited to 0..255.
        Bytes payload;
        Bytes pixels;
    } cases[] = {
        {"0x81 left delta", 0x81, 2, 2, bytes_of({10, 20, 30, 1, 1, 1, 5, 5, 5, 2, 2, 2}),
         bytes_of({10, 20, 30, 11, 21, 31, 15, 25, 35, 17, 27, 37})},
        {"0x82 against the first byte", 0x82, 2, 1, bytes_of({100, 5, 200, 1, 2, 3}), bytes_of({100, 105, 44, 1, 3, 4})},
        {"0x83 up", 0x83, 1, 3, bytes_of({1, 2, 3, 1, 1, 1, 250, 0, 0}), bytes_of({1, 2, 3, 2, 3, 4, 252, 3, 4})},
        // Row 1, pixel 1: a = 200 (left), b = 255 (above), c = 0; (a + b) / 2 = 227, + 100 limited to 255.
        {"0x85 average limited", 0x85, 2, 2, bytes_of({0, 0, 0, 255, 255, 255, 200, 200, 200, 100, 0, 0}),
         bytes_of({0, 0, 0, 255, 255, 255, 200, 200, 200, 255, 227, 227})},
        // a = 10, b = 20, c = 5: pa = 15, pb = 5, pc = 20 -> b? no: pa <= pb fails, pb <= pc -> b = 20.
        {"0x84 Paeth", 0x84, 2, 2, bytes_of({5, 5, 5, 15, 15, 15, 5, 5, 5, 1, 1, 1}),
         bytes_of({5, 5, 5, 20, 20, 20, 10, 10, 10, 21, 21, 21})},
        // |b - c| = 15 > |a - c| = 5 -> b = 20.
        {"0x86 gradient", 0x86, 2, 2, bytes_of({5, 5, 5, 15, 15, 15, 5, 5, 5, 1, 1, 1}),
         bytes_of({5, 5, 5, 20, 20, 20, 10, 10, 10, 21, 21, 21})},
        // a = 10, b = 10, c = 250: equal distances -> a + b - c = -230, + 1 limited to 0.
        {"0x86 below zero", 0x86, 2, 2, bytes_of({250, 250, 250, 16, 16, 16, 16, 16, 16, 1, 1, 1}),
         bytes_of({250, 250, 250, 10, 10, 10, 10, 10, 10, 0, 0, 0})},
        {"0x87 median", 0x87, 2, 2, bytes_of({5, 5, 5, 15, 15, 15, 5, 5, 5, 1, 1, 1}),
         bytes_of({5, 5, 5, 20, 20, 20, 10, 10, 10, 11, 11, 11})},
        {"0x85 short payload stops mid-row", 0x85, 2, 2, bytes_of({1, 1, 1, 1, 1, 1, 1}),
         bytes_of({1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        auto r = decode_image(container_with(c.flags, c.w, c.h, zlib_of(c.payload)));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels, c.pixels) << c.name;
    }
}

TEST(Decode, LimitIsCheckedBeforeAllocating) {
    // A 65535 x 65535 compact stream asks for about 12.9 GB.
    EXPECT_EQ(decode_image(compact_stream(0x80, 65535, 65535, zlib_of(Bytes(3, 0)))).error(),
              "Image too large: 65535x65535 needs 12884508675 bytes, limit 4294967296");
    EXPECT_EQ(decode_image(container_with(0x80, 10, 10, zlib_of(Bytes(3, 0))), 299).error(),
              "Image too large: 10x10 needs 300 bytes, limit 299");
    // The limit is inclusive: 10 * 10 * 3 = 300 bytes pass at 300 and fail at 299. The size comes
    // from the header, as the payload is 3 bytes in both calls.
    EXPECT_TRUE(decode_image(container_with(0x80, 10, 10, zlib_of(Bytes(3, 0))), 300));
}

// Readers that inflate residual planes whole (libdeflate) read them row by row in zlib's pieces above an
// allowance: the pixels, or the error text, are the same either way.
TEST(Decode, WholeOrInPiecesSameOutcome) {
    const test::TestImage img = test::make_photo_like(61, 37, 3);
    const ByteSpan px = img.pixels;
    const uint32_t w = img.width, h = img.height;
    std::vector<Bytes> streams;
    for (uint8_t f = 0; f < 4; ++f) streams.push_back(encode_paeth_filter(px, w, h, f).value().data);
    streams.push_back(encode_predict14(px, w, h).value().data);
    streams.push_back(encode_pred_grad_v7(px, w, h).value().data);
    streams.push_back(encode_predict14_subgreen(px, w, h).value().data);
    streams.push_back(encode_color_cache_p14(px, w, h).value().data);
    for (const Bytes& s : streams) {
        // Each intact stream must give back the source pixels first. Otherwise two readings that
        // fail alike would count as agreement below.
        ASSERT_EQ(decode_stream(s, DecodeContext{}).value().pixels, img.pixels) << int(s[4]);
    }
    // Fixed before the list grows, so the loop derives its variants from the eight intact streams
    // only and comes to an end.
    const size_t intact = streams.size();
    for (size_t k = 0; k < intact; ++k) {
        const Bytes s = streams[k];  // a copy: the list grows below
        streams.emplace_back(s.begin(), s.end() - 5);
        Bytes damaged = s;
        // XOR with a nonzero value is certain to change the byte. Whether the result is an error
        // or other pixels does not matter, as long as both readings agree on it.
        damaged[s.size() / 2] ^= 0x33;
        streams.push_back(std::move(damaged));
    }
    // Reduces a result to one comparable string: size, method and a hash of the pixels, or the
    // error text alone. The hash is compared only within this run, so its value need not be the
    // same across platforms.
    auto outcome = [](const Result<DecodedImage>& r) {
        return r ? std::to_string(r->width) + "x" + std::to_string(r->height) + " " + describe_method(r->method) + " " +
                       std::to_string(std::hash<std::string_view>{}(std::string_view(
                           reinterpret_cast<const char*>(r->pixels.data()), r->pixels.size())))
                 : r.error();
    };
    DecodeContext in_pieces;
    // An allowance of 0 sends the planes through zlib's pieces, while the default context used for
    // comparison keeps its own allowance.
    in_pieces.whole_inflate_max = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        // Indices 0 to 7 are the intact streams; after them stream k has its cut copy at 8 + 2k
        // and its damaged copy at 9 + 2k, so a failure at 11 is the damaged copy of stream 1.
        SCOPED_TRACE("stream " + std::to_string(i) + " marker " + std::to_string(streams[i][4]));
        EXPECT_EQ(outcome(decode_stream(streams[i], in_pieces)), outcome(decode_stream(streams[i], DecodeContext{})));
    }
}

}  // namespace
}  // namespace qpx

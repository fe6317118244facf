// PaethPredict stream (0x8A): the filters, the choice between them and the reader of the same layout.
#include <gtest/gtest.h>

#include "paeth_predict.h"
#include "predictive_images.h"
#include "qpx/strf.h"
#include "registry.h"
#include "stream_builders.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::cat;

// int16 residuals as little-endian bytes, then differenced (each byte minus the one before).
Bytes differenced(const std::vector<int>& residuals) {
    Bytes out;
    uint8_t prev = 0;
    for (int r : residuals) {
        const auto v = uint16_t(int16_t(r));
        for (uint8_t b : {uint8_t(v), uint8_t(v >> 8)}) {
            out.push_back(uint8_t(b - prev));
            prev = b;
        }
    }
    return out;
}

Bytes paeth_stream(uint16_t w, uint16_t h, uint8_t filter, const Bytes& payload) {
    return test::compact_stream(marker::PaethPredict, w, h, cat(bytes_of({filter}), test::zlib_of(payload)));
}

// 2 x 2 pixels (10, 20, 30) (15, 25, 35) / (12, 22, 32) (200, 5, 50) and their residuals by filter.
// Outside neighbours are 0: the first pixel's residuals are its values.
const Bytes kPixels = bytes_of({10, 20, 30, 15, 25, 35, 12, 22, 32, 200, 5, 50});

TEST(PaethReader, Filters) {
    const struct {
        uint8_t filter;
        std::vector<int> residuals;
    } cases[] = {
        // Paeth: pixel 1 takes a, pixel 2 takes b (p = b); pixel 3: a = (12, 22, 32), b = (15, 25, 35),
        // c = (10, 20, 30), p = (17, 27, 37) is nearest b.
        {0, {10, 20, 30, 5, 5, 5, 2, 2, 2, 185, -20, 15}},
        // a + b - c = (17, 27, 37).
        {1, {10, 20, 30, 5, 5, 5, 2, 2, 2, 183, -22, 13}},
        // (a + b) >> 1: pixels 1 and 2 (5, 10, 15), pixel 3 (13, 23, 33).
        {2, {10, 20, 30, 10, 15, 20, 7, 12, 17, 187, -18, 17}},
        // a: pixel 2 has no left neighbour and is stored as it is.
        {3, {10, 20, 30, 5, 5, 5, 12, 22, 32, 188, -17, 18}},
    };
    for (const auto& t : cases) {
        const Bytes stream = paeth_stream(2, 2, t.filter, differenced(t.residuals));
        auto dec = decode_image(stream);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, kPixels) << int(t.filter);
        EXPECT_EQ(describe_method(dec->method), "PaethPredict { sz: " + std::to_string(stream.size()) + " }");
    }
    // Values are limited to 0..255 after adding the residual.
    auto dec = decode_image(paeth_stream(2, 2, 3, differenced({300, -5, 0, 10, 10, 10, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(dec);
    EXPECT_EQ(Bytes(dec->pixels.begin(), dec->pixels.begin() + 6), bytes_of({255, 0, 0, 255, 10, 10}));
}

TEST(PaethReader, Errors) {
    const struct {
        Bytes stream;
        std::string error;
    } cases[] = {
        {test::compact_stream(marker::PaethPredict, 2, 2, bytes_of({0})), "Paeth: data too short"},
        {paeth_stream(0, 2, 0, Bytes(0)), "Invalid paeth dimensions"},
        {paeth_stream(2, 0, 0, Bytes(0)), "Invalid paeth dimensions"},
        {paeth_stream(2, 2, 4, Bytes(24, 0)), "Paeth: invalid filter 4"},
        {paeth_stream(2, 2, 0, Bytes(23, 0)), "Paeth: size mismatch 23 != 24"},
        {paeth_stream(2, 2, 0, Bytes(25, 0)), "Paeth: size mismatch more than 24 != 24"},
    };
    for (const auto& t : cases) {
        auto dec = decode_image(t.stream);
        ASSERT_FALSE(dec) << t.error;
        EXPECT_EQ(dec.error(), t.error);
    }
    auto bad = decode_image(test::compact_stream(marker::PaethPredict, 2, 2, bytes_of({0, 1, 2, 3})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("Paeth zlib: ", 0), 0u) << bad.error();
    auto big = decode_image(paeth_stream(40000, 40000, 0, Bytes(0)), 1 << 20);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("Image too large: 40000x40000", 0), 0u) << big.error();
}

TEST(Paeth, StreamAndStatistics) {
    const test::TestImage img = test::make_vertical_texture(24, 16, 1, 2);
    testing::internal::CaptureStderr();
    auto r = encode_paeth(img.pixels, img.width, img.height);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    const uint8_t filter = r->data[9];
    ASSERT_LE(filter, 3);
    EXPECT_EQ(r->data.size(), r->compressed_size);
    EXPECT_EQ(describe_method(r->method), "PaethPredict { sz: " + std::to_string(r->data.size()) + " }");
    EXPECT_EQ(log, strf("[PaethPredict] 24x16 best_filter={} total={}B raw=1152B ratio={:.1f}x\n", filter,
                        r->data.size(), 1152.0 / double(r->data.size())));
    // The first pixel's residuals are its values, low byte first.
    const Bytes res = zlib_inflate(ByteSpan(r->data).subspan(10), 1 << 20).value().data;
    ASSERT_EQ(res.size(), 24u * 16 * 6);
    EXPECT_EQ(Bytes(res.begin(), res.begin() + 6), differenced({img.pixels[0], img.pixels[1], img.pixels[2]}));
    auto dec = decode_image(r->data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, img.pixels);
}

TEST(Paeth, EqualFiltersKeepTheFirst) {
    // All black: every filter predicts 0, so all four payloads are alike and filter 0 stays.
    auto r = encode_paeth(Bytes(16 * 16 * 3, 0), 16, 16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[9], 0);
}

TEST(Paeth, NoStream) {
    const test::TestImage noise = test::make_noise(8, 8, 3);
    EXPECT_FALSE(encode_paeth(noise.pixels, 8, 8));         // the payload does not pay
    EXPECT_FALSE(encode_paeth(Bytes(5 * 3, 0), 5, 1));      // needs two rows
    EXPECT_FALSE(encode_paeth(Bytes(5 * 3, 0), 1, 5));      // and two columns
    EXPECT_FALSE(encode_paeth(Bytes(70000 * 2 * 3, 0), 70000, 2));
}

}  // namespace
}  // namespace qpx

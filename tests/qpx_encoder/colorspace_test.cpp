// Colour-transformed Predict14 streams: subgreen (0x95) and YCoCg (0x96, read only).
#include <gtest/gtest.h>

#include "colorspace.h"
#include "p14_builders.h"
#include "predictor14.h"
#include "registry.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::p14_stream;

// The stored (transformed) pixels of a stream: the Predict14 reading without the inverse transform.
Bytes stored_pixels(Bytes stream) {
    stream[4] = marker::Predict14;
    return decode_image(stream).value().pixels;
}

TEST(SubGreen, StoresGreenAndTheDifferences) {
    const Bytes px = bytes_of({200, 100, 50, 7, 7, 7, 255, 128, 0, 0, 128, 255});
    auto enc = encode_predict14_subgreen(px, 2, 2);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->data[4], marker::Predict14SubGreen);
    EXPECT_EQ(enc->original_size, px.size());
    EXPECT_EQ(std::get<method::Predict14Tans>(enc->method).rows, 2u);
    // (200, 100, 50) -> (100, 228, 78); grey -> (G, 128, 128); differences of 127 and -128 still fit.
    EXPECT_EQ(stored_pixels(enc->data), bytes_of({100, 228, 78, 7, 128, 128, 128, 255, 0, 128, 0, 255}));
    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, px);
}

TEST(SubGreen, NoStreamWhenADifferenceDoesNotFit) {
    // R - G = -200 and B - G = 128 cannot be stored; the encode entry goes on with other coders.
    EXPECT_FALSE(encode_predict14_subgreen(bytes_of({0, 200, 0}), 1, 1));
    EXPECT_FALSE(encode_predict14_subgreen(bytes_of({9, 9, 9, 5, 0, 128}), 2, 1));
    EXPECT_FALSE(encode_predict14_subgreen(Bytes(70000 * 3, 1), 1, 70000));
}

TEST(ColourReaders, InverseTransforms) {
    const struct {
        uint8_t mark;
        std::vector<int> stored;
        Bytes want;
    } cases[] = {
        // Subgreen: G = t0, R = clamp(G + t1 - 128), B = clamp(G + t2 - 128).
        {0x95, {0, 255, 128}, bytes_of({127, 0, 0})},
        {0x95, {250, 255, 0}, bytes_of({255, 250, 122})},
        // YCoCg: t = Y - ((Cg - 128) >> 1), b = t - ((Co - 128) >> 1), R = Co - 128 + b, G = t + Cg - 128.
        {0x96, {100, 128, 128}, bytes_of({100, 100, 100})},
        {0x96, {0, 255, 0}, bytes_of({128, 0, 1})},
        {0x96, {200, 0, 255}, bytes_of({73, 255, 201})},  // t = 137, b = 201: R = -128 + 201, G limited
    };
    for (const auto& t : cases) {
        // A 1 x 1 row-0 pixel under mode 0 is its residuals.
        auto dec = decode_image(p14_stream(t.mark, 1, 1, {0}, t.stored));
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, t.want);
        EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).modes, Bytes{0});
    }
}

TEST(ColourReaders, ErrorsAreThoseOfThePredict14Reader) {
    for (uint8_t mark : {0x95, 0x96}) {
        auto short_stream = decode_image(test::compact_stream(mark, 1, 1, bytes_of({0})));
        ASSERT_FALSE(short_stream);
        EXPECT_EQ(short_stream.error(), "Predict14: data too short");
        auto mismatch = decode_image(p14_stream(mark, 1, 1, {0}, {1}));
        ASSERT_FALSE(mismatch);
        EXPECT_EQ(mismatch.error(), "Predict14: size mismatch 2 != 6");
    }
}

}  // namespace
}  // namespace qpx

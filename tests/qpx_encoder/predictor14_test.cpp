// The predictor set, the per-row choice and the Predict14 stream (0x93).
#include <gtest/gtest.h>

#include "p14_builders.h"
#include "predictor14.h"
#include "registry.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::p14_stream;

TEST(Predict14, AllModesOnOneNeighbourhood) {
    // Per channel (a, b, c): R (10, 200, 190), G (200, 10, 250), B (100, 60, 80). The Paeth modes
    // take a in R, b in G and c in B.
    const Channels a{10, 200, 100}, b{200, 10, 60}, c{190, 250, 80};
    const struct {
        uint8_t mode;
        Channels want;
    } cases[] = {
        {0, {10, 200, 100}},   // a
        {1, {200, 10, 60}},    // b
        {2, {20, 0, 80}},      // clamp(a + b - c): G is -40
        {3, {105, 105, 80}},   // (a + b) >> 1
        {4, {10, 10, 80}},     // Paeth(a, b, c)
        {5, {190, 250, 80}},   // c
        {6, {57, 152, 90}},    // (3a + b) >> 2
        {7, {152, 57, 70}},    // (a + 3b) >> 2
        {8, {33, 176, 95}},    // (7a + b) >> 3
        {9, {176, 33, 65}},    // (a + 7b) >> 3
        {10, {81, 128, 85}},   // (5a + 3b) >> 3
        {11, {128, 81, 75}},   // (3a + 5b) >> 3
        {12, {115, 85, 120}},  // clamp((2a + 2b - c) >> 1)
        {13, {95, 125, 100}},  // Paeth(a, b, c >> 1): the halved c in R and G, a in B
        {14, {10, 200, 100}},  // any other mode: a
        {200, {10, 200, 100}},
        {255, {10, 200, 100}},
    };
    for (const auto& t : cases) EXPECT_EQ(predict14(t.mode, a, b, c), t.want) << int(t.mode);
}

TEST(Predict14, EdgeValues) {
    // Mode 12's negative sum floors and clamps to 0 (-255 >> 1 = -128; -1 >> 1 = -1).
    EXPECT_EQ(predict14(12, {0, 0, 0}, {0, 0, 0}, {255, 1, 0}), (Channels{0, 0, 0}));
    // a = 10, b = c = 200: mode 13 picks c >> 1 = 100; modes 4 and 2 give a.
    const Channels a{10, 10, 10}, bc{200, 200, 200};
    EXPECT_EQ(predict14(13, a, bc, bc), (Channels{100, 100, 100}));
    EXPECT_EQ(predict14(4, a, bc, bc), a);
    EXPECT_EQ(predict14(2, a, bc, bc), a);
}

struct RowCase {
    const char* name;
    uint32_t w, h;
    std::vector<int> px;
    std::vector<uint8_t> modes;
    std::vector<int> last_row_residuals;
};

TEST(Predict14Residuals, RowChoice) {
    const RowCase cases[] = {
        // H = 42, V = 108: the vertical list 1, 4, 2, ...; modes 4 and 2 cost 42 < 45, 4 listed first.
        {"worked_row", 3, 1, {10, 10, 10, 12, 12, 12, 14, 14, 14}, {4}, {10, 10, 10, 2, 2, 2, 2, 2, 2}},
        // Width 1: every mode predicts 0 on row 0. Sum 30 (H = V = 30) takes the calm list, mode 0;
        // sum 60 the busy list, mode 4.
        {"one_pixel_calm", 1, 1, {10, 10, 10}, {0}, {10, 10, 10}},
        {"one_pixel_busy", 1, 1, {20, 20, 20}, {4}, {20, 20, 20}},
        // H / V exactly 2.0 (H = 20, V = 10): not the horizontal list. Calm list: mode 1 costs 10.
        {"ratio_2", 2, 1, {10, 0, 0, 0, 0, 0}, {1}, {10, 0, 0, 0, 0, 0}},
        // H / V exactly 0.5 (H = 10, V = 20): not the vertical list. Calm list: mode 0 costs 10.
        {"ratio_half", 2, 1, {10, 0, 0, 10, 0, 0}, {0}, {10, 0, 0, 0, 0, 0}},
        // Row 1 against anchor (7, 13, 33): the first three cost 30, 32, 30 = 15 x W, so all six
        // compete and mode 6 wins with 29.
        {"good_enough_is_strict", 2, 2, {7, 13, 33, 0, 0, 0, 7, 19, 35, 26, 18, 33}, {5, 6},
         {0, 6, 2, 19, 1, -1}},
        // Row 1 against anchor (46, 30, 59): mode 3 costs 29 < 30 and is kept although mode 6 costs 28.
        {"first_three_below_limit", 2, 2, {46, 30, 59, 0, 0, 0, 48, 26, 50, 58, 29, 52}, {5, 3},
         {2, -4, -9, 11, 1, -2}},
        // Row 1 repeats row 0, a ramp from black: the pixel above would predict it exactly, but b and
        // c are the row's anchor, the first pixel above (0, 0, 0). Busy list, mode 4 (a) costs 600.
        {"above_is_the_anchor", 3, 2, {0, 0, 0, 100, 100, 100, 200, 200, 200, 0, 0, 0, 100, 100, 100, 200, 200, 200},
         {4, 4}, {0, 0, 0, 100, 100, 100, 100, 100, 100}},
        // A row equal to its anchor: H = V = 0, the calm list, mode 0 at cost 0.
        {"row_equals_anchor", 2, 2, {9, 8, 7, 1, 2, 3, 9, 8, 7, 9, 8, 7}, {3, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Bytes px;
        for (int v : t.px) px.push_back(uint8_t(v));
        const PredictedRows r = predict14_residuals(px, t.w, t.h);
        EXPECT_EQ(r.modes, t.modes);
        ASSERT_EQ(r.residuals.size(), size_t(t.w) * t.h * 3);
        const std::vector<int> last(r.residuals.end() - std::ptrdiff_t(t.w * 3), r.residuals.end());
        EXPECT_EQ(last, t.last_row_residuals);
    }
}

TEST(Predict14Stream, Layout) {
    const test::TestImage img = test::make_photo_like(13, 7, 3);
    auto enc = encode_predict14(img.pixels, img.width, img.height);
    ASSERT_TRUE(enc) << enc.error();
    const PredictedRows rows = predict14_residuals(img.pixels, img.width, img.height);
    Bytes le;
    for (int16_t v : rows.residuals) put_le16(le, uint16_t(v));
    const Bytes want = test::cat(test::compact_stream(marker::Predict14, 13, 7, test::cat(bytes_of({0, 7}), rows.modes)),
                                 zlib_compress(le, 9).value());
    EXPECT_EQ(enc->data, want);
    EXPECT_EQ(enc->compressed_size, want.size());
    EXPECT_EQ(enc->original_size, img.pixels.size());
    const auto* m = std::get_if<method::Predict14Tans>(&enc->method);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rows, 7u);
    EXPECT_EQ(m->modes, rows.modes);

    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec) << dec.error();
    EXPECT_EQ(dec->pixels, img.pixels);
    EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).modes, rows.modes);
}

TEST(Predict14Stream, OneByOne) {
    // Every candidate predicts 0 on row 0: the residuals are the pixel; 12 bytes, then the zlib stream.
    auto enc = encode_predict14(bytes_of({30, 20, 10}), 1, 1);
    ASSERT_TRUE(enc);
    EXPECT_EQ(Bytes(enc->data.begin(), enc->data.begin() + 12),
              test::compact_stream(marker::Predict14, 1, 1, bytes_of({0, 1, 4})));
    EXPECT_EQ(Bytes(enc->data.begin() + 12, enc->data.end()), zlib_compress(bytes_of({30, 0, 20, 0, 10, 0}), 9).value());
}

TEST(Predict14Stream, RefusesWhatTheHeaderCannotHold) {
    EXPECT_FALSE(encode_predict14(Bytes(70000 * 3, 1), 70000, 1));
    EXPECT_FALSE(encode_predict14(Bytes(12, 1), 2, 1));  // 12 bytes are not a 2 x 1 image
}

TEST(Predict14Reader, Readings) {
    struct Case {
        const char* name;
        Bytes stream;
        Bytes pixels;
        std::vector<uint8_t> modes;
    };
    const Case cases[] = {
        // Row 1 under mode 1 predicts the first pixel of row 0 for every pixel, not the pixel above.
        {"above_is_the_anchor", p14_stream(0x93, 2, 2, {0, 1}, {5, 6, 7, 95, 94, 93, 0, 0, 0, 0, 0, 0}),
         bytes_of({5, 6, 7, 100, 100, 100, 5, 6, 7, 5, 6, 7}), {0, 1}},
        // Mode bytes of 14 and above read as mode 0 (left).
        {"mode_14_is_left", p14_stream(0x93, 2, 1, {14}, {5, 6, 7, 1, 1, 1}), bytes_of({5, 6, 7, 6, 7, 8}), {14}},
        // Fewer modes than rows: the rest use mode 0; more: the extra bytes are ignored.
        {"fewer_modes", p14_stream(0x93, 1, 2, {}, {5, 6, 7, 1, 1, 1}), bytes_of({5, 6, 7, 6, 7, 8}), {}},
        {"more_modes", p14_stream(0x93, 1, 1, {0, 1, 2}, {5, 6, 7}), bytes_of({5, 6, 7}), {0, 1, 2}},
        // The sum wraps to 16 bits before the clamp: 10 + 32767 is negative and gives 0; -300 gives 0.
        {"wrapping_sum", p14_stream(0x93, 2, 1, {0}, {10, 10, 300, 32767, -300, 0}), bytes_of({10, 10, 255, 0, 0, 255}),
         {0}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto dec = decode_image(t.stream);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->pixels, t.pixels);
        EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).modes, t.modes);
        EXPECT_EQ(std::get<method::Predict14Tans>(dec->method).rows, dec->height);
    }
}

TEST(Predict14Reader, Errors) {
    struct Case {
        Bytes stream;
        std::string error;
    };
    const Case cases[] = {
        {test::compact_stream(0x93, 1, 1, bytes_of({0})), "Predict14: data too short"},
        {p14_stream(0x93, 0, 5, {}, {}), "Predict14: invalid dims 0x5"},
        {p14_stream(0x93, 3, 0, {}, {}), "Predict14: invalid dims 3x0"},
        {test::compact_stream(0x93, 1, 3, bytes_of({0, 3, 0, 0})), "Predict14: truncated row modes"},
        {p14_stream(0x93, 1, 1, {0}, {1, 2}), "Predict14: size mismatch 4 != 6"},
        {p14_stream(0x93, 1, 1, {0}, {1, 2, 3, 4}), "Predict14: size mismatch more than 6 != 6"},
        {test::p14_stream_raw(0x93, 1, 1, {0}, test::zlib_of(Bytes(7, 0))), "Predict14: size mismatch more than 6 != 6"},
    };
    for (const auto& t : cases) {
        auto dec = decode_image(t.stream);
        ASSERT_FALSE(dec) << t.error;
        EXPECT_EQ(dec.error(), t.error);
    }
    auto bad_zlib = decode_image(test::p14_stream_raw(0x93, 1, 1, {0}, bytes_of({1, 2, 3, 4})));
    ASSERT_FALSE(bad_zlib);
    EXPECT_EQ(bad_zlib.error().rfind("Predict14 zlib: ", 0), 0u) << bad_zlib.error();
    // The decode limit is checked before anything is inflated.
    auto big = decode_image(p14_stream(0x93, 40000, 40000, {}, {}), 1 << 20);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("Image too large: 40000x40000", 0), 0u) << big.error();
}

}  // namespace
}  // namespace qpx

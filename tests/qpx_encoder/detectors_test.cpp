// Solid, RepeatRow and LinearGrad2D: detector decisions per preset, the period search, the ramp
// arithmetic, the stream layouts and the readers' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "decode_errors.h"
#include "detectors.h"
#include "registry.h"
#include "stream_builders.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::bytes_of;
using test::compact_stream;
using test::TestImage;

const EncodePreset kAllPresets[] = {EncodePreset::lossless_only(), EncodePreset::turbo(), EncodePreset::fast(),
                                    EncodePreset::balanced(),      EncodePreset::max(),   EncodePreset::lossy_dct(80)};

// An image from one colour per row.
TestImage rows_of(uint32_t w, const std::vector<std::array<uint8_t, 3>>& rows) {
    TestImage t{"rows", w, uint32_t(rows.size()), {}};
    for (const auto& c : rows)
        for (uint32_t x = 0; x < w; ++x) t.pixels.insert(t.pixels.end(), c.begin(), c.end());
    return t;
}

void set_pixel(TestImage& t, uint32_t x, uint32_t y, std::array<uint8_t, 3> c) {
    // Widening y first keeps the offset from wrapping in 32 bits. There is no bounds check: x and
    // y must lie inside the image, or the copy writes outside the pixel meant.
    std::copy(c.begin(), c.end(), t.pixels.begin() + (size_t(y) * t.width + x) * 3);
}

constexpr std::array<uint8_t, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

TEST(RampChannel, Arithmetic) {
    // The value runs from a at i = 0 to b at i = n - 1, so 100 to 0 at step 1 of 8 is 100 - 100/7
    // = 85.71, rounded to 86. Rounding has to come last, on the whole sum: in the row from 1 to 0,
    // rounding the step alone would turn -0.5 into -1 and give 0 where 1 is wanted.
    const struct {
        uint8_t a, b;
        uint64_t i, n;
        uint8_t want;
    } cases[] = {
        {10, 20, 0, 5, 10},     // the ends are exact
        {10, 20, 4, 5, 20},
        {0, 1, 1, 3, 1},        // 0.5: a half rounds away from zero
        {1, 0, 1, 3, 1},        // 1 - 0.5 = 0.5, the same half from the other side
        {0, 3, 1, 2, 3},
        {0, 5, 1, 4, 2},        // 1.67
        {100, 0, 1, 8, 86},     // 85.71
        {0, 255, 1, 3, 128},    // 127.5
        {255, 0, 1, 3, 128},    // 255 - 127.5 = 127.5
        {0, 99, 37, 100, 37},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ramp_channel(c.a, c.b, c.i, c.n), c.want) << int(c.a) << "->" << int(c.b) << " " << c.i << "/" << c.n;
}

// What encode_image returns for images the detectors are about, under the lossless presets
// (LosslessOnly, Turbo, Fast) and the others: the marker byte, and for a LinearGrad2D stream its max error.
TEST(Detectors, DecisionsPerPreset) {
    TestImage one_off = test::make_solid(6, 5, 7, 7, 7);
    // The odd pixel is the last one, off by one in a single channel, so a solid check that stops
    // early or allows a tolerance would be caught.
    set_pixel(one_off, 5, 4, {7, 7, 8});
    TestImage rows_period2_row0_two_colours = rows_of(4, {kRed, kBlue, kRed, kBlue});
    // Blue goes to the same column in rows 0 and 2, so the rows still repeat with period 2. The
    // image must be refused because a RepeatRow stream has room for one colour per row.
    set_pixel(rows_period2_row0_two_colours, 1, 0, kBlue);
    set_pixel(rows_period2_row0_two_colours, 1, 2, kBlue);
    TestImage equal_ends = rows_of(5, {kRed, kRed});
    // Both rows start and end in red with blue between. Equal ends give a ramp nothing to follow,
    // and the two-coloured rows rule out Solid and RepeatRow.
    set_pixel(equal_ends, 2, 0, kBlue);
    set_pixel(equal_ends, 2, 1, kBlue);
    std::vector<std::array<uint8_t, 3>> period17;
    // 17 distinct row colours (16 x 13 = 208 still fits a byte) over 40 rows: the height has room
    // for two full cycles, so it is the limit of 16 on the period that refuses the image.
    for (uint32_t y = 0; y < 40; ++y) period17.push_back({uint8_t((y % 17) * 13), uint8_t(y % 17), 9});
    const TestImage exact_vramp = rows_of(3, {{0, 0, 0}, {50, 25, 5}, {100, 50, 10}});

    const uint8_t kNotEarly = 0;  // none of the three detectors' markers
    // An image of two different pixels is an exact ramp, since both ends are reproduced as they
    // are. Red over blue is therefore not a RepeatRow: periods are tried up to half the height,
    // and H / 2 = 1 leaves period 2 out. The same limit rejects the three-row case. Under the
    // lossy presets a ramp may be off by 10 but not by 11.
    const struct {
        const char* name;
        TestImage img;
        uint8_t lossless;  // expected marker (kNotEarly: not 0x8F, 0x87 or 0x88)
        uint8_t lossy;
        int lossy_max_error;  // for a LinearGrad2D stream under the lossy presets
    } cases[] = {
        {"1x1", test::make_solid(1, 1, 1, 2, 3), marker::Solid, marker::Solid, -1},
        {"solid", test::make_solid(9, 4, 10, 20, 30), marker::Solid, marker::Solid, -1},
        {"one pixel off", one_off, kNotEarly, kNotEarly, -1},
        {"red/blue rows", rows_of(6, {kRed, kBlue, kRed, kBlue}), marker::RepeatRow, marker::RepeatRow, -1},
        {"red/blue rows, H = 3", rows_of(6, {kRed, kBlue, kRed}), kNotEarly, kNotEarly, -1},
        {"17 row colours, H = 40", rows_of(4, period17), kNotEarly, kNotEarly, -1},
        {"period 2, row 0 two colours", rows_period2_row0_two_colours, kNotEarly, kNotEarly, -1},
        {"2x1", TestImage{"2x1", 2, 1, bytes_of({255, 0, 0, 0, 0, 255})}, marker::LinearGrad2D, marker::LinearGrad2D, 0},
        {"1x2", rows_of(1, {kRed, kBlue}), marker::LinearGrad2D, marker::LinearGrad2D, 0},
        {"exact hramp", test::make_ramp(100, 1, true, 0, 99), marker::LinearGrad2D, marker::LinearGrad2D, 0},
        {"exact vramp", exact_vramp, marker::LinearGrad2D, marker::LinearGrad2D, 0},
        {"ramp 1 off", test::make_rough_ramp(60, 4, 1), kNotEarly, marker::LinearGrad2D, 1},
        {"ramp 10 off", test::make_rough_ramp(60, 4, 10), kNotEarly, marker::LinearGrad2D, 10},
        {"ramp 11 off", test::make_rough_ramp(60, 4, 11), kNotEarly, kNotEarly, -1},
        {"equal row ends", equal_ends, kNotEarly, kNotEarly, -1},
        // Compact streams hold 16-bit sides: a solid image 70000 wide is striped.
        {"solid 70000x2", test::make_solid(70000, 2, 5, 5, 5), kContainerVersion, kContainerVersion, -1},
    };
    for (const auto& c : cases)
        for (const EncodePreset preset : kAllPresets) {
            SCOPED_TRACE(std::string(c.name) + " " + describe_preset(preset));
            auto r = encode_image(c.img.pixels, c.img.width, c.img.height, preset);
            ASSERT_TRUE(r) << r.error();
            const uint8_t want = preset.is_lossless() ? c.lossless : c.lossy;
            const uint8_t got = r->data[4];
            if (want == kNotEarly) {
                EXPECT_TRUE(got != marker::Solid && got != marker::RepeatRow && got != marker::LinearGrad2D) << int(got);
            } else {
                EXPECT_EQ(got, want);
            }
            if (want == kContainerVersion) {
                EXPECT_EQ(r->data[5], flags::Striped);
            }
            if (got == marker::LinearGrad2D) {
                // A lossless preset may return a LinearGrad2D stream only with max error 0;
                // otherwise decoding would not give back the source.
                EXPECT_EQ(std::get<method::LinearGrad2D>(r->method).max_error, preset.is_lossless() ? 0 : c.lossy_max_error);
            }
        }
}

TEST(RepeatRow, PeriodSearch) {
    // Row colours by a repeating pattern of `period` colours (each row one colour), then the period
    // that the search settles on (0: none).
    auto pattern = [](uint32_t period, uint32_t h) {
        std::vector<std::array<uint8_t, 3>> rows;
        // Steps of 15 keep the colours of a cycle distinct: the largest, 16 x 15 = 240 for period
        // 17, still fits a byte and does not wrap onto another.
        for (uint32_t y = 0; y < h; ++y) rows.push_back({uint8_t(y % period * 15), 1, 2});
        return rows_of(3, rows);
    };
    // The periods tried run from 1 to the smaller of 16 and H / 2, so above period 1 a pattern has
    // to be seen twice in full: 16 passes at H = 32 and fails at 31, where H / 2 is 15. Rows left
    // over must match too: H = 7 is two cycles of 3 and one row of the next.
    const struct {
        const char* name;
        TestImage img;
        uint64_t period;
    } cases[] = {
        {"one colour", pattern(1, 5), 1},
        {"period 3, H = 6", pattern(3, 6), 3},
        {"period 3, H = 7 (partial last cycle)", pattern(3, 7), 3},
        {"period 3, H = 5: only 1 and 2 are tried", pattern(3, 5), 0},
        {"period 16, H = 32", pattern(16, 32), 16},
        {"period 16, H = 31", pattern(16, 31), 0},
        {"period 17, H = 40", pattern(17, 40), 0},
        {"period 2 also fits 4: the first wins", pattern(2, 12), 2},
        {"H = 1", pattern(1, 1), 0},
    };
    for (const auto& c : cases) {
        auto r = encode_repeat_row(c.img.pixels, c.img.width, c.img.height);
        ASSERT_EQ(r.has_value(), c.period != 0) << c.name;
        if (!r) continue;
        EXPECT_EQ(std::get<method::RepeatRow>(r->method).period, c.period) << c.name;
        // Nine header bytes, the period, the colour count and three bytes per colour: period 16
        // gives 11 + 48 = 59.
        EXPECT_EQ(r->data.size(), 11 + 3 * c.period) << c.name;
    }
    // Rows that repeat but hold two colours are not taken.
    TestImage two = pattern(2, 6);
    // The odd rows all get the same green pixel, so period 2 still fits and the second colour
    // within a row is the one ground for refusal.
    for (uint32_t y = 1; y < 6; y += 2) set_pixel(two, 2, y, kGreen);
    EXPECT_FALSE(encode_repeat_row(two.pixels, two.width, two.height));
}

TEST(Detectors, StreamLayouts) {
    const TestImage solid = test::make_solid(300, 2, 10, 20, 30);
    // The width 300 is 0x012C and is stored as 1, 44, high byte first. Nine header bytes and one
    // colour make 12 bytes for a picture of 1800.
    EXPECT_EQ(encode_solid(solid.pixels, 300, 2)->data, bytes_of({'V', 'R', 'W', 0, 0x8F, 1, 44, 0, 2, 10, 20, 30}));

    const TestImage rows = rows_of(2, {kRed, kBlue, kRed, kBlue});
    auto rr = encode_repeat_row(rows.pixels, 2, 4);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->data, bytes_of({'V', 'R', 'W', 0, 0x87, 0, 2, 0, 4, 2, 2, 255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(describe_method(rr->method), "RepeatRow { period: 2, n_colors: 2 }");

    // Width at 5, height at 7, max error at 9, direction at 10, start, end: 17 bytes.
    const TestImage ramp = test::make_rough_ramp(5, 2, 1);
    auto lg = encode_linear_grad2d(ramp.pixels, 5, 2, 10);
    ASSERT_TRUE(lg);
    // The end colour is pixel 4, bytes 12 to 14: the last pixel of the first row, as direction 1
    // runs along the width.
    EXPECT_EQ(lg->data, test::cat(bytes_of({'V', 'R', 'W', 0, 0x88, 0, 5, 0, 2, 1, 1}),
                                  test::cat(Bytes(ramp.pixels.begin(), ramp.pixels.begin() + 3),
                                            Bytes(ramp.pixels.begin() + 12, ramp.pixels.begin() + 15))));
    EXPECT_EQ(lg->compressed_size, 17u);
    EXPECT_EQ(lg->original_size, 30u);
    const TestImage col = rows_of(4, {kRed, kBlue});
    auto lg2 = encode_linear_grad2d(col.pixels, 4, 2, 0);
    ASSERT_TRUE(lg2);
    // Direction 2 runs down the height, so the end colour comes from the last row. A tolerance of
    // 0 is met because two rows are nothing but ends.
    EXPECT_EQ(lg2->data, bytes_of({'V', 'R', 'W', 0, 0x88, 0, 4, 0, 2, 0, 2, 255, 0, 0, 0, 0, 255}));
}

// The stored max error is the largest difference between the source and what the reader rebuilds.
TEST(LinearGrad2D, StoredMaxErrorIsTheTrueOne) {
    for (uint8_t e : {0, 3, 7, 10}) {
        for (bool transpose : {false, true}) {
            TestImage img = test::make_rough_ramp(97, 3, e);
            if (transpose) {  // the same ramp down the columns, three columns wide
                TestImage t{"t", 3, 97, Bytes(img.pixels.size())};
                for (uint32_t y = 0; y < 97; ++y)
                    for (uint32_t x = 0; x < 3; ++x)
                        std::copy_n(&img.pixels[size_t(y) * 3], 3, &t.pixels[(size_t(y) * 3 + x) * 3]);
                img = t;
            }
            auto r = encode_linear_grad2d(img.pixels, img.width, img.height, kRampTolerance);
            ASSERT_TRUE(r) << int(e);
            auto d = decode_image(r->data);
            ASSERT_TRUE(d) << d.error();
            int worst = 0;
            // The subtraction happens in int, so a source byte below the decoded one gives a
            // negative value for abs and not a wrapped byte.
            for (size_t i = 0; i < img.pixels.size(); ++i) worst = std::max(worst, std::abs(img.pixels[i] - d->pixels[i]));
            EXPECT_EQ(worst, e);
            // This method comes from the decoded image, so the max error and direction checked
            // below have made the trip through the stream.
            const auto m = std::get<method::LinearGrad2D>(d->method);
            EXPECT_EQ(m.max_error, e);
            EXPECT_EQ(m.direction, transpose ? 2 : 1);
            // With tolerance 0 only the exact ramp is taken.
            EXPECT_EQ(encode_linear_grad2d(img.pixels, img.width, img.height, 0).has_value(), e == 0);
        }
    }
}

TEST(Detectors, Readers) {
    auto solid = decode_image(compact_stream(0x8F, 2, 1, bytes_of({1, 2, 3})));
    ASSERT_TRUE(solid);
    EXPECT_EQ(solid->pixels, bytes_of({1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(describe_method(solid->method), "Solid { r: 1, g: 2, b: 3 }");

    // Byte 9 = 0 reads as period 1: every row takes colour 0.
    auto p0 = decode_image(compact_stream(0x87, 1, 3, bytes_of({0, 2, 1, 1, 1, 2, 2, 2})));
    ASSERT_TRUE(p0) << p0.error();
    EXPECT_EQ(p0->pixels, bytes_of({1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // The stored 0 is reported as it is, though the rows were read with period 1.
    EXPECT_EQ(describe_method(p0->method), "RepeatRow { period: 0, n_colors: 2 }");
    // Period 3 with 2 colours works while no row needs colour 2.
    auto short_h = decode_image(compact_stream(0x87, 1, 2, bytes_of({3, 2, 1, 1, 1, 2, 2, 2})));
    ASSERT_TRUE(short_h) << short_h.error();
    EXPECT_EQ(short_h->pixels, bytes_of({1, 1, 1, 2, 2, 2}));
    // Sides of 0 give no pixels.
    auto empty = decode_image(compact_stream(0x87, 0, 5, bytes_of({1, 1, 9, 9, 9})));
    ASSERT_TRUE(empty) << empty.error();
    // RepeatRow takes a side of 0 as an empty image, unlike Solid and LinearGrad2D, whose readers
    // refuse it.
    EXPECT_TRUE(empty->pixels.empty());

    // Any stream of at least 17 bytes; W = 1 gives the start colour.
    auto lg = decode_image(test::cat(compact_stream(0x88, 1, 3, bytes_of({4, 2, 0, 0, 0, 20, 40, 60})), Bytes(5, 0)));
    ASSERT_TRUE(lg) << lg.error();
    // The middle row lies halfway: 20 x 1/2 = 10, and likewise 20 and 30. The max error of 4 is
    // passed on from the stream and changes no pixel.
    EXPECT_EQ(lg->pixels, bytes_of({0, 0, 0, 10, 20, 30, 20, 40, 60}));
    EXPECT_EQ(describe_method(lg->method), "LinearGrad2D { direction: 2, max_error: 4 }");
    auto lg1 = decode_image(compact_stream(0x88, 1, 2, bytes_of({0, 1, 5, 5, 5, 9, 9, 9})));
    ASSERT_TRUE(lg1);
    EXPECT_EQ(lg1->pixels, bytes_of({5, 5, 5, 5, 5, 5}));
}

TEST(Detectors, ReaderErrors) {
    // Solid needs 9 + 3 = 12 bytes, LinearGrad2D 17, and RepeatRow 11 plus 3 per colour, so two
    // colours need 17 and 15 are too few. The largest sides give 65535 x 65535 x 3 = 12884508675
    // bytes, a product that must be formed in 64 bits to be compared with the limit of 2^32. A
    // colour absent from a RepeatRow stream is reported for the row that needs it.
    const test::DecodeErrorCase cases[] = {
        {"solid 8 bytes", bytes_of({'V', 'R', 'W', 0, 0x8F, 0, 1, 0}), "Truncated solid"},
        {"solid width 0", compact_stream(0x8F, 0, 1, bytes_of({1, 2, 3})), "Invalid solid dimensions"},
        {"solid 11 bytes", compact_stream(0x8F, 1, 1, bytes_of({1, 2})), "Truncated solid"},
        {"solid too large", compact_stream(0x8F, 65535, 65535, bytes_of({1, 2, 3})),
         "Image too large: 65535x65535 needs 12884508675 bytes, limit 4294967296"},
        {"repeat row 10 bytes", compact_stream(0x87, 1, 1, bytes_of({1})), "RepeatRow: truncated: 10 bytes, need 11"},
        {"repeat row colours cut", compact_stream(0x87, 1, 1, bytes_of({1, 2, 1, 1, 1, 2})),
         "RepeatRow: truncated: 15 bytes, need 17"},
        {"repeat row colour beyond n", compact_stream(0x87, 1, 3, bytes_of({3, 2, 1, 1, 1, 2, 2, 2})),
         "RepeatRow: row 2 needs colour 2, stream holds 2"},
        {"repeat row, no colours", compact_stream(0x87, 4, 1, bytes_of({1, 0})), "RepeatRow: row 0 needs colour 0, stream holds 0"},
        {"ramp 8 bytes", bytes_of({'V', 'R', 'W', 0, 0x88, 0, 1, 0}), "Truncated LinearGrad2D"},
        {"ramp height 0", compact_stream(0x88, 3, 0, Bytes(8, 0)), "Invalid dimensions: 3x0"},
        {"ramp 16 bytes", compact_stream(0x88, 3, 1, bytes_of({0, 1, 0, 0, 0, 0, 0})), "Truncated LinearGrad2D"},
        {"ramp direction 3", compact_stream(0x88, 3, 1, bytes_of({0, 3, 0, 0, 0, 0, 0, 0})),
         "Unknown LinearGrad2D direction: 3"},
    };
    test::expect_decode_errors(cases);
}

}  // namespace
}  // namespace qpx

// The codec invariant: every stream encode_image returns decodes to an image of the source's size,
// and under the lossless presets to exactly the source. Over generated images (odd sizes, 1 x N, the
// size-class and stage thresholds), real corpus images, every preset and several tuning settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "qpx/codec.h"
#include "predictive_images.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::TestImage;

const std::map<std::string, std::function<TestImage()>>& generated_images() {
    static const std::map<std::string, std::function<TestImage()>> images = {
        {"solid_1x1", [] { return test::make_solid(1, 1, 10, 20, 30); }},
        {"solid_7x5", [] { return test::make_solid(7, 5, 200, 0, 9); }},
        {"rows_p2", [] { return test::make_repeating_rows(33, 8, 2); }},
        {"rows_p17", [] { return test::make_repeating_rows(20, 40, 17); }},
        {"hramp", [] { return test::make_ramp(100, 7, true, 0, 99); }},
        {"vramp", [] { return test::make_ramp(9, 300, false, 10, 250); }},
        {"noise_37x23", [] { return test::make_noise(37, 23, 1); }},
        {"colors_5", [] { return test::make_few_colors(64, 40, 5, 2); }},
        {"colors_32", [] { return test::make_few_colors(48, 48, 32, 3); }},
        {"colors_33", [] { return test::make_few_colors(48, 48, 33, 3); }},
        {"photo_257x129", [] { return test::make_photo_like(257, 129, 4); }},
        {"screen_300x200", [] { return test::make_screen_like(300, 200, 5); }},
        {"line_1x1000", [] { return test::make_photo_like(1, 1000, 6); }},
        {"line_1000x1", [] { return test::make_photo_like(1000, 1, 6); }},
        {"line_1x65535", [] { return test::make_noise(1, 65535, 7); }},
        {"line_65535x1", [] { return test::make_photo_like(65535, 1, 7); }},
        {"below_512k", [] { return test::make_photo_like(418, 418, 8); }},
        {"above_512k", [] { return test::make_photo_like(419, 418, 8); }},
        {"at_3m", [] { return test::make_photo_like(1024, 1024, 9, 8); }},
        {"above_3m", [] { return test::make_screen_like(1024, 1025, 9); }},
        {"below_5m", [] { return test::make_photo_like(1024, 1706, 10); }},
        {"above_5m", [] { return test::make_photo_like(1024, 1707, 10); }},
        {"rows_p16", [] { return test::make_repeating_rows(5, 32, 16); }},
        {"ramp_off_10", [] { return test::make_rough_ramp(150, 20, 10); }},
        {"ramp_off_11", [] { return test::make_rough_ramp(150, 20, 11); }},
        {"tiles_4", [] { return test::make_tiled_colors(100, 70, 4, 11); }},
        {"tiles_16", [] { return test::make_tiled_colors(257, 129, 16, 12); }},
        {"wide_70000x2", [] { return test::make_photo_like(70000, 2, 13); }},
        {"soft_grey_301x203", [] { return test::make_soft_grey(301, 203, 2); }},
        {"flat_blocks_163x97", [] { return test::make_flat_blocks(163, 97, 11); }},
        // Images on which each predictive coder wins (predictive_winners_test checks the winner).
        {"smooth_rows", [] { return test::make_smooth_rows(64, 48, 1); }},
        {"smooth_cols", [] { return test::transposed(test::make_smooth_rows(64, 48, 1)); }},
        {"vertical_texture", [] { return test::make_vertical_texture(96, 64, 1, 2); }},
        {"walk_rows", [] { return test::make_walk_rows(96, 64, 4, 3, false); }},
        {"anchor_ramps", [] { return test::make_anchor_ramps(64, 48, 6); }},
        {"grey_walk_rows", [] { return test::make_walk_rows(96, 64, 5, 40, true); }},
        {"banded_colors", [] { return test::make_banded_colors(64, 64, 2, 20, 2); }},
        {"saturated_halves", [] { return test::make_saturated_halves(80, 60, 11); }},
    };
    return images;
}

const std::vector<std::pair<std::string, EncodePreset>> kPresets = {
    {"LosslessOnly", EncodePreset::lossless_only()}, {"Turbo", EncodePreset::turbo()},
    {"Fast", EncodePreset::fast()},                  {"Balanced", EncodePreset::balanced()},
    {"Max", EncodePreset::max()},                    {"LossyDCT80", EncodePreset::lossy_dct(80)},
};

const std::vector<std::pair<std::string, TuningValues>> kTunings = {
    {"default", TuningValues{}},
    {"rans", TuningValues{0, 3, 0, 1}},
    {"custom", TuningValues{1, 4, 2, 0}},
    {"custom_raw_rans", TuningValues{1, 0, 7, 1}},
};

double psnr(const Bytes& a, const Bytes& b) {
    double sse = 0;
    for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sse == 0 ? 99.0 : 10 * std::log10(65025.0 * double(a.size()) / sse);
}

// Marker bytes of the lossy DCT, SmartBlocks and LZ77+rANS streams and of the read-only kinds.
bool is_transform_or_block_kind(uint8_t m) { return m == 0x8D || (m >= 0xD0 && m <= 0xDF); }
bool is_lossless_preset_kind(uint8_t m) { return !is_transform_or_block_kind(m) && m != 0x9A; }

void expect_round_trip(const TestImage& img, EncodePreset preset, const TuningValues& tuning) {
    SCOPED_TRACE(img.name + " " + describe_preset(preset));
    codec_tuning().store(tuning);
    auto enc = encode_image(img.pixels, img.width, img.height, preset);
    codec_tuning().store(TuningValues{});
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->compressed_size, enc->data.size());
    EXPECT_EQ(enc->original_size, img.pixels.size());
    auto dec = decode_image(enc->data);
    ASSERT_TRUE(dec) << describe_method(enc->method) << ": " << dec.error();
    ASSERT_EQ(dec->width, img.width);
    ASSERT_EQ(dec->height, img.height);
    ASSERT_EQ(dec->pixels.size(), img.pixels.size());
    const uint8_t marker = enc->data[4];
    // Compare without printing megabytes on failure.
    const bool exact = dec->pixels == img.pixels;
    if (preset.is_lossless()) {
        EXPECT_TRUE(exact) << "not exact under a lossless preset: " << describe_method(enc->method).substr(0, 200);
        EXPECT_TRUE(is_lossless_preset_kind(marker)) << "marker " << int(marker) << " under a lossless preset";
    } else if (marker == 0x8D) {
        EXPECT_TRUE(exact) << "SmartBlocks stream not exact";
    } else if (marker >= 0xD8 && marker <= 0xDD) {
        EXPECT_GE(psnr(dec->pixels, img.pixels), 35.0) << describe_method(enc->method);
    }
}

using Case = std::tuple<std::string, size_t, size_t>;  // image, preset index, tuning index

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, Generated) {
    const auto& [name, p, t] = GetParam();
    expect_round_trip(generated_images().at(name)(), kPresets[p].second, kTunings[t].second);
}

std::vector<std::string> generated_names() {
    std::vector<std::string> names;
    for (const auto& [name, gen] : generated_images()) names.push_back(name);
    return names;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::get<0>(info.param) + "_" + kPresets[std::get<1>(info.param)].first + "_" +
           kTunings[std::get<2>(info.param)].first;
}

INSTANTIATE_TEST_SUITE_P(Codec, RoundTrip,
                         testing::Combine(testing::ValuesIn(generated_names()), testing::Range<size_t>(0, 6),
                                          testing::Range<size_t>(0, 4)),
                         case_name);

// The smallest large-class image for its width: one row above 150 MiB of pixel data, so only the
// striped writer runs. Cheap arithmetic content keeps the test quick.
TestImage large_image() {
    TestImage t{"large_4096x12801", 4096, 12801, {}};
    t.pixels.resize(size_t(t.width) * t.height * 3);
    uint8_t* p = t.pixels.data();
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x, p += 3) {
            p[0] = uint8_t(x ^ (y >> 2));
            p[1] = uint8_t((x * 3 + y * 5) >> 3);
            p[2] = uint8_t((x * y) >> 9);
        }
    return t;
}

class LargeRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(LargeRoundTrip, Striped) {
    expect_round_trip(large_image(), kPresets[GetParam()].second, TuningValues{});
}

INSTANTIATE_TEST_SUITE_P(Codec, LargeRoundTrip, testing::Range<size_t>(0, 6),
                         [](const testing::TestParamInfo<size_t>& info) { return kPresets[info.param].first; });

// Smooth medium-class images under the presets that try the lossy coders there (few: they are large).
class MediumSmoothRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(MediumSmoothRoundTrip, SoftGrey) {
    static const TestImage img = test::make_soft_grey(1400, 1300, 2);
    expect_round_trip(img, kPresets[GetParam()].second, kTunings[0].second);
}

INSTANTIATE_TEST_SUITE_P(Codec, MediumSmoothRoundTrip, testing::Values<size_t>(3, 4, 5),
                         [](const testing::TestParamInfo<size_t>& info) { return kPresets[info.param].first; });

// Real photos, screenshots, diagrams, gradients and icons, when the corpus has been fetched.
class CorpusRoundTrip : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(CorpusRoundTrip, AllImages) {
    const auto& [p, t] = GetParam();
    const auto images = test::load_corpus();
    if (images.empty()) GTEST_SKIP() << "no corpus images in " << test::corpus_dir();
    for (const TestImage& img : images) expect_round_trip(img, kPresets[p].second, kTunings[t].second);
}

std::string corpus_case_name(const testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
    return kPresets[std::get<0>(info.param)].first + "_" + kTunings[std::get<1>(info.param)].first;
}

INSTANTIATE_TEST_SUITE_P(Codec, CorpusRoundTrip,
                         testing::Combine(testing::Range<size_t>(0, 6), testing::Values<size_t>(0, 3)),
                         corpus_case_name);

}  // namespace
}  // namespace qpx

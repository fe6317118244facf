// The codec invariant: every stream encode_image returns decodes to an image of the source's size,
// and under the lossless presets to exactly the source. Over generated images (odd sizes, 1 x N, the
// size-class and stage thresholds), real corpus images, every preset and several tuning settings.
// With the default tuning the same encode also shows that the parallel encoder's stream is the one
// the sequential encoder gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "encode_under_test.h"
#include "generated_images.h"
#include "qpx/codec.h"
#include "registry.h"
#include "sanitizers.h"
#include "test_images.h"

namespace qpx {
namespace {

using test::TestImage;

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

#ifdef QPX_UNDER_ASAN
constexpr bool kCompareSchedules = false;
#else
constexpr bool kCompareSchedules = true;
#endif

// Marker bytes of the lossy DCT, SmartBlocks and LZ77+rANS streams and of the read-only kinds.
bool is_transform_or_block_kind(uint8_t m) { return m == 0x8D || (m >= 0xD0 && m <= 0xDF); }
bool is_lossless_preset_kind(uint8_t m) { return !is_transform_or_block_kind(m) && m != 0x9A; }

void expect_round_trip(const TestImage& img, EncodePreset preset, const TuningValues& tuning) {
    SCOPED_TRACE(img.name + " " + describe_preset(preset));
    codec_tuning().store(tuning);
    auto enc = test::encode_under_test(img.pixels, img.width, img.height, preset);
    codec_tuning().store(TuningValues{});
    ASSERT_TRUE(enc) << enc.error();
    // (Above the medium class both schedules run the striped writer alone. The comparison is the release
    // stage's: it checks the choice, which the sanitizers do not bear on.)
    if (kCompareSchedules && tuning == TuningValues{} && !test::sequential_requested() &&
        img.pixels.size() <= kMediumClassMax) {
        // The parallel encoder chooses by the sequential one's order and tie rule: the same stream.
        auto seq = encode_image_tuned(img.pixels, img.width, img.height, preset, tuning, Schedule::Sequential);
        ASSERT_TRUE(seq) << seq.error();
        EXPECT_TRUE(seq->data == enc->data) << "parallel " << describe_method(enc->method).substr(0, 80) << " ("
                                            << enc->data.size() << " bytes), sequential "
                                            << describe_method(seq->method).substr(0, 80) << " (" << seq->data.size()
                                            << " bytes)";
        EXPECT_EQ(seq->method.index(), enc->method.index());
    }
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
    expect_round_trip(test::generated_images().at(name)(), kPresets[p].second, kTunings[t].second);
}

std::vector<std::string> generated_names() {
    std::vector<std::string> names;
    for (const auto& [name, gen] : test::generated_images()) names.push_back(name);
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

// The codec invariant: every stream encode_image returns decodes to an image of the source's size,
// and under the lossless presets to exactly the source. Over generated images (odd sizes, 1 x N, the
// size-class and stage thresholds), real corpus images, every preset and several tuning settings.
// The same encode also shows that the parallel encoder's stream is the one the sequential encoder
// gives. Each test takes one image through every preset and tuning, so that the sequential reference
// runs each of the image's candidate parts once (PartResults) however many encodes weigh it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "bytes.h"
#include "color_cache.h"
#include "deflate.h"
#include "delta.h"
#include "encode_under_test.h"
#include "entropy.h"
#include "generated_images.h"
#include "qpx/codec.h"
#include "registry.h"
#include "rle.h"
#include "smart_blocks.h"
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

// Marker bytes of the lossy DCT, SmartBlocks and LZ77+rANS streams and of the read-only kinds.
bool is_transform_or_block_kind(uint8_t m) { return m == 0x8D || (m >= 0xD0 && m <= 0xDF); }
bool is_lossless_preset_kind(uint8_t m) { return !is_transform_or_block_kind(m) && m != 0x9A; }

// `known` holds the sequential reference's part results for this image (shared by its encodes). Under
// the default tuning the parallel encode runs every part; under another one (after the default's
// reference) it takes the parts that no tuning changes from `known`, so that it runs only the raw and
// delta parts, and its choice is still checked.
void expect_round_trip(const TestImage& img, EncodePreset preset, const TuningValues& tuning, PartResults& known) {
    SCOPED_TRACE(img.name + " " + describe_preset(preset));
    const bool share = !test::sequential_requested() && tuning != TuningValues{} && !known.empty();
    codec_tuning().store(tuning);
    auto enc = share ? encode_image_tuned(img.pixels, img.width, img.height, preset, tuning, Schedule::Parallel, &known)
                     : test::encode_under_test(img.pixels, img.width, img.height, preset);
    codec_tuning().store(TuningValues{});
    ASSERT_TRUE(enc) << enc.error();
    // (Above the medium class both schedules run the striped writer alone.) Under the sanitizers too: the
    // reference's part results spare the other tunings' encodes more work than it costs.
    if (!test::sequential_requested() && img.pixels.size() <= kMediumClassMax) {
        // The parallel encoder chooses by the sequential one's order and tie rule: the same stream.
        auto seq = encode_image_tuned(img.pixels, img.width, img.height, preset, tuning, Schedule::Sequential, &known);
        ASSERT_TRUE(seq) << seq.error();
        EXPECT_TRUE(seq->data == enc->data) << "parallel " << describe_method(enc->method).substr(0, 80) << " ("
                                            << enc->data.size() << " bytes), sequential "
                                            << describe_method(seq->method).substr(0, 80) << " (" << seq->data.size()
                                            << " bytes)";
        EXPECT_EQ(seq->method.index(), enc->method.index());
    }
    EXPECT_EQ(enc->compressed_size, enc->data.size());
    EXPECT_EQ(enc->original_size, img.pixels.size());
    EXPECT_FALSE(refusal_at_once(enc->data)) << "refused from its header";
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

// Every preset under every tuning, one image. Tunings whose values in effect for this image are the
// same are one encode (the encoder codes with those values), checked once.
void expect_round_trips(const TestImage& img, const std::vector<size_t>& tunings) {
    PartResults known;
    for (const auto& [preset_name, preset] : kPresets) {
        std::vector<TuningValues> done;
        for (size_t t : tunings) {
            const TuningValues effect = tuning_in_effect(img.pixels.size(), kTunings[t].second);
            if (std::find(done.begin(), done.end(), effect) != done.end()) continue;
            done.push_back(effect);
            SCOPED_TRACE("tuning " + kTunings[t].first);
            expect_round_trip(img, preset, kTunings[t].second, known);
        }
    }
}

class RoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, Generated) {
    expect_round_trips(test::generated_images().at(GetParam())(), {0, 1, 2, 3});
}

// The structures a reader refuses because no writer makes them, checked on each writer's own output
// (not only the stream encode_image keeps): SmartBlocks grids of ceil(W/8) x ceil(H/8) blocks,
// ColorCacheP14 index byte counts of W x H, and run-length pairs (the only writer of them, under every
// RLE_RANS payload) of counts 1 to 255 that make exactly their length. Each stream also decodes, since
// its reader refuses the others. Images up to 1 MiB of pixels, to keep it quick.
TEST_P(RoundTrip, WrittenStructuresAreTheOnesTheReadersTake) {
    const TestImage img = test::generated_images().at(GetParam())();
    if (img.pixels.size() > (uint64_t{1} << 20)) GTEST_SKIP() << "over 1 MiB";
    const uint32_t w = img.width, h = img.height;
    for (uint8_t q : {30, 50, 70}) {
        auto sb = encode_smart_blocks(img.pixels, w, h, q, 1.0);
        if (!sb) continue;
        EXPECT_EQ(load_be16(&sb->data[10]), (w + 7) / 8) << "SmartBlocks q" << int(q);
        EXPECT_EQ(load_be16(&sb->data[12]), (h + 7) / 8) << "SmartBlocks q" << int(q);
        EXPECT_FALSE(refusal_at_once(sb->data));
        auto dec = decode_image(sb->data);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_TRUE(dec->pixels == img.pixels);
    }
    if (auto cc = encode_color_cache_p14(img.pixels, w, h)) {
        const Bytes head =
            zlib_inflate(ByteSpan(cc->data).subspan(kMarkerHeaderSize), 96 + 2 + 0xFFFF + 4).value().data;
        const size_t k = load_be16(&head[96]);
        EXPECT_EQ(load_le32(&head[98 + k]), uint64_t(w) * h) << "ColorCacheP14 index bytes";
        auto dec = decode_image(cc->data);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_TRUE(dec->pixels == img.pixels);
    }
    // The pixel bytes, their left deltas (long runs of zeros) and runs longer than one pair holds.
    Bytes deltas(img.pixels.size());
    for (size_t i = 0; i < deltas.size(); ++i)
        deltas[i] = uint8_t(img.pixels[i] - (i >= 3 ? img.pixels[i - 3] : 0));
    Bytes long_runs(img.pixels.size() % 1000 + 700, img.pixels[0]);
    for (const Bytes* data : std::initializer_list<const Bytes*>{&img.pixels, &deltas, &long_runs}) {
        const Bytes runs = encode_rle(*data);
        ASSERT_GE(runs.size(), 5u);
        EXPECT_EQ(load_le32(&runs[1]), data->size());
        uint64_t made = 0;
        for (size_t p = 5; p + 1 < runs.size(); p += 2) {
            ASSERT_GE(runs[p + 1], 1) << "pair " << (p - 5) / 2;
            made += runs[p + 1];
        }
        EXPECT_EQ(runs.size() % 2, 1u);
        EXPECT_EQ(made, data->size());
        EXPECT_TRUE(decode_rle_rans(encode_rle_rans(*data), data->size()).value() == *data);
    }
}

std::vector<std::string> generated_names() {
    std::vector<std::string> names;
    for (const auto& [name, gen] : test::generated_images()) names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Codec, RoundTrip, testing::ValuesIn(generated_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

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
    PartResults known;
    expect_round_trip(large_image(), kPresets[GetParam()].second, TuningValues{}, known);
}

INSTANTIATE_TEST_SUITE_P(Codec, LargeRoundTrip, testing::Range<size_t>(0, 6),
                         [](const testing::TestParamInfo<size_t>& info) { return kPresets[info.param].first; });

// Smooth medium-class images under the presets that try the lossy coders there (few: they are large).
class MediumSmoothRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(MediumSmoothRoundTrip, SoftGrey) {
    static const TestImage img = test::make_soft_grey(1400, 1300, 2);
    PartResults known;
    expect_round_trip(img, kPresets[GetParam()].second, kTunings[0].second, known);
}

INSTANTIATE_TEST_SUITE_P(Codec, MediumSmoothRoundTrip, testing::Values<size_t>(3, 4, 5),
                         [](const testing::TestParamInfo<size_t>& info) { return kPresets[info.param].first; });

// Real photos, screenshots, diagrams, gradients and icons, when the corpus has been fetched: one test
// per file (named by it), under the default tuning and one that changes every value.
class CorpusRoundTrip : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusRoundTrip, Image) {
    if (GetParam().empty()) GTEST_SKIP() << "no corpus images in " << test::corpus_dir();
    const TestImage img = test::load_png_rgb(GetParam());
    ASSERT_FALSE(img.pixels.empty()) << GetParam();
    expect_round_trips(img, {0, 3});
}

// The corpus files when the tests are listed, or one empty path that skips.
std::vector<std::filesystem::path> corpus_cases() {
    auto files = test::corpus_files();
    if (files.empty()) files.emplace_back();
    return files;
}

std::string corpus_case_name(const testing::TestParamInfo<std::filesystem::path>& info) {
    if (info.param.empty()) return "none";
    std::string name = info.param.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Codec, CorpusRoundTrip, testing::ValuesIn(corpus_cases()), corpus_case_name);

}  // namespace
}  // namespace qpx

// encode_image: entry checks, size classes and preset gates, selection, smoothness.
#include <gtest/gtest.h>

#include "framing.h"
#include "lib.h"
#include "registry.h"
#include "stream_builders.h"
#include "test_images.h"
#include "worker_pool.h"

namespace qpx {
namespace {

TEST(EncodeEntry, Checks) {
    const Bytes px(2 * 3 * 3 + 1, 0);
    EXPECT_EQ(encode_image(px, 2, 3, EncodePreset::max()).error(), "Size mismatch 19 vs 2x3=18");
    EXPECT_EQ(encode_image({}, 0, 0, EncodePreset::max()).error(), "Zero dim");
    EXPECT_EQ(encode_image({}, 0, 7, EncodePreset::max()).error(), "Zero dim");
    // W x H x 3 beyond 64 bits: the exact product is named.
    EXPECT_EQ(encode_image(px, 0xFFFFFFFFu, 0xFFFFFFFFu, EncodePreset::max()).error(),
              "Size mismatch 19 vs 4294967295x4294967295=55340232195358851075");
}

TEST(EncodeEntry, LosslessOnlySmallClassSkipsTheDeltaStage) {
    const test::TestImage img = test::make_photo_like(200, 150, 4);
    auto lossless = encode_image(img.pixels, img.width, img.height, EncodePreset::lossless_only());
    ASSERT_TRUE(lossless);
    EXPECT_NE(lossless->data[4], marker::Delta);
    EXPECT_FALSE(std::holds_alternative<method::DeltaZlib>(lossless->method));
    auto fast = encode_image(img.pixels, img.width, img.height, EncodePreset::fast());
    ASSERT_TRUE(fast);
    EXPECT_TRUE(std::holds_alternative<method::DeltaZlib>(fast->method));  // delta wins on smooth content
    EXPECT_LT(fast->compressed_size, lossless->compressed_size);
}

TEST(EncodeEntry, QualityOfLossyDctChangesNothing) {
    const test::TestImage img = test::make_photo_like(120, 90, 5);
    auto q1 = encode_image(img.pixels, img.width, img.height, EncodePreset::lossy_dct(1));
    auto q100 = encode_image(img.pixels, img.width, img.height, EncodePreset::lossy_dct(100));
    ASSERT_TRUE(q1 && q100);
    EXPECT_EQ(q1->data, q100->data);
}

TEST(EncodeEntry, TuningIsReadFromTheProcessValues) {
    // raw_lv reaches enc_raw through the public entry (noise: the raw stream wins).
    const test::TestImage img = test::make_noise(100, 100, 6);
    auto before = encode_image(img.pixels, img.width, img.height, EncodePreset::lossless_only());
    codec_tuning().store(TuningValues{0, 3, 1, 0});
    auto after = encode_image(img.pixels, img.width, img.height, EncodePreset::lossless_only());
    codec_tuning().store(TuningValues{});
    ASSERT_TRUE(before && after);
    EXPECT_NE(before->data, after->data);
    EXPECT_EQ(codec_tuning().load(), TuningValues{});
}

uint64_t fake_available() { return uint64_t{6} << 30; }
uint64_t unknown_available() { return 0; }

TEST(EncodeEntry, MemoryCap) {
    constexpr uint64_t MiB = 1 << 20;
    const uint64_t cores = available_cores();
    const uint64_t photo = 5640ull * 3172 * 3;
    // min(available / 2, max(3 S + 64 MiB, cores x (4 S + 16 MiB))).
    set_available_memory_source(fake_available);
    EXPECT_EQ(encode_memory_cap(photo), std::min(uint64_t{3} << 30, std::max(3 * photo + 64 * MiB, cores * (4 * photo + 16 * MiB))));
    EXPECT_EQ(encode_memory_cap(1000), std::max(3000 + 64 * MiB, cores * (4000 + 16 * MiB)));
    EXPECT_EQ(encode_memory_cap(uint64_t{1} << 40), uint64_t{3} << 30);
    // A source that cannot tell, or none: the assumed amount.
    set_available_memory_source(unknown_available);
    EXPECT_EQ(encode_memory_cap(uint64_t{1} << 40), kAssumedAvailableMemory / 2);
    set_available_memory_source(nullptr);
    EXPECT_EQ(encode_memory_cap(uint64_t{1} << 40), kAssumedAvailableMemory / 2);
}

TEST(SelectSmaller, FirstWinsATie) {
    const EncodeResult a = make_encode_result(Bytes(10, 1), method::RawZlib{}, 30);
    const EncodeResult b = make_encode_result(Bytes(10, 2), method::DeltaZlib{}, 30);
    const EncodeResult c = make_encode_result(Bytes(9, 3), method::DeltaZlib{}, 30);
    EXPECT_EQ(&select_smaller(a, b), &a);
    EXPECT_EQ(&select_smaller(a, c), &c);
}

TEST(Smoothness, Cases) {
    EXPECT_EQ(measure_smoothness(Bytes(30, 9), 10, 1), 1.0);
    EXPECT_EQ(measure_smoothness(Bytes(30, 9), 1, 10), 1.0);
    EXPECT_EQ(measure_smoothness(test::make_solid(50, 50, 1, 2, 3).pixels, 50, 50), 1.0);
    // Alternating black and (30, 30, 30): every pair differs by 90 in summed channels.
    Bytes stripes(8 * 4 * 3);
    for (size_t p = 0; p < 32; ++p)
        if (p % 2) stripes[p * 3] = stripes[p * 3 + 1] = stripes[p * 3 + 2] = 30;
    EXPECT_EQ(measure_smoothness(stripes, 8, 4), 0.0);
    // Horizontal neighbours differ by 2 in one channel: 1 - 2/80, the row seam counted like any pair.
    Bytes ramp(4 * 2 * 3, 0);
    for (size_t p = 0; p < 8; ++p) ramp[p * 3] = uint8_t(2 * (p % 4));
    // Pairs (0,1),(1,2),(2,3) differ by 2, (3,4) crosses the seam: |0 - 6| = 6. Mean (2+2+2+6)/4 = 3.
    EXPECT_DOUBLE_EQ(measure_smoothness(ramp, 4, 2), 1.0 - 3.0 / 80.0);
}

}  // namespace
}  // namespace qpx

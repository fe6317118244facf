// Text forms of methods and presets, container header bytes, result sizes.
#include <gtest/gtest.h>

#include "framing.h"
#include "qpx/codec.h"
#include "qpx/strf.h"
#include "stream_builders.h"

namespace qpx {
namespace {

TEST(Describe, MethodTexts) {
    // A floating value keeps a decimal point or an exponent, so it cannot be taken for an integer:
    // 1 prints as 1.0 and zero as 0.0. 0.0001 and 1234567.0 stay plain, while 0.00001 and 1e16
    // turn to exponent form. Lists print in brackets, an empty one as [].
    const struct {
        EncodeMethod method;
        const char* text;
    } cases[] = {
        {method::RawZlib{}, "RawZlib"},
        {method::DeltaZlib{}, "DeltaZlib"},
        {method::LZ77Rans{}, "LZ77Rans"},
        {method::DeltaRLEZlib{}, "DeltaRLEZlib"},
        {method::Solid{255, 0, 0}, "Solid { r: 255, g: 0, b: 0 }"},
        {method::Palette{{{255, 0, 0}, {0, 0, 255}}, {}}, "Palette { colors: [[255, 0, 0], [0, 0, 255]], indices: [] }"},
        {method::Palette{{{1, 2, 3}}, {0, 0}}, "Palette { colors: [[1, 2, 3]], indices: [0, 0] }"},
        {method::SmoothGrad{0, 0, 0}, "SmoothGrad { mode_type: 0, threshold: 0, compressed_residuals: 0 }"},
        {method::DCT{5, 1.0}, "DCT { quality: 5, smoothness: 1.0 }"},
        {method::DCT{80, 0.8125}, "DCT { quality: 80, smoothness: 0.8125 }"},
        {method::DCT{1, 0.00001}, "DCT { quality: 1, smoothness: 1e-5 }"},
        {method::DCT{1, 0.0}, "DCT { quality: 1, smoothness: 0.0 }"},
        {method::DCT{1, 0.0001}, "DCT { quality: 1, smoothness: 0.0001 }"},
        {method::DCT{1, 0.1}, "DCT { quality: 1, smoothness: 0.1 }"},
        {method::DCT{1, 1e16}, "DCT { quality: 1, smoothness: 1e16 }"},
        {method::DCT{1, 1.5e16}, "DCT { quality: 1, smoothness: 1.5e16 }"},
        {method::DCT{1, 1234567.0}, "DCT { quality: 1, smoothness: 1234567.0 }"},
        {method::DCT{1, -2.5e-7}, "DCT { quality: 1, smoothness: -2.5e-7 }"},
        {method::Predict14Tans{3, {0, 2, 2}}, "Predict14Tans { rows: 3, modes: [0, 2, 2] }"},
        {method::RepeatRow{2, 2}, "RepeatRow { period: 2, n_colors: 2 }"},
        {method::LinearGrad2D{1, 0}, "LinearGrad2D { direction: 1, max_error: 0 }"},
        {method::PaethPredict{1234}, "PaethPredict { sz: 1234 }"},
        {method::GradShort{1, 2, 3, 4, 5},
         "GradShort { c1_count: 1, c2_count: 2, line_pred: 3, raw_count: 4, unique_colors: 5 }"},
        {method::BlockPredict{1, 2, 3, 4}, "BlockPredict { n_blocks: 1, n_solid: 2, n_pred_solid: 3, n_normal: 4 }"},
        {method::TiledParallel{4, 256, 1}, "TiledParallel { ntiles: 4, tile_size: 256, mode: 1 }"},
        {method::EscapePalette{1, 2, 3}, "EscapePalette { colors: 1, escaped: 2, rle_saved: 3 }"},
        {method::PNGFilter{640, 480}, "PNGFilter { w: 640, h: 480 }"},
        {method::RLE{18446744073709551615ull, 0}, "RLE { orig: 18446744073709551615, rle_size: 0 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_method(c.method), c.text);
}

TEST(Describe, PresetTexts) {
    EXPECT_EQ(describe_preset(EncodePreset::lossless_only()), "LosslessOnly");
    EXPECT_EQ(describe_preset(EncodePreset::turbo()), "Turbo");
    EXPECT_EQ(describe_preset(EncodePreset::fast()), "Fast");
    EXPECT_EQ(describe_preset(EncodePreset::balanced()), "Balanced");
    EXPECT_EQ(describe_preset(EncodePreset::max()), "Max");
    // LossyDCT carries its quality into the text, while the presets above give nothing but a name.
    EXPECT_EQ(describe_preset(EncodePreset::lossy_dct(80)), "LossyDCT { quality: 80 }");
}

TEST(Framing, ContainerHeaderBytes) {
    // Numbers are little-endian here: 640 is 0x0280 and becomes 80 02 00 00, 480 becomes E0 01 00
    // 00 and 1000 starts with E8 03. Compact streams store their sides the other way round, high
    // byte first. Byte 4 holds the version, where a compact stream has its marker, and byte 5 the
    // flags passed in.
    EXPECT_EQ(write_container_header(0x80, 640, 480, 1000),
              test::bytes_of({'V', 'R', 'W', 0, 0x06, 0x80, 0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 0xE8, 0x03, 0, 0, 0, 0}));
}

TEST(Framing, MagicNeedsAllFourBytes) {
    EXPECT_TRUE(has_magic(test::bytes_of({'V', 'R', 'W', 0})));
    EXPECT_FALSE(has_magic(test::bytes_of({'V', 'R', 'W', 1})));
    // Three matching bytes are too few; the length has to be checked before the fourth byte is
    // read.
    EXPECT_FALSE(has_magic(test::bytes_of({'V', 'R', 'W'})));
}

TEST(Framing, ResultRatio) {
    // The ratio is original size over compressed size, 30000 / 12 = 2500, and the compressed size
    // is taken from the data itself.
    const EncodeResult r = make_encode_result(Bytes(12), method::RawZlib{}, 30000);
    EXPECT_EQ(r.compressed_size, 12u);
    EXPECT_DOUBLE_EQ(r.ratio, 2500.0);
    EXPECT_DOUBLE_EQ(make_encode_result(Bytes(), method::RawZlib{}, 30).ratio, 30.0);  // max(size, 1)
}

TEST(Strf, Placeholders) {
    // A uint8_t has to print as a number and not as a character, and 02X pads it to two upper-case
    // digits.
    EXPECT_EQ(strf("Unknown marker: 0x{:02X}", uint8_t(0x8e)), "Unknown marker: 0x8E");
    EXPECT_EQ(strf("{}x{}={}", 3u, -4, std::string("x")), "3x-4=x");
    // 2.25 is exact in binary and lies halfway between 2.2 and 2.3; the tie goes to the even
    // digit. Doubled braces come out as single ones.
    EXPECT_EQ(strf("{:.1f} MB {{}}", 2.25), "2.2 MB {}");
    EXPECT_EQ(strf("a {} b", 0.5), "a 0.5 b");
}

}  // namespace
}  // namespace qpx

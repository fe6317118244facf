// What a decode holds against what its memory check asked for, reader family by reader family: a picture
// of each kind decoded by the codec (decode_memory against decode_image's peak), and by the viewer's
// full resolution and preview (the figure their check asks for, read from its refusal under a budget of
// one byte, against their peak under a budget of exactly that figure). The peak must not pass the figure
// (but for the small fixed buffers the figures leave out), and the figure must not lie far above the
// peak. The pictures are moderate; the figures' own arithmetic is checked on sizes of gigabytes by the
// refusals (qpx_file_test.cpp).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "color_cache.h"
#include "colorspace.h"
#include "dct.h"
#include "delta.h"
#include "detectors.h"
#include "entropy.h"
#include "fixtures.h"
#include "image_files/full_decode.h"
#include "image_files/preview_loader.h"
#include "lz77_rans.h"
#include "paeth_predict.h"
#include "palette.h"
#include "pred_grad.h"
#include "predictor14.h"
#include "qpx/codec.h"
#include "qpx/strf.h"
#include "rle.h"
#include "smart_blocks.h"
#include "smooth_grad.h"
#include "stream_builders.h"
#include "stripe.h"
#include "subpal.h"
#include "test_images.h"

namespace qpx::app {
namespace {

namespace support = qpx::test;  // the codec tests' images and stream builders
using qpx::test::peak_during;
using qpx::test::TestImage;

// What a call holds that no figure counts: zlib's and libdeflate's state and window, tables, a 64 KiB
// piece on the stack's neighbour, the log's text, the test's own bookkeeping.
constexpr int64_t kFixed = int64_t{1} << 20;

// A figure may lie above the peak by this share of the peak (room that a worst case of the stream's kind
// would fill: an inflate's room up to its cap, a colour for every pixel of a colour cache), no more.
constexpr double kMostAbove = 0.3;

const StopTest kNeverStop = [] { return false; };

// The figure in a refusal's text: "... needs {N} bytes, ...".
uint64_t figure_of(const std::string& refusal) {
    const size_t at = refusal.find("needs ");
    if (at == std::string::npos || at + 6 >= refusal.size() || !std::isdigit(uint8_t(refusal[at + 6])))
        return 0;
    return std::stoull(refusal.substr(at + 6));
}

struct Measured {
    uint64_t figure = 0;
    int64_t peak = 0;
};

void expect_close(const std::string& where, const Measured& m) {
    ASSERT_GT(m.figure, 0u) << where;
    std::printf("%-44s check %12llu  peak %12lld  %.3f\n", where.c_str(), (unsigned long long)m.figure,
                (long long)m.peak, double(m.figure) / double(std::max<int64_t>(m.peak, 1)));
    EXPECT_LE(m.peak, int64_t(m.figure) + kFixed) << where << ": holds more than its check counted";
    EXPECT_LE(double(m.figure), double(m.peak) * (1.0 + kMostAbove) + double(kFixed))
        << where << ": the check asks for far more than it holds (peak " << m.peak << ")";
}

using Reading = std::function<Result<RgbaBuffer>(const MemoryBudget&)>;

// The least budget under which `read` reads: the figure of its check. From its refusal under a budget of
// one byte, raised to each later refusal's figure while a further check refuses; and where a path that
// falls back to another when its own check refuses (the sampled previews) reads under less than the
// figure the fallback named, the least budget it reads under, searched for.
uint64_t least_budget(const std::string& where, const Reading& read) {
    uint64_t budget = 1;
    for (;;) {
        auto r = read(MemoryBudget{budget});
        if (r) break;
        const uint64_t figure = figure_of(r.error());
        if (figure <= budget) {
            ADD_FAILURE() << where << ": refused without a figure above " << budget << ": " << r.error();
            return 0;
        }
        budget = figure;
    }
    if (budget == 1 || !read(MemoryBudget{budget - 1})) return budget;
    uint64_t refused = 1, reads = budget - 1;
    while (reads - refused > 1) {
        const uint64_t mid = refused + (reads - refused) / 2;
        (read(MemoryBudget{mid}) ? reads : refused) = mid;
    }
    return reads;
}

// The viewer's reading `read`: its check's figure, and its peak under a budget of exactly that figure.
Measured viewer_reading(const std::string& where, const Reading& read) {
    Measured m;
    m.figure = least_budget(where, read);
    if (m.figure == 0) return m;
    Result<RgbaBuffer> picture = Error{"not read"};
    m.peak = peak_during([&] { picture = read(MemoryBudget{m.figure}); });
    EXPECT_TRUE(picture) << where << ": " << picture.error();
    return m;
}

void check_viewer(const std::string& name, const Bytes& file) {
    std::ostringstream log;
    expect_close(name + ", full resolution",
                 viewer_reading(name + ", full resolution", [&](const MemoryBudget& b) {
                     return decode_full_rgba(file, log, b, kNeverStop);
                 }));
    expect_close(name + ", preview", viewer_reading(name + ", preview", [&](const MemoryBudget& b) {
                     return load_preview_bytes(file, log, b, kNeverStop);
                 }));
}

void check_codec(const std::string& name, const Bytes& stream) {
    const DecodeMemory memory = decode_memory(stream);
    Result<DecodedImage> picture = Error{"not read"};
    const int64_t peak =
        peak_during([&] { picture = decode_image(stream, kDefaultDecodeLimit, kNeverStop); });
    ASSERT_TRUE(picture) << name << ": " << picture.error();
    EXPECT_EQ(memory.picture, picture->pixels.size()) << name;
    expect_close(name + ", codec", {memory.held, peak});
}

Bytes stream_of(const Result<EncodeResult>& r) {
    EXPECT_TRUE(r) << r.error();
    return r ? r->data : Bytes{};
}
Bytes stream_of(const std::optional<EncodeResult>& r) {
    EXPECT_TRUE(r.has_value());
    return r ? r->data : Bytes{};
}

struct Family {
    const char* name;
    std::function<Bytes()> make;
};

// Pictures of about a megapixel, an odd size, in the content each coder is made for.
constexpr uint32_t kW = 1031, kH = 769;

TestImage photo() {
    return support::make_photo_like(kW, kH, 7);
}
TestImage screen() {
    return support::make_screen_like(kW, kH, 3);
}

const std::vector<Family>& codec_families() {
    static const std::vector<Family> families = {
        {"compact zlib", [] { return stream_of(enc_raw(photo().pixels, kW, kH, {})); }},
        {"compact left delta, rANS",
         [] { return support::compact_stream(0x81, kW, kH, rans_encode(delta_filter(photo().pixels, kW))); }},
        {"compact run-length rANS",
         [] {
             const TestImage img = support::make_screen_like(kW, kH, 3);
             return support::compact_stream(
                 0x80, kW, kH, support::cat(support::bytes_of({'a'}), rans_encode(encode_rle(img.pixels))));
         }},
        {"compact run-length",
         [] {
             return support::compact_stream(0x80, kW, kH,
                                            encode_rle(support::make_screen_like(kW, kH, 3).pixels));
         }},
        {"compact grey reading",
         [] {
             return support::compact_stream(0x84, kW, kH, support::zlib_of(Bytes(size_t(kW) * kH * 3, 1), 9));
         }},
        {"container zlib",
         [] { return support::container_with(0x80, kW, kH, support::zlib_of(photo().pixels)); }},
        {"container legacy filter",
         [] { return support::container_with(0x84, kW, kH, support::zlib_of(photo().pixels)); }},
        {"palette container",
         [] { return stream_of(encode_palette(support::make_few_colors(kW, kH, 12, 5).pixels, kW, kH)); }},
        {"sub-palette container",
         [] { return stream_of(encode_subpal(support::make_tiled_colors(kW, kH, 4, 5).pixels, kW, kH)); }},
        {"striped", [] { return stream_of(encode_stripe_full(photo().pixels, kW, kH, 0, 0)); }},
        {"SmoothGrad",
         [] {
             return stream_of(encode_smooth_grad(support::make_ramp(kW, kH, true, 10, 240).pixels, kW, kH));
         }},
        {"PaethPredict", [] { return stream_of(encode_paeth_filter(screen().pixels, kW, kH, 0)); }},
        {"Predict14", [] { return stream_of(encode_predict14(screen().pixels, kW, kH)); }},
        {"PredGradV7", [] { return stream_of(encode_pred_grad_v7(screen().pixels, kW, kH)); }},
        {"Predict14 subgreen",
         [] {
             return stream_of(encode_predict14_subgreen(support::make_soft_grey(kW, kH, 4).pixels, kW, kH));
         }},
        {"ColorCacheP14",
         [] {
             return stream_of(encode_color_cache_p14(support::make_screen_like(kW, kH, 9).pixels, kW, kH));
         }},
        {"LZ77+rANS",
         [] { return stream_of(encode_lz77_rans(support::make_screen_like(kW, kH, 4).pixels, kW, kH)); }},
        {"DCT transform",
         [] {
             return stream_of(encode_dct_quality(support::make_soft_grey(kW, kH, 2).pixels, kW, kH, 80, 0.9));
         }},
        {"SmartBlocks",
         [] {
             return stream_of(
                 encode_smart_blocks(support::make_flat_blocks(kW, kH, 2).pixels, kW, kH, 75, 1.0));
         }},
        {"SmartDCT",
         [] {
             Bytes records;
             const uint16_t bw = (kW + 7) / 8, bh = (kH + 7) / 8;
             for (uint32_t b = 0; b < uint32_t(bw) * bh; ++b)
                 records =
                     support::cat(std::move(records),
                                  support::smart_dct_record(0x41, int32_t(b % 200), 3, -4, {130, 128, 127}));
             return support::smart_dct_stream(kW, kH, bw, bh, records);
         }},
        {"Hybrid around Predict14",
         [] {
             const Bytes embedded = stream_of(encode_predict14(screen().pixels, kW, kH));
             const uint64_t blocks = uint64_t((kW + 7) / 8) * ((kH + 7) / 8);
             Bytes bitmap((blocks + 7) / 8, 0x11);
             const uint64_t marked = blocks / 4;
             return support::hybrid_stream(kW, kH, embedded, bitmap,
                                           support::zlib_of(Bytes(size_t(marked) * 192, 129)));
         }},
        {"Solid",
         [] { return stream_of(encode_solid(support::make_solid(kW, kH, 1, 2, 3).pixels, kW, kH)); }},
    };
    return families;
}

TEST(DecodeMemory, EveryCodecReaderHoldsWhatItsCheckCounts) {
    for (const Family& f : codec_families()) {
        const Bytes stream = f.make();
        ASSERT_FALSE(stream.empty()) << f.name;
        check_codec(f.name, stream);
        check_viewer(f.name, stream);
    }
}

// ContextRans decodes its symbols, or inflates its RGB bytes, straight into the picture: beside it only a
// rANS block is held, whole, while its symbols are read backwards from its end.
TEST(DecodeMemory, ContextRansHoldsNoMoreThanItsBlockBesideThePicture) {
    const TestImage big = support::make_screen_like(3900, 2140, 11);  // the preview decodes it whole
    const std::vector<std::pair<std::string, Bytes>> streams = {
        {"ContextRans, rANS block",
         support::compact_stream(0x9B, kW, kH, support::zlib_of(rans_encode(photo().pixels)))},
        {"ContextRans, RGB bytes", support::compact_stream(0x9B, kW, kH, support::zlib_of(photo().pixels))},
        {"large ContextRans",
         support::compact_stream(0x9B, big.width, big.height, support::zlib_of(rans_encode(big.pixels)))},
    };
    for (const auto& [name, stream] : streams) {
        check_codec(name, stream);
        check_viewer(name, stream);
    }
}

// The viewer's own readers: its container reader (rANS plane, zlib rows), the legacy layouts, and over the
// pixel budget the sampled previews and the whole decode sampled after it.
TEST(DecodeMemory, TheViewersOwnReadersHoldWhatTheirChecksCount) {
    const TestImage img = photo();
    const Bytes plane_grey = [&] {
        Bytes g(size_t(kW) * kH);
        for (size_t i = 0; i < g.size(); ++i) g[i] = img.pixels[3 * i];
        return g;
    }();
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"container rANS", support::container_with(0x80, kW, kH, rans_encode(img.pixels))},
        {"Legacy VRW, raw rows", test::legacy_vrw_file(2, kW, kH, support::zlib_of(img.pixels))},
        {"Legacy QPXI", test::qpxi_file(kW, kH, support::zlib_of(plane_grey))},
    };
    for (const auto& [name, file] : files) check_viewer(name, file);

    // Over the pixel budget (3840 × 2160): sampled as read, or decoded whole and sampled.
    const uint32_t w = 3900, h = 2140;
    const TestImage big = support::make_screen_like(w, h, 11);
    const std::vector<std::pair<std::string, Bytes>> large = {
        {"large container zlib", support::container_with(0x80, w, h, support::zlib_of(big.pixels))},
        {"large container rANS", support::container_with(0x80, w, h, rans_encode(big.pixels))},
        {"large striped", stream_of(encode_stripe_full(big.pixels, w, h, 0, 0))},
        {"large compact zlib", support::compact_stream(0x80, w, h, support::zlib_of(big.pixels))},
        {"large LinearGrad2D",
         support::compact_stream(0x88, w, h, support::bytes_of({0, 1, 0, 0, 0, 255, 255, 255}))},
    };
    for (const auto& [name, file] : large) check_viewer(name, file);
}

// The other formats' decoders, the libraries' own buffers included: whole, and over the pixel budget
// reduced in the IDCT, sampled as read, or decoded whole and resized.
TEST(DecodeMemory, TheImageDecodersHoldWhatTheirChecksCount) {
    const TestImage img = photo();
    const auto rows_of = [](const TestImage& t, int c) {
        return [&t, c](uint32_t y, uint8_t* r) {
            for (uint32_t x = 0; x < t.width; ++x)
                for (int k = 0; k < c; ++k)
                    r[size_t(x) * c + k] = t.pixels[(size_t(y) * t.width + x) * 3 + size_t(k % 3)];
        };
    };
    const auto png = [&](const TestImage& t, bool interlaced) {
        test::PngSpec s;
        s.width = t.width, s.height = t.height, s.interlaced = interlaced, s.row = rows_of(t, 3);
        return test::write_png(s);
    };
    const auto jpeg = [&](const TestImage& t, bool progressive) {
        test::JpegSpec s;
        s.width = t.width, s.height = t.height, s.progressive = progressive, s.row = rows_of(t, 3);
        return test::write_jpeg(s);
    };
    const auto gif = [](const TestImage& t) {
        test::GifFrame f{0, 0, t.width, t.height};
        f.indices.resize(size_t(t.width) * t.height);
        for (size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = t.pixels[3 * i] >> 6;
        return test::write_gif(t.width, t.height, {{0, 0, 0}, {80, 80, 80}, {160, 160, 160}, {240, 240, 240}},
                               {f});
    };
    const auto bmp = [](const TestImage& t) {
        test::BmpSpec s;
        s.width = int32_t(t.width), s.height = -int32_t(t.height);
        const size_t stride = (size_t(t.width) * 3 + 3) / 4 * 4;
        s.pixel_data.resize(stride * t.height);
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x)
                for (int k = 0; k < 3; ++k)
                    s.pixel_data[y * stride + x * 3 + size_t(k)] =
                        t.pixels[(size_t(y) * t.width + x) * 3 + size_t(2 - k)];
        return test::write_bmp(s);
    };
    const TestImage big = support::make_screen_like(3900, 2140, 5);  // just over the pixel budget
    const TestImage photo2 = support::make_photo_like(kW, kH, 8);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"PNG", png(img, false)},
        {"PNG interlaced", png(img, true)},
        {"JPEG", jpeg(img, false)},
        {"JPEG progressive", jpeg(img, true)},
        {"GIF", gif(img)},
        {"BMP", bmp(img)},
        {"WebP lossless", test::write_webp(img.pixels, kW, kH, 3, true)},
        {"WebP lossy", test::write_webp(img.pixels, kW, kH, 3, false)},
        {"WebP animated",
         test::write_animated_webp({test::rgba_of(img.pixels), test::rgba_of(photo2.pixels)}, kW, kH)},
        {"large PNG", test::solid_png(big.width, big.height, 10, 20, 30)},
        {"large PNG interlaced", png(big, true)},
        {"large JPEG progressive", jpeg(big, true)},
        {"large GIF", gif(big)},
        {"large WebP lossless", test::write_webp(big.pixels, big.width, big.height, 3, true)},
    };
    for (const auto& [name, file] : files) check_viewer(name, file);
}

}  // namespace
}  // namespace qpx::app

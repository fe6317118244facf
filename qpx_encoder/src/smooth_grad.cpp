// SmoothGrad stream (0x89): every row (or every column) predicted as a straight ramp between its two
// end pixels; the end pixels stored as they are, the residuals differenced and deflated.
//
//   0    magic "VRW\0"
//   4    marker 0x89
//   5    width  u16 big-endian
//   7    height u16 big-endian
//   9    form and threshold: bit 7 set = column form; bits 0..6 = threshold 3, 7, 15 or 31 (not read)
//   10   end pixels, 6 bytes per line: first then last pixel R G B R G B; H lines (row form, each row
//        left to right) or W lines (column form, each column top to bottom)
//   10 + 6 x lines   zlib stream (level 9) to the end: the differenced residuals
//
// Residuals: for each interior position of each line (lines in order), per channel R G B, pixel minus
// prediction as a signed byte. Differenced: d0 = r0 + 128, di = ri - r(i-1) + 128, modulo 256. A form
// whose residuals do not all lie in -128..127 gives no stream, so every stream reads back exactly.
// Prediction of position i of a line of n pixels with ends s and e, t = i / (n - 1): s when t <= 0,
// e when t >= 1, else t x e + (1 - t) x s + 0.5, clamped to 0..255 and truncated. The reader rebuilds
// each interior channel as clamp(prediction + residual), or the prediction alone once the residuals
// run out. It rejects: length <= 9 "Header too short"; bad magic "Invalid magic"; another marker "Not
// SmoothGrad"; W or H 0; a short end-pixel block "Not enough endpoint data"; W x H x 3 above the decode
// limit; an inflate failure "Failed to decompress residuals".
//
// The prediction is floating point and shared by both sides; this file is built without
// floating-point contraction, so no fused multiply-add can change a value.
#include "smooth_grad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bytes.h"
#include "compact_input.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr size_t kEndsAt = 10;
constexpr uint8_t kColumnForm = 0x80;
constexpr double kMaxAverageError = 20.0;

// t = i / (n - 1) for every position of a line of n pixels (n >= 2).
std::vector<double> ramp_positions(uint32_t n) {
    std::vector<double> t(n);
    for (uint32_t i = 0; i < n; ++i) t[i] = double(i) / double(n - 1);
    return t;
}

int ramp_value(int s, int e, double t) {
    if (t <= 0.0) return s;
    if (t >= 1.0) return e;
    const double v = t * double(e) + (1.0 - t) * double(s) + 0.5;
    return int(std::clamp(v, 0.0, 255.0));
}

uint8_t threshold_for(int measure) {
    for (uint8_t t : {3, 7, 15}) {
        if (measure <= t) return t;
    }
    return 31;
}

// A line walk over the image: `lines` lines of `n` pixels; pixel i of line l is at
// l * line_step + i * pixel_step bytes.
struct Form {
    bool columns;
    uint32_t lines, n;
    size_t line_step, pixel_step;
};

Form row_form(uint32_t w, uint32_t h) { return {false, h, w, size_t(w) * 3, 3}; }
Form column_form(uint32_t w, uint32_t h) { return {true, w, h, 3, size_t(w) * 3}; }

std::optional<Bytes> try_form(ByteSpan pixels, uint32_t w, uint32_t h, const Form& f, uint64_t budget) {
    const std::vector<double> t = ramp_positions(f.n);
    const size_t interior = f.n - 2;
    Bytes residuals(size_t(f.lines) * interior * 3);
    uint64_t total_error = 0;
    int max_pixel_error = 0, max_abs_residual = 0;
    size_t k = 0;
    for (uint32_t l = 0; l < f.lines; ++l) {
        const uint8_t* line = pixels.data() + l * f.line_step;
        const uint8_t* s = line;
        const uint8_t* e = line + (f.n - 1) * f.pixel_step;
        for (uint32_t i = 1; i + 1 < f.n; ++i) {
            const uint8_t* px = line + i * f.pixel_step;
            int error = 0;
            for (int c = 0; c < 3; ++c) {
                const int r = px[c] - ramp_value(s[c], e[c], t[i]);
                if (r < -128 || r > 127) return std::nullopt;  // would not read back exactly
                error += std::abs(r);
                max_abs_residual = std::max(max_abs_residual, std::abs(r));
                residuals[k++] = uint8_t(r);
            }
            total_error += uint64_t(error);
            max_pixel_error = std::max(max_pixel_error, error);
        }
    }
    const double average = double(total_error) / (double(w) * double(h));
    if (average > kMaxAverageError) return std::nullopt;

    uint8_t prev = 0;
    for (uint8_t& r : residuals) {
        const uint8_t cur = r;
        r = uint8_t(cur - prev + 128);
        prev = cur;
    }
    const uint8_t threshold = threshold_for(f.columns ? max_abs_residual : max_pixel_error);
    const uint64_t ends = uint64_t(f.lines) * 6;
    Bytes out = write_marker_header(marker::SmoothGrad, w, h);
    put_u8(out, uint8_t(threshold + (f.columns ? kColumnForm : 0)));
    for (uint32_t l = 0; l < f.lines; ++l) {
        const uint8_t* line = pixels.data() + l * f.line_step;
        put_bytes(out, ByteSpan(line, 3));
        put_bytes(out, ByteSpan(line + (f.n - 1) * f.pixel_step, 3));
    }
    // The stream must be shorter than the raw pixels and fit the budget.
    const uint64_t raw = uint64_t(w) * h * 3;
    const uint64_t limit = std::min(raw - 1, budget);
    if (limit <= out.size() || !zlib_compress_append(out, residuals, 9, limit - out.size())) return std::nullopt;
    const uint64_t total = out.size();
    std::fprintf(stderr, "%s\n",
                 strf("{} {}x{} threshold={} avg_res={:.1f} endpoints={}B compressed={}B total={}B raw={}B "
                      "ratio={:.1f}x",
                      f.columns ? "[SmoothGrad-Col]" : "[SmoothGrad]", w, h, threshold, average, ends,
                      total - kEndsAt - ends, total, raw, double(raw) / double(total))
                     .c_str());
    return out;
}

}  // namespace

std::optional<EncodeResult> encode_smooth_grad_form(ByteSpan pixels, uint32_t width, uint32_t height, bool columns,
                                                    uint64_t budget) {
    if (!fits_compact_stream(pixels, width, height)) return std::nullopt;
    const bool fits = columns ? (width >= 2 && height >= 4) : (width >= 4 && height >= 2);
    if (!fits) return std::nullopt;
    auto stream = try_form(pixels, width, height, columns ? column_form(width, height) : row_form(width, height), budget);
    if (!stream) return std::nullopt;
    const uint64_t len = stream->size();
    return make_encode_result(std::move(*stream), method::SmoothGrad{0, 0, len}, pixels.size());
}

std::optional<EncodeResult> encode_smooth_grad(ByteSpan pixels, uint32_t width, uint32_t height) {
    auto rows = encode_smooth_grad_form(pixels, width, height, false);
    auto cols = encode_smooth_grad_form(pixels, width, height, true);
    return (cols && (!rows || cols->compressed_size < rows->compressed_size)) ? std::move(cols) : std::move(rows);
}

Result<DecodedImage> decode_smooth_grad(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() <= 9) return Error{"Header too short"};
    if (!has_magic(stream)) return Error{"Invalid magic"};
    if (stream[4] != marker::SmoothGrad) return Error{"Not SmoothGrad"};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return Error{strf("SmoothGrad: invalid dims {}x{}", w, h)};
    const Form f = (stream[9] & kColumnForm) ? column_form(w, h) : row_form(w, h);
    const size_t ends = size_t(f.lines) * 6;
    if (stream.size() < kEndsAt + ends) return Error{"Not enough endpoint data"};
    auto out = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out) return out.err();

    const size_t interior = f.n >= 2 ? f.n - 2 : 0;
    auto z = zlib_inflate_view(stream.subspan(kEndsAt + ends), uint64_t(f.lines) * interior * 3,
                               ZlibOutput::Growing, &ctx.stop);
    if (!z) return z.stopped() ? z.err() : Error{"Failed to decompress residuals"};
    const ByteSpan d = z->data();

    const std::vector<double> t = ramp_positions(std::max<uint32_t>(f.n, 2));
    const uint8_t* end_pixels = stream.data() + kEndsAt;
    size_t k = 0;
    uint8_t acc = 0;  // running residual, as a byte
    for (uint32_t l = 0; l < f.lines; ++l) {
        uint8_t* line = out->data() + l * f.line_step;
        const uint8_t* s = end_pixels + 6 * size_t(l);
        const uint8_t* e = s + 3;
        std::copy_n(s, 3, line);
        std::copy_n(e, 3, line + (f.n - 1) * f.pixel_step);  // a one-pixel line keeps the last
        for (uint32_t i = 1; i + 1 < f.n; ++i) {
            uint8_t* px = line + i * f.pixel_step;
            for (int c = 0; c < 3; ++c) {
                const int p = ramp_value(s[c], e[c], t[i]);
                if (k < d.size()) {
                    acc = uint8_t(acc + d[k++] - 128);
                    px[c] = uint8_t(std::clamp(p + int(int8_t(acc)), 0, 255));
                } else {
                    px[c] = uint8_t(p);
                }
            }
        }
        if (ctx.stop(uint64_t(f.n) * 3)) return stopped_error();
    }
    return DecodedImage{std::move(out).value(), w, h, method::SmoothGrad{}};
}

DecodeMemory smooth_grad_memory(ByteSpan stream) {
    if (stream.size() <= 9) return {};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return {};
    const Form f = (stream[9] & kColumnForm) ? column_form(w, h) : row_form(w, h);
    const size_t ends = size_t(f.lines) * 6;
    if (stream.size() < kEndsAt + ends) return {};
    const uint64_t interior = f.n >= 2 ? f.n - 2 : 0;
    const uint64_t residuals = inflate_room(uint64_t(f.lines) * interior * 3, stream.size() - kEndsAt - ends);
    const uint64_t ramp = uint64_t(std::max<uint32_t>(f.n, 2)) * sizeof(double);
    return picture_and(w, h, held_add(residuals, ramp));
}

}  // namespace qpx

// Uniform-structure streams: the three early detectors and their readers.
#include "detectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "compact_input.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

using Rgb = std::array<uint8_t, 3>;

// The 9 header bytes, then one colour of 3 bytes.
constexpr size_t kSolidSize = 12;
// The 9 header bytes, the period and the colour count; 3 bytes for each colour follow.
constexpr size_t kRepeatRowHeader = 11;
// Bounds the encoder's search only: decode_repeat_row takes whatever period the byte holds, up to
// 255.
constexpr uint32_t kMaxPeriod = 16;
// The 9 header bytes, the max error, the direction, then the start and end colours.
constexpr size_t kLinearGradSize = 17;
// The direction values are stored in the stream and checked by the reader, so changing them would
// make existing streams unreadable.
constexpr uint8_t kAlongRows = 1;
constexpr uint8_t kDownColumns = 2;

Rgb pixel_at(const uint8_t* p) { return {p[0], p[1], p[2]}; }

// Every pixel of the row equals its first pixel.
bool row_is_one_colour(const uint8_t* row, uint32_t width) {
    // A row of one pixel passes without any comparison.
    for (uint32_t x = 1; x < width; ++x)
        if (std::memcmp(row + size_t(x) * 3, row, 3) != 0) return false;
    return true;
}

// Largest absolute channel difference between a pixel and a colour.
unsigned difference(const uint8_t* p, const Rgb& c) {
    unsigned d = 0;
    // The channels are widened to int before subtracting, so the sign survives until abs. (10, 20,
    // 30) against (12, 20, 25) gives 5, the largest of the three.
    for (int k = 0; k < 3; ++k) d = std::max(d, unsigned(std::abs(int(p[k]) - int(c[k]))));
    return d;
}

Rgb ramp_colour(const Rgb& a, const Rgb& b, uint64_t i, uint64_t n) {
    return {ramp_channel(a[0], b[0], i, n), ramp_channel(a[1], b[1], i, n), ramp_channel(a[2], b[2], i, n)};
}

// Fills `count` pixels with one colour: the first pixel, then copies of what is filled so far.
void fill(uint8_t* dst, const Rgb& c, uint64_t count) {
    // Without this, the first memcpy would write a pixel even when none was asked for.
    if (count == 0) return;
    std::memcpy(dst, c.data(), 3);
    for (uint64_t done = 1; done < count;) {
        // The filled part doubles until the rest is shorter: for 7 pixels, `done` goes 1, 2, 4, 7.
        // Since k never exceeds `done`, source and destination do not overlap, as memcpy requires.
        const uint64_t k = std::min(done, count - done);
        std::memcpy(dst + done * 3, dst, k * 3);
        done += k;
    }
}

// Row form: all rows alike, row 0 within `tolerance` of the ramp between its ends. The max error, or
// nothing.
std::optional<unsigned> fit_along_rows(ByteSpan pixels, uint32_t width, uint32_t height, unsigned tolerance) {
    const uint8_t* row0 = pixels.data();
    const size_t row_bytes = size_t(width) * 3;
    if (width < 2) return std::nullopt;
    const Rgb first = pixel_at(row0), last = pixel_at(row0 + row_bytes - 3);
    // Equal ends would make the ramp flat, so a one-colour row is refused here, and so is a row
    // that departs from its first colour and returns to it.
    if (first == last) return std::nullopt;
    // The tolerance does not apply between rows: they must match row 0 byte for byte, since the
    // reader copies its rebuilt row 0 downwards.
    for (uint64_t y = 1; y < height; ++y)
        if (std::memcmp(row0 + y * row_bytes, row0, row_bytes) != 0) return std::nullopt;
    unsigned worst = 0;
    for (uint32_t x = 0; x < width; ++x) {
        // The comparison is with the very colour the reader will compute, so `worst` is the true
        // error of the decoded picture.
        worst = std::max(worst, difference(row0 + size_t(x) * 3, ramp_colour(first, last, x, width)));
        if (worst > tolerance) return std::nullopt;
    }
    return worst;
}

// Column form: every pixel of row y within `tolerance` of position y of the ramp between the first
// pixels of the first and the last row. The max error, or nothing.
std::optional<unsigned> fit_down_columns(ByteSpan pixels, uint32_t width, uint32_t height, unsigned tolerance) {
    const size_t row_bytes = size_t(width) * 3;
    if (height < 2) return std::nullopt;
    const Rgb first = pixel_at(pixels.data()), last = pixel_at(pixels.data() + (height - 1) * row_bytes);
    if (first == last) return std::nullopt;
    unsigned worst = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const Rgb c = ramp_colour(first, last, y, height);
        const uint8_t* row = pixels.data() + y * row_bytes;
        for (uint32_t x = 0; x < width; ++x) {
            // Pixels within a row may differ from each other, as long as each stays within the
            // tolerance of the one colour the reader fills the row with.
            worst = std::max(worst, difference(row + size_t(x) * 3, c));
            if (worst > tolerance) return std::nullopt;
        }
    }
    return worst;
}

EncodeResult linear_grad_stream(uint32_t width, uint32_t height, uint8_t direction, unsigned max_error,
                                const Rgb& start, const Rgb& end) {
    Bytes out = write_marker_header(marker::LinearGrad2D, width, height);
    // The narrowing loses nothing: both fits stop above the tolerance, which encode_linear_grad2d
    // takes as a uint8_t.
    put_u8(out, uint8_t(max_error));
    put_u8(out, direction);
    put_bytes(out, start);
    put_bytes(out, end);
    return make_encode_result(std::move(out), method::LinearGrad2D{direction, uint8_t(max_error)},
                              uint64_t(width) * height * 3);
}

}  // namespace

// Used by the fits above and by decode_linear_grad2d alike: a change in its rounding would alter
// how existing streams decode. Position 0 gives a and position n - 1 gives b; from 10 to 20 with n
// = 4, position 1 is 13.33 and rounds to 13.
uint8_t ramp_channel(uint8_t a, uint8_t b, uint64_t i, uint64_t n) {
    // One position has no span to divide by: n - 1 would be 0.
    if (n < 2) return a;
    const double v = (double(b) - double(a)) * double(i) / double(n - 1) + double(a);
    // std::round takes halves away from zero, so the middle of 0 to 255 over three positions,
    // 127.5, becomes 128.
    return uint8_t(std::clamp(std::round(v), 0.0, 255.0));
}

std::optional<EncodeResult> encode_solid(ByteSpan pixels, uint32_t width, uint32_t height) {
    if (!fits_compact_stream(pixels, width, height)) return std::nullopt;
    const size_t row_bytes = size_t(width) * 3;
    if (!row_is_one_colour(pixels.data(), width)) return std::nullopt;
    // Row 0 is known to be one colour by now, so comparing whole rows with it settles every other
    // pixel.
    for (uint64_t y = 1; y < height; ++y)
        if (std::memcmp(pixels.data() + y * row_bytes, pixels.data(), row_bytes) != 0) return std::nullopt;
    Bytes out = write_marker_header(marker::Solid, width, height);
    put_bytes(out, pixels.first(3));
    return make_encode_result(std::move(out), method::Solid{pixels[0], pixels[1], pixels[2]}, pixels.size());
}

std::optional<EncodeResult> encode_repeat_row(ByteSpan pixels, uint32_t width, uint32_t height) {
    if (!fits_compact_stream(pixels, width, height) || height < 2) return std::nullopt;
    const size_t row_bytes = size_t(width) * 3;
    const uint8_t* px = pixels.data();
    // At least two full periods must fit in the height: 5 rows allow periods 1 and 2 only.
    const uint32_t max_period = std::min(height / 2, kMaxPeriod);
    // The shortest period wins. For rows A B A B A, p = 1 fails at row 1 and p = 2 holds to the
    // end; a one-colour image of two or more rows already matches at p = 1.
    for (uint32_t p = 1; p <= max_period; ++p) {
        // Rows 0 .. p-1 must each be one colour; once one is not, no longer period can fit either.
        if (!row_is_one_colour(px + size_t(p - 1) * row_bytes, width)) return std::nullopt;
        bool repeats = true;
        for (uint64_t y = p; y < height && repeats; ++y)
            repeats = std::memcmp(px + y * row_bytes, px + (y % p) * row_bytes, row_bytes) == 0;
        if (!repeats) continue;
        Bytes out = write_marker_header(marker::RepeatRow, width, height);
        // Period and colour count are separate bytes in the stream, though the encoder always
        // writes them equal.
        put_u8(out, uint8_t(p));
        put_u8(out, uint8_t(p));
        // One pixel stands for each row, because the passes up to this p have shown rows 0 to p -
        // 1 to be one colour each.
        for (uint32_t y = 0; y < p; ++y) put_bytes(out, pixels.subspan(y * row_bytes, 3));
        return make_encode_result(std::move(out), method::RepeatRow{p, p}, pixels.size());
    }
    return std::nullopt;
}

std::optional<EncodeResult> encode_linear_grad2d(ByteSpan pixels, uint32_t width, uint32_t height,
                                                 uint8_t tolerance) {
    if (!fits_compact_stream(pixels, width, height) || (width < 2 && height < 2)) return std::nullopt;
    const size_t row_bytes = size_t(width) * 3;
    const Rgb first = pixel_at(pixels.data());
    // At most one form can fit: alike rows make the first pixels of the first and last row equal,
    // which the column form refuses. A one-colour image fits neither.
    if (auto err = fit_along_rows(pixels, width, height, tolerance))
        return linear_grad_stream(width, height, kAlongRows, *err, first, pixel_at(pixels.data() + row_bytes - 3));
    if (auto err = fit_down_columns(pixels, width, height, tolerance))
        return linear_grad_stream(width, height, kDownColumns, *err, first,
                                  pixel_at(pixels.data() + (height - 1) * row_bytes));
    return std::nullopt;
}

Result<DecodedImage> decode_solid(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() < kMarkerHeaderSize) return Error{"Truncated solid"};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return Error{"Invalid solid dimensions"};
    // Checked after the sides, so a bare header with a zero side is reported as bad dimensions and
    // not as truncated. Bytes after the colour are ignored.
    if (stream.size() < kSolidSize) return Error{"Truncated solid"};
    auto px = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!px) return px.err();
    const Rgb c = pixel_at(stream.data() + 9);
    const size_t row_bytes = size_t(w) * 3;
    uint8_t* out = px->data();
    // Only row 0 is built from the colour; the rows below are copies of it, with the stop poll
    // asked after each.
    fill(out, c, w);
    for (uint32_t y = 1; y < h; ++y) {
        std::memcpy(out + y * row_bytes, out, row_bytes);
        if (ctx.stop(row_bytes)) return stopped_error();
    }
    return DecodedImage{std::move(px).value(), w, h, method::Solid{c[0], c[1], c[2]}};
}

Result<DecodedImage> decode_repeat_row(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() < kRepeatRowHeader)
        return Error{strf("RepeatRow: truncated: {} bytes, need {}", stream.size(), kRepeatRowHeader)};
    const uint8_t period_byte = stream[9];
    const uint32_t n = stream[10];
    // The size is checked twice: first so that the count byte can be read, then for the colours it
    // announces. A count of 2 needs 17 bytes.
    const size_t need = kRepeatRowHeader + size_t(n) * 3;
    if (stream.size() < need) return Error{strf("RepeatRow: truncated: {} bytes, need {}", stream.size(), need)};
    const auto [w, h] = read_marker_dims(stream);
    // A stored period of 0 is read as 1, so every row takes colour 0.
    const uint32_t period = period_byte == 0 ? 1 : period_byte;
    // Row y takes colour y mod period: the first min(H, period) colour numbers are used.
    if (std::min(h, period) > n) return Error{strf("RepeatRow: row {} needs colour {}, stream holds {}", n, n, n)};
    auto px = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!px) return px.err();
    const size_t row_bytes = size_t(w) * 3;
    uint8_t* out = px->data();
    // A zero width gives empty rows, and the loop is skipped.
    for (uint32_t y = 0; y < h && row_bytes > 0; ++y) {
        if (y < period) {
            fill(out + y * row_bytes, pixel_at(stream.data() + kRepeatRowHeader + y * 3), w);
        } else {
            // The row one period above is already written and has the same colour number, so
            // copying it is enough.
            std::memcpy(out + y * row_bytes, out + (y - period) * row_bytes, row_bytes);
        }
        if (ctx.stop(row_bytes)) return stopped_error();
    }
    // The period is reported as stored, so a 0 byte stays 0 here although it was read as 1.
    return DecodedImage{std::move(px).value(), w, h, method::RepeatRow{period_byte, n}};
}

Result<DecodedImage> decode_linear_grad2d(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() < kMarkerHeaderSize) return Error{"Truncated LinearGrad2D"};
    const auto [w, h] = read_marker_dims(stream);
    if (w == 0 || h == 0) return Error{strf("Invalid dimensions: {}x{}", w, h)};
    if (stream.size() < kLinearGradSize) return Error{"Truncated LinearGrad2D"};
    // Only reported back in the method; the ramp is rebuilt without it.
    const uint8_t max_error = stream[9];
    const uint8_t direction = stream[10];
    if (direction != kAlongRows && direction != kDownColumns)
        return Error{strf("Unknown LinearGrad2D direction: {}", direction)};
    auto px = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!px) return px.err();
    const Rgb start = pixel_at(stream.data() + 11), end = pixel_at(stream.data() + 14);
    uint8_t* out = px->data();
    const size_t row_bytes = size_t(w) * 3;
    for (uint32_t y = 0; y < h; ++y) {
        if (direction == kDownColumns) {
            fill(out + y * row_bytes, ramp_colour(start, end, y, h), w);
        } else if (y == 0) {
            // Row 0 is computed pixel by pixel, and later rows copy it. With a width of 1,
            // ramp_channel gives the start colour.
            for (uint32_t x = 0; x < w; ++x) fill(out + size_t(x) * 3, ramp_colour(start, end, x, w), 1);
        } else {
            std::memcpy(out + y * row_bytes, out, row_bytes);
        }
        if (ctx.stop(row_bytes)) return stopped_error();
    }
    return DecodedImage{std::move(px).value(), w, h, method::LinearGrad2D{direction, max_error}};
}

// The readers above write straight into the picture and build no second buffer of its size. A
// stream too short for its sides to be read gives an empty result.
DecodeMemory described_memory(ByteSpan stream) {
    if (stream.size() < kMarkerHeaderSize) return {};
    const auto [w, h] = read_marker_dims(stream);
    return picture_and(w, h, 0);
}

}  // namespace qpx

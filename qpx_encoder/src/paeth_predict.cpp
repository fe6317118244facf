// PaethPredict stream (0x8A): each channel predicted from its left, upper and upper-left neighbours by
// one of four filters; the residuals split into bytes, differenced and deflated.
//
//   0    magic "VRW\0"
//   4    marker 0x8A
//   5    width  u16 big-endian
//   7    height u16 big-endian
//   9    filter 0..3
//   10   zlib stream (level 9) to the end: W x H x 6 differenced residual bytes
//
// Filters, per channel, a = left, b = above, c = above-left, 0 outside the image:
//   0 Paeth: p = a + b - c; a when |p-a| <= |p-b| and |p-a| <= |p-c|, else b when |p-b| <= |p-c|, else c
//   1 clamp(a + b - c)      2 (a + b) >> 1      3 a
// Residual bytes: per pixel in raster order, per channel R G B, value minus prediction as int16
// little-endian. Differenced: the first byte as it is, each later byte minus the byte before, mod 256.
// The reader undoes the differencing and rebuilds each value as clamp(prediction + residual). It
// rejects: length <= 10 "Paeth: data too short"; W or H 0 "Invalid paeth dimensions"; filter above 3
// "Paeth: invalid filter {}"; W x H x 3 above the decode limit; an inflate failure "Paeth zlib: {}";
// an inflated length other than W x H x 6 "Paeth: size mismatch {} != {}" (a longer payload is
// inflated no further than one byte past it: "more than {}").
#include "paeth_predict.h"

#include <cstdio>

#include "bytes.h"
#include "compact_input.h"
#include "deflate.h"
#include "framing.h"
#include "predictor14.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr size_t kPayloadAt = 10;
constexpr uint8_t kFilters = 4;
constexpr uint64_t kCostOverPayload = 12;  // a filter pays only when its payload + 12 beats raw

template <int F>
int predict(int a, int b, int c) {
    if constexpr (F == 0) return paeth3(a, b, c);
    else if constexpr (F == 1) return clamp255(a + b - c);
    else if constexpr (F == 2) return (a + b) >> 1;
    else return a;
}

template <class Fn>
void with_filter(uint8_t f, Fn&& fn) {
    switch (f) {
        case 0: fn(std::integral_constant<int, 0>{}); break;
        case 1: fn(std::integral_constant<int, 1>{}); break;
        case 2: fn(std::integral_constant<int, 2>{}); break;
        default: fn(std::integral_constant<int, 3>{}); break;
    }
}

// The differenced residual bytes of the whole image under filter F, into out (W x H x 6 bytes).
template <int F>
void residual_bytes(const uint8_t* px, uint32_t w, uint32_t h, uint8_t* out) {
    const size_t stride = size_t(w) * 3;
    uint8_t prev = 0;
    auto put = [&](uint8_t v) {
        *out++ = uint8_t(v - prev);
        prev = v;
    };
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = px + y * stride;
        const uint8_t* up = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= 3) ? up[i - 3] : 0;
            const auto r = uint16_t(row[i] - predict<F>(a, b, c));
            put(uint8_t(r));
            put(uint8_t(r >> 8));
        }
    }
}

// Rebuilds row y of the image (at `row`, the row above just before it) from its differenced residual
// bytes (W x 6) under filter F. `prev` is the last undifferenced byte, carried from row to row. The
// first pixel and the first row, which lack neighbours, are done apart, so the inner loop has no tests.
template <int F>
void rebuild_row(const uint8_t* d, size_t stride, uint64_t y, uint8_t* row, uint8_t& prev) {
    auto residual = [&]() {
        const uint8_t lo = uint8_t(d[0] + prev);
        const uint8_t hi = uint8_t(d[1] + lo);
        prev = hi;
        d += 2;
        return int(int16_t(uint16_t(lo | (hi << 8))));
    };
    const uint8_t* up = y > 0 ? row - stride : row;  // not read on row 0
    for (size_t i = 0; i < 3; ++i) row[i] = uint8_t(clamp255(predict<F>(0, y > 0 ? up[i] : 0, 0) + residual()));
    if (y == 0) {
        for (size_t i = 3; i < stride; ++i) row[i] = uint8_t(clamp255(predict<F>(row[i - 3], 0, 0) + residual()));
    } else {
        for (size_t i = 3; i < stride; ++i)
            row[i] = uint8_t(clamp255(predict<F>(row[i - 3], up[i], up[i - 3]) + residual()));
    }
}

}  // namespace

std::optional<EncodeResult> encode_paeth_filter(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t filter,
                                                uint64_t budget) {
    if (!fits_compact_stream(pixels, width, height) || width < 2 || height < 2 || filter >= kFilters) return std::nullopt;
    const uint64_t raw = pixels.size();
    // The payload must beat the raw size by the stream's cost over it, and the stream fit the budget.
    if (raw <= kCostOverPayload || budget <= kPayloadAt) return std::nullopt;
    const uint64_t room = std::min(raw - kCostOverPayload - 1, budget - kPayloadAt);
    Bytes res(size_t(raw) * 2);
    with_filter(filter, [&](auto F) { residual_bytes<decltype(F)::value>(pixels.data(), width, height, res.data()); });
    Bytes stream = write_marker_header(marker::PaethPredict, width, height);
    put_u8(stream, filter);
    if (!zlib_compress_append(stream, res, 9, room)) return std::nullopt;
    const uint64_t len = stream.size();
    return make_encode_result(std::move(stream), method::PaethPredict{len}, raw);
}

void report_paeth(const EncodeResult& chosen, uint32_t width, uint32_t height) {
    const uint64_t total = chosen.data.size();
    std::fprintf(stderr, "%s\n",
                 strf("[PaethPredict] {}x{} best_filter={} total={}B raw={}B ratio={:.1f}x", width, height,
                      chosen.data[9], total, chosen.original_size, double(chosen.original_size) / double(total))
                     .c_str());
}

std::optional<EncodeResult> encode_paeth(ByteSpan pixels, uint32_t width, uint32_t height) {
    std::optional<EncodeResult> best;
    for (uint8_t f = 0; f < kFilters; ++f) {
        auto r = encode_paeth_filter(pixels, width, height, f);
        if (r && (!best || r->compressed_size < best->compressed_size)) best = std::move(r);
    }
    if (best) report_paeth(*best, width, height);
    return best;
}

Result<DecodedImage> decode_paeth(ByteSpan stream, const DecodeContext& ctx) {
    if (stream.size() <= kPayloadAt) return Error{"Paeth: data too short"};
    const auto dims = read_marker_dims(stream);
    const uint32_t w = dims.first, h = dims.second;  // named copies: the filter lambda captures them
    if (w == 0 || h == 0) return Error{"Invalid paeth dimensions"};
    const uint8_t filter = stream[9];
    if (filter >= kFilters) return Error{strf("Paeth: invalid filter {}", filter)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    const size_t stride = size_t(w) * 3;
    const uint64_t expected = uint64_t(w) * h * 6;
    // The image is allocated only when the payload can inflate to its residuals; otherwise the payload
    // is still read to its end (it cannot pass the residuals' length), for its error text or its length.
    const ByteSpan payload = stream.subspan(kPayloadAt);
    const bool can_fill = expected <= max_inflated_size(payload.size());
    auto zeroed = zeroed_bytes(can_fill ? stride * h : 0, ctx.stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    uint8_t prev = 0;
    Result<uint64_t> total = uint64_t{0};
    if (!can_fill) {
        total = zlib_inflated_length(payload, expected, &ctx.stop);
    } else {
        with_filter(filter, [&](auto F) {
            total = zlib_inflate_rows(
                payload, stride * 2, h, ctx.whole_inflate_max,
                [&](const uint8_t* d, uint64_t y) {
                    rebuild_row<decltype(F)::value>(d, stride, y, out.data() + y * stride, prev);
                },
                &ctx.stop);
        });
    }
    if (!total) return total.err("Paeth zlib: ");
    if (*total != expected)
        return Error{strf("Paeth: size mismatch {} != {}", inflated_length_text(*total, expected), expected)};
    return DecodedImage{std::move(out), w, h, method::PaethPredict{stream.size()}};
}

DecodeMemory paeth_memory(ByteSpan stream) {
    if (stream.size() <= kPayloadAt || stream[9] >= kFilters) return {};
    const auto [w, h] = read_marker_dims(stream);
    const uint64_t expected = uint64_t(w) * h * 6;
    const uint64_t length = stream.size() - kPayloadAt;
    if (w == 0 || h == 0 || expected > max_inflated_size(length)) return {};
    return picture_and(w, h, inflate_rows_room(uint64_t(w) * 6, h, length, kWholeInflateMax));
}

}  // namespace qpx

// Writer and reader of the stream layout shared by the Predict14 family (layout in p14_stream.h).
#include "p14_stream.h"

#include <algorithm>

#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"

namespace qpx {
namespace {

constexpr size_t kModesAt = 11;  // row modes follow the header and the mode count

}  // namespace

std::optional<Bytes> write_p14_stream(uint8_t mark, uint32_t width, uint32_t height,
                                      const std::vector<uint8_t>& modes, Bytes residuals_le, uint64_t budget) {
    Bytes out = write_marker_header(mark, width, height);
    put_be16(out, uint16_t(modes.size()));
    put_bytes(out, modes);
    if (budget <= out.size() ||
        !zlib_compress_append_consuming(out, std::move(residuals_le), 9, budget - out.size()))
        return std::nullopt;
    return out;
}

Result<DecodedImage> read_p14_stream(ByteSpan stream, const DecodeContext& ctx, std::string_view kind,
                                     P14RowDecoder decode_row) {
    if (stream.size() <= 10) return Error{strf("{}: data too short", kind)};
    const auto dims = read_marker_dims(stream);
    const uint32_t w = dims.first, h = dims.second;  // named copies: the row lambda captures w
    if (w == 0 || h == 0) return Error{strf("{}: invalid dims {}x{}", kind, w, h)};
    const size_t n = load_be16(stream.data() + 9);
    if (stream.size() < kModesAt + n) return Error{strf("{}: truncated row modes", kind)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();

    const ByteSpan modes = stream.subspan(kModesAt, n);
    const size_t row_out = size_t(w) * 3, row_in = size_t(w) * 6;
    const uint64_t expected = uint64_t(w) * h * 6;
    // The image is allocated only when the payload can inflate to its residuals; otherwise the payload
    // is still read to its end (it cannot pass the residuals' length), for its error text or its length.
    const ByteSpan payload = stream.subspan(kModesAt + n);
    const bool can_fill = expected <= max_inflated_size(payload.size());
    auto zeroed = zeroed_bytes(can_fill ? row_out * h : 0, ctx.stop);
    if (!zeroed) return zeroed.err();
    Bytes& out = *zeroed;
    const uint8_t zero[3] = {0, 0, 0};
    const auto fill = [&](const uint8_t* res, uint64_t y) {
        uint8_t* row = out.data() + y * row_out;
        decode_row(y < n ? modes[y] : 0, y == 0 ? zero : row - row_out, res, w, row);
    };
    auto total = can_fill ? zlib_inflate_rows(payload, row_in, h, ctx.whole_inflate_max, fill, &ctx.stop)
                          : zlib_inflated_length(payload, expected, &ctx.stop);
    if (!total) return total.err(strf("{} zlib: ", kind));
    if (*total != expected)
        return Error{
            strf("{}: size mismatch {} != {}", kind, inflated_length_text(*total, expected), expected)};
    return DecodedImage{std::move(out), w, h, method::Predict14Tans{h, Bytes(modes.begin(), modes.end())}};
}

DecodeMemory p14_stream_memory(ByteSpan stream) {
    if (stream.size() <= 10) return {};
    const auto [w, h] = read_marker_dims(stream);
    const size_t n = load_be16(stream.data() + 9);
    if (w == 0 || h == 0 || stream.size() < kModesAt + n) return {};
    const uint64_t expected = uint64_t(w) * h * 6;
    const uint64_t length = stream.size() - kModesAt - n;
    if (expected > max_inflated_size(length)) return {};
    return picture_and(w, h, held_add(inflate_rows_room(uint64_t(w) * 6, h, length, kWholeInflateMax), n));
}

}  // namespace qpx

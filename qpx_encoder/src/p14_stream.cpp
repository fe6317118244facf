// Writer and reader of the stream layout shared by the Predict14 family (layout in p14_stream.h).
#include "p14_stream.h"

#include <algorithm>

#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "row_inflate.h"

namespace qpx {
namespace {

constexpr size_t kModesAt = 11;                // row modes follow the header and the mode count
constexpr uint64_t kReserveCap = 64ull << 20;  // output grows row by row beyond this

}  // namespace

Result<Bytes> write_p14_stream(uint8_t mark, uint32_t width, uint32_t height, const PredictedRows& rows) {
    Bytes raw(rows.residuals.size() * 2);
    for (size_t i = 0; i < rows.residuals.size(); ++i) {
        const auto v = uint16_t(rows.residuals[i]);
        raw[2 * i] = uint8_t(v);
        raw[2 * i + 1] = uint8_t(v >> 8);
    }
    auto z = zlib_compress(raw, 9);
    if (!z) return z.err();
    Bytes out = write_marker_header(mark, width, height);
    out.reserve(kModesAt + rows.modes.size() + z->size());
    put_be16(out, uint16_t(rows.modes.size()));
    put_bytes(out, rows.modes);
    put_bytes(out, *z);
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
    const size_t row_out = size_t(w) * 3;
    const uint64_t expected = uint64_t(w) * h * 6;
    Bytes out;
    out.reserve(size_t(std::min<uint64_t>(uint64_t(row_out) * h, kReserveCap)));
    const uint8_t zero[3] = {0, 0, 0};
    auto total = inflate_rows(stream.subspan(kModesAt + n), size_t(w) * 6, h, [&](const uint8_t* res, uint64_t y) {
        const size_t at = out.size();
        out.resize(at + row_out);
        const uint8_t* anchor = y == 0 ? zero : out.data() + at - row_out;
        decode_row(y < n ? modes[y] : 0, anchor, res, w, out.data() + at);
    });
    if (!total) return Error{strf("{} zlib: {}", kind, total.error())};
    if (*total != expected) return Error{strf("{}: size mismatch {} != {}", kind, *total, expected)};
    return DecodedImage{std::move(out), w, h, method::Predict14Tans{h, Bytes(modes.begin(), modes.end())}};
}

}  // namespace qpx

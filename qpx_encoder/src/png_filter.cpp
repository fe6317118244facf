// PNGFilter stream (0x8B), read only.
//
//   0     "VRW\0"   4  0x8B   5  width W u16 BE   7  height H u16 BE   9  not read
//   10    H filter type bytes, row 0 first
//   10+H  zlib stream of at least W x H x 3 filtered bytes (more are ignored), rows top to bottom
//   Filter types, with a the byte 3 places left, b the byte above, c above-left (0 when missing):
//   1 a, 2 b, 3 floor((a + b) / 2), 4 Paeth, any other 0. A byte is min(prediction + filtered, 255):
//   sums stop at 255 instead of wrapping.
#include "png_filter.h"

#include <algorithm>
#include <cstdlib>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"

namespace qpx {
namespace {

constexpr size_t kTypesAt = 10;

int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

int predict(uint8_t type, int a, int b, int c) {
    switch (type) {
        case 1: return a;
        case 2: return b;
        case 3: return (a + b) / 2;
        case 4: return paeth(a, b, c);
        default: return 0;
    }
}

}  // namespace

Result<DecodedImage> decode_png_filter(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() < 9) return Error{"Truncated PNG filter data"};
    const auto [w, h] = read_marker_dims(s);
    if (s.size() <= kTypesAt + h) return Error{"Truncated PNG filter data"};
    if (w == 0 || h == 0) return Error{"Invalid PNG filter dimensions"};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    const uint64_t n = uint64_t(w) * h * 3;
    auto z = zlib_inflate(s.subspan(kTypesAt + h), n, &ctx.stop);
    if (!z) return z.err("PNG filter zlib: ");
    if (z->total < n) return Error{strf("Decompressed too short: {} < {}", z->total, n)};

    // Reconstructs in place: every prediction reads bytes already rebuilt.
    Bytes o = std::move(z->data);
    const size_t row = size_t(w) * 3;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t type = s[kTypesAt + y];
        uint8_t* cur = o.data() + y * row;
        const uint8_t* up = y > 0 ? cur - row : nullptr;
        for (size_t i = 0; i < row; ++i) {
            const int a = i >= 3 ? cur[i - 3] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= 3) ? up[i - 3] : 0;
            cur[i] = uint8_t(std::min(predict(type, a, b, c) + int(cur[i]), 255));
        }
        if (ctx.stop(row)) return stopped_error();
    }
    return DecodedImage{std::move(o), w, h, method::PNGFilter{w, h}};
}

DecodeMemory png_filter_memory(ByteSpan s) {
    if (s.size() < 9) return {};
    const auto [w, h] = read_marker_dims(s);
    if (s.size() <= kTypesAt + h || w == 0 || h == 0) return {};
    const uint64_t n = uint64_t(w) * h * 3;
    return {n, inflate_room(n, s.size() - kTypesAt - h)};
}

}  // namespace qpx

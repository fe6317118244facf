// Colour-transformed Predict14 streams: the Predict14 layout (p14_stream.h) carrying a transformed
// image, coded by the row coder as if it were RGB.
//
//   0x95 subgreen   stored (G, R - G + 128, B - G + 128); read back as G = t0,
//                   R = clamp(G + t1 - 128), B = clamp(G + t2 - 128). The writer codes only images
//                   whose R - G and B - G all lie in -128..127, so its streams read back exactly.
//   0x96 YCoCg-R    stored (Y, Co + 128, Cg + 128); read only: t = Y - ((Cg - 128) >> 1),
//                   b = t - ((Co - 128) >> 1), R = clamp(Co - 128 + b), G = clamp(t + Cg - 128),
//                   B = clamp(b), with floor shifts.
// Both readers are the Predict14 reader followed by the inverse transform; its errors pass unchanged.
#include "colorspace.h"

#include "compact_input.h"
#include "p14_stream.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

// floor(v / 2) without shifting a negative value.
constexpr int floor_half(int v) { return v >= 0 ? v >> 1 : -((-v + 1) >> 1); }

}  // namespace

Result<EncodeResult> encode_predict14_subgreen(ByteSpan pixels, uint32_t width, uint32_t height, uint64_t budget) {
    if (auto st = check_compact_input("Predict14 subgreen", pixels, width, height); !st) return st.err();
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        const int dr = r - g, db = b - g;
        if (dr < -128 || dr > 127 || db < -128 || db > 127)
            return Error{strf("Predict14 subgreen: colour difference out of range at pixel {}", i / 3)};
    }
    // Each row is transformed as the row coder reaches it; no copy of the image is made.
    Bytes t(size_t(width) * 3);
    auto row_at = [&](uint32_t y) {
        const uint8_t* p = pixels.data() + size_t(y) * width * 3;
        for (size_t i = 0; i < t.size(); i += 3) {
            t[i] = p[i + 1];
            t[i + 1] = uint8_t(p[i] - p[i + 1] + 128);
            t[i + 2] = uint8_t(p[i + 2] - p[i + 1] + 128);
        }
        return static_cast<const uint8_t*>(t.data());
    };
    return encode_p14_rows(marker::Predict14SubGreen, "Predict14 subgreen", pixels.size(), width, height, budget, row_at,
                           choose_predict14_mode, predict14_row_le);
}

Result<DecodedImage> decode_predict14_subgreen(ByteSpan stream, const DecodeContext& ctx) {
    auto img = decode_predict14(stream, ctx);
    if (!img) return img;
    Bytes& px = img->pixels;
    const uint64_t row = uint64_t(img->width) * 3;
    auto st = for_each_row(px.size() / 3 * 3, row, ctx.stop, [&](size_t start, size_t end) {
        for (size_t i = start; i < end; i += 3) {
            const int g = px[i];
            const int r = clamp255(g + px[i + 1] - 128);
            const int b = clamp255(g + px[i + 2] - 128);
            px[i] = uint8_t(r);
            px[i + 1] = uint8_t(g);
            px[i + 2] = uint8_t(b);
        }
    });
    if (!st) return st.err();
    return img;
}

Result<DecodedImage> decode_predict14_ycocg(ByteSpan stream, const DecodeContext& ctx) {
    auto img = decode_predict14(stream, ctx);
    if (!img) return img;
    Bytes& px = img->pixels;
    const uint64_t row = uint64_t(img->width) * 3;
    auto st = for_each_row(px.size() / 3 * 3, row, ctx.stop, [&](size_t start, size_t end) {
        for (size_t i = start; i < end; i += 3) {
            const int y = px[i], co = px[i + 1] - 128, cg = px[i + 2] - 128;
            const int t = y - floor_half(cg);
            const int b = t - floor_half(co);
            px[i] = uint8_t(clamp255(co + b));
            px[i + 1] = uint8_t(clamp255(t + cg));
            px[i + 2] = uint8_t(clamp255(b));
        }
    });
    if (!st) return st.err();
    return img;
}

}  // namespace qpx

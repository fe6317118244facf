// Sharpening filters on RGBA8 pictures.
#include "enhance/sharpen.h"

#include <algorithm>

namespace qpx::app {
namespace {

// Clamped to 0..255 and truncated toward zero; NaN cannot arise from these formulas but would give 0.
uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// The 3 x 3 blur of channel c at interior pixel (x, y): exact in single precision (sixteenths of
// integers up to 4080).
float blur_at(std::span<const uint8_t> p, size_t stride, size_t x, size_t y, size_t c) {
    const size_t up = (y - 1) * stride, mid = y * stride, down = (y + 1) * stride;
    const size_t l = (x - 1) * 4 + c, m = x * 4 + c, r = (x + 1) * 4 + c;
    const int sum = p[up + l] + 2 * p[up + m] + p[up + r] + 2 * p[mid + l] + 4 * p[mid + m] + 2 * p[mid + r] +
                    p[down + l] + 2 * p[down + m] + p[down + r];
    return static_cast<float>(sum) / 16.0f;
}

// Whether the filters have pixels to change: an interior, and a buffer that holds the whole picture.
bool has_interior(size_t bytes, uint32_t width, uint32_t height) {
    return width >= 3 && height >= 3 && bytes / 4 / width >= height;
}

// Calls band(first, end) for the rows [0, height) in bands of kSharpenBandRows, from the top, asking
// `stop` before each. False when it stopped them.
template <class Band>
bool by_bands(uint32_t height, const StopTest& stop, Band band) {
    for (uint32_t first = 0; first < height;) {
        if (stop && stop()) return false;
        const uint32_t end = height - first > kSharpenBandRows ? first + kSharpenBandRows : height;
        band(first, end);
        first = end;
    }
    return true;
}

// The interior rows among [first, end).
uint32_t interior_first(uint32_t first) {
    return std::max<uint32_t>(first, 1);
}
uint32_t interior_end(uint32_t end, uint32_t height) {
    return std::min(end, height - 1);
}

// v' = v + (v - blur) x amount(x, y) for R, G and B of every interior pixel, reading the input only;
// every other byte is copied. Each band's rows are appended to `out` before they are changed.
template <class Amount>
bool unsharp(std::span<const uint8_t> in, std::vector<uint8_t>& out, uint32_t width, uint32_t height,
             const StopTest& stop, Amount amount) {
    out.clear();
    if (!has_interior(in.size(), width, height)) {
        out.insert(out.end(), in.begin(), in.end());
        return true;
    }
    const size_t stride = size_t{width} * 4;
    const bool whole = by_bands(height, stop, [&](uint32_t first, uint32_t end) {
        out.insert(out.end(), in.begin() + first * stride, in.begin() + end * stride);
        for (size_t y = interior_first(first); y < interior_end(end, height); ++y) {
            for (size_t x = 1; x + 1 < width; ++x) {
                const float a = amount(x, y);
                for (size_t c = 0; c < 3; ++c) {
                    const size_t at = y * stride + x * 4 + c;
                    const float v = in[at];
                    out[at] = to_byte(v + (v - blur_at(in, stride, x, y, c)) * a);
                }
            }
        }
    });
    // Bytes past the picture (a buffer longer than its size) are copied too.
    if (whole) out.insert(out.end(), in.begin() + height * stride, in.end());
    return whole;
}

}  // namespace

bool light_unsharp_mask(std::span<const uint8_t> rgba, std::vector<uint8_t>& out, uint32_t width,
                        uint32_t height, const StopTest& stop) {
    return unsharp(rgba, out, width, height, stop, [](size_t, size_t) { return 0.4f; });
}

bool adaptive_sharpen(std::span<const uint8_t> rgba, std::vector<uint8_t>& out, uint32_t width,
                      uint32_t height, const StopTest& stop) {
    const size_t stride = size_t{width} * 4;
    return unsharp(rgba, out, width, height, stop, [&](size_t x, size_t y) {
        float g[9];
        float sum = 0.0f;
        for (size_t k = 0; k < 9; ++k) {
            g[k] = rgba[(y + k / 3 - 1) * stride + (x + k % 3 - 1) * 4 + 1];
            sum += g[k];
        }
        const float mean = sum / 9.0f;
        float squares = 0.0f;
        for (float v : g) squares += (v - mean) * (v - mean);
        const float variance = squares / 9.0f;
        return variance > 500.0f ? 1.2f : variance > 100.0f ? 0.72f : 0.24f;
    });
}

bool edge_contrast_push(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const StopTest& stop) {
    if (!has_interior(rgba.size(), width, height)) return true;
    const size_t stride = size_t{width} * 4;
    return by_bands(height, stop, [&](uint32_t first, uint32_t end) {
        for (size_t y = interior_first(first); y < interior_end(end, height); ++y) {
            for (size_t x = 1; x + 1 < width; ++x) {
                const size_t at = y * stride + x * 4;
                const int gx = rgba[at + 4 + 1] - rgba[at - 4 + 1];
                const int gy = rgba[at + stride + 1] - rgba[at - stride + 1];
                if (gx * gx + gy * gy <= 900) continue;
                for (size_t c = 0; c < 3; ++c) {
                    const int v = rgba[at + c];
                    rgba[at + c] = static_cast<uint8_t>(v > 128 ? std::min(v + 30, 255) : std::max(v - 20, 0));
                }
            }
        }
    });
}

}  // namespace qpx::app

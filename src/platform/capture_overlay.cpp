// The crop of an overlay selection.
#include "platform/capture_overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qpx::platform {

// Turns a drag into a rectangle within the picture and cuts that rectangle out, either into a new
// buffer or within the picture's own memory. clamp_selection accepts points outside the picture,
// while both crops refuse a rectangle that reaches past it. They share check_crop, which runs
// before any pixel is touched.
PixelRect clamp_selection(const OverlaySelection& s, uint32_t width, uint32_t height) {
    // 64-bit: the span of two 32-bit positions does not fit 32 bits.
    const auto span = [](int64_t a, int64_t b, int64_t limit) {
        const int64_t lo = std::min(a, b), hi = lo + std::llabs(b - a);
        // Both ends are clamped, not the length: a drag from 50 to -10 gives start 0 and length
        // 50. A drag wholly beyond one edge puts both ends on that edge, so its length is 0.
        const int64_t from = std::clamp<int64_t>(lo, 0, limit), to = std::clamp<int64_t>(hi, 0, limit);
        return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(from), static_cast<uint32_t>(to - from));
    };
    const auto [x, w] = span(s.start_x, s.end_x, width);
    const auto [y, h] = span(s.start_y, s.end_y, height);
    return {x, y, w, h};
}

namespace {

Status check_crop(const BgraBuffer& picture, const PixelRect& r) {
    const uint64_t pw = picture.width, ph = picture.height;
    if (picture.pixels.size() != pw * ph * 4) return Error{"crop: picture size does not match its pixels"};
    // Summed in 64 bits, since a 32-bit sum could wrap around and pass as inside.
    if (uint64_t(r.x) + r.width > pw || uint64_t(r.y) + r.height > ph) {
        return Error{"crop: region outside the picture"};
    }
    return {};
}

}  // namespace

Result<BgraBuffer> crop_picture(const BgraBuffer& picture, const PixelRect& r) {
    if (Status s = check_crop(picture, r); !s) return s.err();
    const uint64_t pw = picture.width;
    BgraBuffer out;
    try {
        out.pixels.resize(uint64_t(r.width) * r.height * 4);
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
    out.width = r.width;
    out.height = r.height;
    const size_t row = size_t(r.width) * 4;
    // A zero-width region has no bytes to copy, and indexing its empty buffer would be undefined.
    for (uint32_t y = 0; y < r.height && row > 0; ++y) {
        std::memcpy(&out.pixels[y * row], &picture.pixels[((r.y + y) * pw + r.x) * 4], row);
    }
    return out;
}

Result<BgraBuffer> crop_picture_in_place(BgraBuffer&& picture, const PixelRect& r) {
    if (Status s = check_crop(picture, r); !s) return s.err();
    const size_t pw = picture.width, row = size_t(r.width) * 4;
    // Row y moves to y x row, never past where it starts: each row is taken before it is written over.
    uint8_t* pixels = picture.pixels.data();
    // The rows must go from top to bottom; the other way round, a move could overwrite source rows
    // still to be read.
    for (size_t y = 0; y < r.height && row > 0; ++y) {
        // memmove, because a row's source and target can overlap, as when a wide region starts a
        // few pixels from the left.
        std::memmove(pixels + y * row, pixels + ((r.y + y) * pw + r.x) * 4, row);
    }
    BgraBuffer out{std::move(picture.pixels), r.width, r.height};
    // The region is no larger than the picture, so this only cuts off the tail and never
    // reallocates.
    out.pixels.resize(row * r.height);
    if (out.pixels.size() < out.pixels.capacity() / 2) out.pixels.shrink_to_fit();
    return out;
}

}  // namespace qpx::platform

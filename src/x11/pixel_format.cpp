// TrueColor pixel layouts to and from B, G, R, 255.
#include "x11/pixel_format.h"

#include <bit>
#include <cstring>
#include <new>

#include "qpx/strf.h"

namespace qpx::platform {
namespace {

// Converts between packed screen pixels and four-byte B, G, R, 255 pixels, treating each colour
// mask as a shift and a maximum value. unpack_pixels runs check_layout itself; pack_pixels and
// pack_colour leave that to their caller. Both picture conversions go row by row, with a short
// path for 32-bit pixels whose bytes already lie in B, G, R order. Other layouts are read and
// written a byte at a time, so the host's byte order does not matter.
struct Channel {
    uint32_t shift = 0, max = 0;  // value = (pixel >> shift) & max

    // shift must stay declared before max, whose initialiser uses it. Mask 0xF800 gives shift 11
    // and max 31. A zero mask is handled apart, since countr_zero would return 32, too far to
    // shift.
    explicit Channel(uint32_t mask) : shift(mask ? std::countr_zero(mask) : 0), max(mask >> shift) {}
    uint8_t read(uint32_t pixel) const {
        // Adding half the divisor rounds to nearest: 16 of 31 becomes (4080 + 15) / 31 = 132. max
        // must not be 0, which check_layout ensures.
        return static_cast<uint8_t>((((pixel >> shift) & max) * 255 + max / 2) / max);
    }
    // The reverse scaling, also rounded: 132 with max 31 gives (4092 + 127) / 255 = 16, the value
    // read started from.
    uint32_t write(uint8_t v) const { return ((uint32_t(v) * max + 127) / 255) << shift; }
};

bool is_plain_bgrx(const PixelLayout& l) {
    return l.bits_per_pixel == 32 && !l.msb_first && l.red_mask == 0xFF0000 && l.green_mask == 0xFF00 &&
           l.blue_mask == 0xFF;
}

uint32_t load(const uint8_t* p, uint32_t bytes, bool msb_first) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        // For three bytes the shifts are 16, 8, 0 with the most significant byte first, else 0, 8,
        // 16.
        const uint32_t shift = msb_first ? 8 * (bytes - 1 - i) : 8 * i;
        v |= uint32_t(p[i]) << shift;
    }
    return v;
}

void store(uint8_t* p, uint32_t bytes, bool msb_first, uint32_t v) {
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t shift = msb_first ? 8 * (bytes - 1 - i) : 8 * i;
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

}  // namespace

Status check_layout(const PixelLayout& l, uint32_t width) {
    const auto refuse = [&] {
        return Error{strf("Unsupported screen format: {} bits per pixel, masks {:X} {:X} {:X}",
                          l.bits_per_pixel, l.red_mask, l.green_mask, l.blue_mask)};
    };
    if (l.bits_per_pixel != 16 && l.bits_per_pixel != 24 && l.bits_per_pixel != 32) return refuse();
    const uint64_t limit = l.bits_per_pixel == 32 ? 0xFFFFFFFFull : (1ull << l.bits_per_pixel) - 1;
    for (uint32_t m : {l.red_mask, l.green_mask, l.blue_mask}) {
        // A contiguous mask shifted down is all ones, so adding 1 shares no bit with it: 0x1F &
        // 0x20 is 0, but 0x5 & 0x6 is 4 and is refused. The 16-bit cap keeps Channel's products
        // within 32 bits.
        const uint32_t run = m >> (m ? std::countr_zero(m) : 0);
        if (m == 0 || m > limit || (run & (run + 1)) != 0 || std::popcount(m) > 16) return refuse();
    }
    if ((l.red_mask & l.green_mask) || (l.red_mask & l.blue_mask) || (l.green_mask & l.blue_mask))
        return refuse();
    if (uint64_t(l.bytes_per_line) < uint64_t(width) * (l.bits_per_pixel / 8)) {
        return Error{"Unsupported screen format: rows shorter than the picture"};
    }
    return {};
}

Result<BgraBuffer> unpack_pixels(const PixelLayout& l, const uint8_t* data, size_t size, uint32_t width,
                                 uint32_t height) {
    if (Status s = check_layout(l, width); !s) return s.err();
    // Multiplied in 64 bits so that a large picture cannot wrap round and pass.
    if (uint64_t(l.bytes_per_line) * height > size) return Error{"Screen image shorter than its size"};
    BgraBuffer out;
    try {
        out.pixels.resize(uint64_t(width) * height * 4);
    } catch (const std::bad_alloc&) {
        return Error{"Out of memory for the screen picture"};
    }
    out.width = width;
    out.height = height;
    const uint32_t bytes = l.bits_per_pixel / 8;
    const Channel red(l.red_mask), green(l.green_mask), blue(l.blue_mask);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = data + size_t(y) * l.bytes_per_line;
        uint8_t* dst = &out.pixels[size_t(y) * width * 4];
        if (is_plain_bgrx(l)) {
            std::memcpy(dst, src, size_t(width) * 4);
            // The copied fourth byte is unused by the layout and may hold anything, so it is set
            // to opaque.
            for (uint32_t x = 0; x < width; ++x) dst[x * 4 + 3] = 255;
            continue;
        }
        for (uint32_t x = 0; x < width; ++x, src += bytes, dst += 4) {
            const uint32_t p = load(src, bytes, l.msb_first);
            dst[0] = blue.read(p);
            dst[1] = green.read(p);
            dst[2] = red.read(p);
            dst[3] = 255;
        }
    }
    return out;
}

void pack_pixels(const PixelLayout& l, const BgraBuffer& picture, const std::array<uint8_t, 256>& curve,
                 uint8_t* out) {
    const uint32_t bytes = l.bits_per_pixel / 8;
    const Channel red(l.red_mask), green(l.green_mask), blue(l.blue_mask);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* src = &picture.pixels[size_t(y) * picture.width * 4];
        uint8_t* dst = out + size_t(y) * l.bytes_per_line;
        // Clears the row padding and the unused fourth byte, which the short path below never
        // writes.
        std::memset(dst, 0, l.bytes_per_line);
        if (is_plain_bgrx(l)) {
            for (uint32_t x = 0; x < picture.width; ++x, src += 4, dst += 4) {
                dst[0] = curve[src[0]];
                dst[1] = curve[src[1]];
                dst[2] = curve[src[2]];
            }
            continue;
        }
        for (uint32_t x = 0; x < picture.width; ++x, src += 4, dst += bytes) {
            // The curve is applied to the 8-bit value, before it is scaled to the channel's width.
            // The picture's fourth byte is ignored.
            const uint32_t p =
                red.write(curve[src[2]]) | green.write(curve[src[1]]) | blue.write(curve[src[0]]);
            store(dst, bytes, l.msb_first, p);
        }
    }
}

uint32_t pack_colour(const PixelLayout& l, uint8_t r, uint8_t g, uint8_t b) {
    return Channel(l.red_mask).write(r) | Channel(l.green_mask).write(g) | Channel(l.blue_mask).write(b);
}

}  // namespace qpx::platform

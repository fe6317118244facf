// Pixel layout converters.
#include "image_files/pixel_buffers.h"

#include <algorithm>
#include <utility>

namespace qpx::app {

RgbaBuffer bgra_to_rgba(BgraBuffer buffer) {
    swap_red_blue(buffer.pixels);
    return RgbaBuffer{std::move(buffer.pixels), buffer.width, buffer.height};
}

RgbaBuffer rgb_to_rgba(ByteSpan rgb, uint32_t width, uint32_t height) {
    const size_t n = size_t(width) * height;
    RgbaBuffer out{Bytes(n * 4, 0), width, height};
    const size_t triples = std::min(rgb.size() / 3, n);
    const uint8_t* s = rgb.data();
    uint8_t* d = out.pixels.data();
    for (size_t i = 0; i < triples; ++i, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
    return out;
}

RgbaBuffer image_to_rgba(Picture picture) {
    const size_t n = size_t(picture.width) * picture.height;
    if (picture.channels == 4) return RgbaBuffer{std::move(picture.samples), picture.width, picture.height};
    if (picture.channels == 3) return rgb_to_rgba(picture.samples, picture.width, picture.height);
    RgbaBuffer out{Bytes(n * 4, 0), picture.width, picture.height};
    const size_t c = picture.channels;
    const size_t have = std::min(picture.samples.size() / std::max<size_t>(c, 1), n);
    const uint8_t* s = picture.samples.data();
    uint8_t* d = out.pixels.data();
    for (size_t i = 0; i < have; ++i, s += c, d += 4) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = c == 2 ? s[1] : 255;
    }
    return out;
}

RgbImage image_to_rgb(Picture picture) {
    const size_t n = size_t(picture.width) * picture.height;
    Bytes& s = picture.samples;
    switch (picture.channels) {
        case 3:
            break;
        case 4:  // shrink in place: pixel i moves from 4i to 3i, never ahead of what it reads
            for (size_t i = 0; i < n; ++i) {
                s[3 * i] = s[4 * i];
                s[3 * i + 1] = s[4 * i + 1];
                s[3 * i + 2] = s[4 * i + 2];
            }
            s.resize(n * 3);
            break;
        default: {  // grey (1) or grey and alpha (2): grows, so a new buffer
            const size_t c = picture.channels;
            Bytes rgb(n * 3);
            for (size_t i = 0; i < n; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = s[c * i];
            s = std::move(rgb);
            break;
        }
    }
    return RgbImage{std::move(s), picture.width, picture.height};
}

}  // namespace qpx::app

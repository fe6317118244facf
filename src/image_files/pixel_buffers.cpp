// Pixel layout converters.
#include "image_files/pixel_buffers.h"

#include <algorithm>
#include <utility>

namespace qpx::app {

namespace {

// n × 4 zero bytes, zeroed a step at a time with a poll (nothing once it says stop: the caller drops the
// picture).
Bytes zeroed_rgba(size_t n, StopPoll* stop) {
    if (stop == nullptr) return Bytes(n * 4, 0);
    auto bytes = zeroed_bytes(n * 4, *stop);
    return bytes ? std::move(*bytes) : Bytes{};
}

// Calls convert(first, end) for the pixels [first, end) of every row that has any among the first n,
// counting the row on the poll; stops once it says stop.
template <class Convert>
void by_rows(size_t n, uint32_t width, StopPoll* stop, Convert convert) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    const size_t row = std::max<size_t>(width, 1);
    for (size_t first = 0; first < n; first += row) {
        if (poll.stopped()) return;
        const size_t end = std::min(n, first + row);
        convert(first, end);
        poll(4 * (end - first));
    }
}

}  // namespace

RgbaBuffer bgra_to_rgba(BgraBuffer buffer, StopPoll* stop) {
    const std::span<uint8_t> pixels(buffer.pixels);
    by_rows(buffer.pixels.size() / 4, buffer.width, stop, [&](size_t first, size_t end) {
        swap_red_blue(pixels.subspan(4 * first, 4 * (end - first)));
    });
    return RgbaBuffer{std::move(buffer.pixels), buffer.width, buffer.height};
}

RgbaBuffer rgb_to_rgba(ByteSpan rgb, uint32_t width, uint32_t height, StopPoll* stop) {
    const size_t n = size_t(width) * height;
    RgbaBuffer out{zeroed_rgba(n, stop), width, height};
    const uint8_t* s = rgb.data();
    uint8_t* d = out.pixels.data();
    by_rows(std::min(rgb.size() / 3, n), width, stop, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            d[4 * i] = s[3 * i];
            d[4 * i + 1] = s[3 * i + 1];
            d[4 * i + 2] = s[3 * i + 2];
            d[4 * i + 3] = 255;
        }
    });
    return out;
}

RgbaBuffer image_to_rgba(Picture picture, StopPoll* stop) {
    const size_t n = size_t(picture.width) * picture.height;
    if (picture.channels == 4) return RgbaBuffer{std::move(picture.samples), picture.width, picture.height};
    if (picture.channels == 3) return rgb_to_rgba(picture.samples, picture.width, picture.height, stop);
    RgbaBuffer out{zeroed_rgba(n, stop), picture.width, picture.height};
    const size_t c = picture.channels;
    const uint8_t* s = picture.samples.data();
    uint8_t* d = out.pixels.data();
    by_rows(std::min(picture.samples.size() / std::max<size_t>(c, 1), n), picture.width, stop,
            [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[c * i];
                    d[4 * i + 3] = c == 2 ? s[c * i + 1] : 255;
                }
            });
    return out;
}

RgbImage image_to_rgb(Picture picture, StopPoll* stop) {
    const size_t n = size_t(picture.width) * picture.height;
    Bytes& s = picture.samples;
    uint8_t least_alpha = 255;  // of every pixel, over the pictures that have alpha
    switch (picture.channels) {
        case 3:
            break;
        case 4:  // shrink in place: pixel i moves from 4i to 3i, never ahead of what it reads
            by_rows(n, picture.width, stop, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    least_alpha = std::min(least_alpha, s[4 * i + 3]);
                    s[3 * i] = s[4 * i];
                    s[3 * i + 1] = s[4 * i + 1];
                    s[3 * i + 2] = s[4 * i + 2];
                }
            });
            s.resize(n * 3);
            break;
        default: {  // grey (1) or grey and alpha (2): grows, so a new buffer
            const size_t c = picture.channels;
            Bytes rgb;
            if (stop == nullptr) {
                rgb.resize(n * 3);
            } else if (auto zeroed = zeroed_bytes(n * 3, *stop)) {
                rgb = std::move(*zeroed);
            } else {
                return RgbImage{{}, picture.width, picture.height};
            }
            by_rows(n, picture.width, stop, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    if (c == 2) least_alpha = std::min(least_alpha, s[2 * i + 1]);
                    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = s[c * i];
                }
            });
            s = std::move(rgb);
            break;
        }
    }
    return RgbImage{std::move(s), picture.width, picture.height, least_alpha < 255};
}

}  // namespace qpx::app

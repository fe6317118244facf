// The picture types handed between the image decoders, the QPX file reader and the viewer, and the
// converters between their pixel layouts.
#pragma once

#include <cstdint>

#include "common/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

// RgbaBuffer and BgraBuffer: common/pixel_buffers.h.

// A picture as the image decoders give it: 8-bit samples, `channels` per pixel (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA), rows top to bottom, exactly width × height × channels bytes. Palettes, deeper
// samples and CMYK are already resolved by the decoder.
struct Picture {
    Bytes samples;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;
};

// An RGB8 image: what the converter hands to the codec.
struct RgbImage {
    Bytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    // The picture it came from had pixels not wholly opaque: their colour is kept, their alpha dropped.
    bool transparency_dropped = false;
};

// The converters to RGBA count each row they write on a poll when one is given: once it says stop they
// write no more rows, and the caller, seeing poll->stopped(), drops the picture.

// Swaps bytes 0 and 2 of every pixel in place, alpha kept; width and height travel with the buffer.
RgbaBuffer bgra_to_rgba(BgraBuffer buffer, StopPoll* stop = nullptr);

// R, G, B bytes to a width × height RgbaBuffer with alpha 255: takes as many whole triples as `rgb`
// holds, at most width × height; pixels without a triple stay 0 in all four bytes. Throws
// std::bad_alloc when the buffer cannot be allocated.
RgbaBuffer rgb_to_rgba(ByteSpan rgb, uint32_t width, uint32_t height, StopPoll* stop = nullptr);

// Any decoded picture to RGBA8: grey copied into R, G and B, alpha 255 where the picture has none. A
// 4-channel picture is taken over without a copy. Throws std::bad_alloc like rgb_to_rgba.
RgbaBuffer image_to_rgba(Picture picture, StopPoll* stop = nullptr);

// Any decoded picture to RGB8: alpha dropped (not blended; transparency_dropped says whether any pixel
// had alpha below 255), grey copied into R, G and B. A 3-channel picture is taken over without a copy;
// others are converted in place (a grey picture's larger buffer zeroed a step at a time with a poll),
// each row counted on the poll as the converters to RGBA count theirs. Throws std::bad_alloc when a grey
// picture's larger buffer cannot be allocated.
RgbImage image_to_rgb(Picture picture, StopPoll* stop = nullptr);

}  // namespace qpx::app

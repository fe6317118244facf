// JPEG decoding through libjpeg(-turbo): the header alone, then the picture at full size or reduced in
// the IDCT (1/2, 1/4, 1/8). Every picture comes out as RGB: grey is widened by the library, CMYK and
// YCCK are converted here, Adobe's inverted CMYK (an APP14 marker) included.
//
// A multi-scan picture is decoded scan by scan over the whole picture, whatever data a scan holds, so a
// file sets that work by its count of scans: they are counted in the bytes and bounded before decoding.
//
// libjpeg's default error handler calls exit(); here errors jump back (longjmp) into small functions
// whose frames hold no C++ object, so no destructor is skipped. A data stream that ends before the
// picture does ("Premature end of JPEG file") is an error, not a picture padded with grey.
#pragma once

#include <cstdint>
#include <memory>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

class JpegReader {
public:
    // Reads the header of the JPEG in `bytes`, which must outlive the reader. Fails with libjpeg's own
    // text ("Not a JPEG file: starts with 0x89 0x50", ...). A stream of tables without a frame opens,
    // with has_frame() false.
    static Result<JpegReader> open(ByteSpan bytes);

    JpegReader(JpegReader&&) noexcept;
    JpegReader& operator=(JpegReader&&) noexcept;
    ~JpegReader();

    bool has_frame() const { return has_frame_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Samples per pixel as stored: 1 grey, 3 colour, 4 CMYK or YCCK.
    uint8_t components() const { return components_; }

    // Sets the IDCT scale to eighths/8 (1, 2, 4 or 8) and returns the output size it gives
    // (⌈w × eighths / 8⌉ × ⌈h × eighths / 8⌉). Fails with libjpeg's text.
    struct Size {
        uint32_t width = 0, height = 0;
    };
    Result<Size> set_scale(uint32_t eighths);

    // Decodes the picture at the scale set (full size by default) as RGB, after checking the output
    // against `limit` and the budget. Before that, and before anything is allocated, refuses a stream
    // of more than kMaxJpegScans scans ("{n} scans, more than 256"), and a sequential stream whose
    // components are split over scans, more of them than components ("{n} scans, more than its {c}
    // components": each component has one scan there). Fails with libjpeg's text. The library's
    // progress hook, called for every row it hands out and every piece of a multi-scan picture it
    // reads in, counts on `stop`: stopped_error() once it says stop. The library's buffers of the picture
    // are released as soon as it is read.
    Result<Picture> decode(uint64_t limit, const MemoryBudget& budget, StopPoll* stop = nullptr);

    // The most the library allocates while decode() runs, besides the picture: its row buffers and, for a
    // picture of more than one scan (progressive, or its components in scans of their own), every
    // coefficient of it (2 bytes a sample, whatever the IDCT scale). 0 without a frame.
    uint64_t library_bytes() const;

    struct State;

private:
    JpegReader() = default;

    std::unique_ptr<State> state_;
    ByteSpan bytes_;
    uint32_t width_ = 0, height_ = 0;
    uint8_t components_ = 0;
    bool has_frame_ = false;
};

// The most scans a JPEG stream may have (real encoders write about 3 to 12; common decoders stop at
// this many too).
inline constexpr uint32_t kMaxJpegScans = 256;

// The scans of a JPEG stream: its SOS markers up to the first EOI, found without decoding anything by
// skipping each marker segment by its length and each scan's entropy-coded data up to the next marker
// (in that data 0xFF is followed by 0x00, a stuffed byte, or by a restart marker). The count ends where
// a segment runs past the end of the bytes, as the stream does for the decoder.
uint32_t count_jpeg_scans(ByteSpan bytes);

// The IDCT scale (in eighths: 1, 2, 4 or 8) for a w × h JPEG wanted at about rw × rh: the smallest of
// 1/8, 1/4 and 1/2 whose output reaches rw in width or rh in height, else full size.
uint32_t jpeg_scale_eighths(uint32_t width, uint32_t height, uint32_t rw, uint32_t rh);

}  // namespace qpx::app

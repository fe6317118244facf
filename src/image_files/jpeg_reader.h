// JPEG decoding through libjpeg(-turbo): the header alone, then the picture at full size or reduced in
// the IDCT (1/2, 1/4, 1/8). Every picture comes out as RGB: grey is widened by the library, CMYK and
// YCCK are converted here, Adobe's inverted CMYK (an APP14 marker) included.
//
// A multi-scan picture is decoded scan by scan over the whole picture, whatever data a scan holds, so a
// file sets that work by its count of scans: they are bounded where libjpeg reads them, and counted in
// the bytes first so that a stream over the bound is refused before any scan is decoded.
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
    // against `limit` and the budget. Refuses a stream of more than kMaxJpegScans scans ("{n} scans,
    // more than 256"), and a sequential stream whose components are split over scans, more of them
    // than components ("{n} scans, more than its {c} components": each component has one scan there):
    // first by their count in the bytes (count_jpeg_scans), before anything is allocated; and, whatever
    // that count says, as libjpeg reads the scans: its progress hook refuses the stream once the library
    // has begun one scan too many (n is then that scan's number), before any of its data is read. Fails
    // with libjpeg's text. The progress hook, called for every row the library hands out and every piece
    // of a multi-scan picture it reads in, also counts on `stop`: stopped_error() once it says stop. The
    // library's buffers of the picture are released as soon as it is read.
    Result<Picture> decode(uint64_t limit, const MemoryBudget& budget, StopPoll* stop = nullptr);

    // Whether decode refuses by the count in the bytes before reading any scan: on by default. Without
    // it the same bounds hold as libjpeg reads the scans, only later (tests turn it off to see them).
    void set_scans_counted_first(bool on) { count_first_ = on; }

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
    bool count_first_ = true;
};

// The most scans a JPEG stream may have (real encoders write about 3 to 12; common decoders stop at
// this many too).
inline constexpr uint32_t kMaxJpegScans = 256;

// The scans of a JPEG stream: its SOS markers up to the first EOI, found without decoding anything by
// reading the markers as libjpeg reads them: each marker segment skipped by its length, a segment that
// libjpeg skips unread (APPn, COM, DNL) by its length field alone when that says 0 or 1, fill bytes
// 0xFF before a marker, and the bytes between segments (a scan's entropy-coded data, stray bytes) up
// to the next marker; a stuffed 0xFF 0x00, restart markers, TEM and the reserved codes below 0xC0 carry
// no segment. The count ends where libjpeg's reading ends: at a segment that runs past the end of the
// bytes, a second SOI, or another segment whose length field is below 2 (the last three are errors to
// libjpeg).
uint32_t count_jpeg_scans(ByteSpan bytes);

// The IDCT scale (in eighths: 1, 2, 4 or 8) for a w × h JPEG wanted at about rw × rh: the smallest of
// 1/8, 1/4 and 1/2 whose output reaches rw in width or rh in height, else full size.
uint32_t jpeg_scale_eighths(uint32_t width, uint32_t height, uint32_t rw, uint32_t rh);

}  // namespace qpx::app

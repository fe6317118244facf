// The image decoders by content: PNG, JPEG, GIF, WebP and BMP files recognised by their leading bytes
// (never by a file name), their dimensions read alone, and whole pictures decoded from memory.
//
// Every decoder checks the declared size against the allocation limit (512 MiB for the picture as the
// decoder stores it: width × height × channels) and against the caller's memory budget before any
// pixel is decoded.
//
// Error texts, before any decoder runs:
//   no signature matches              "The image format could not be determined"
//   recognised, not decoded           "The image format {} is not supported" (TIFF, AVIF, ...)
// then "{format}: {text}", one text per library failure:
//   PNG    libpng's own message ("IHDR: CRC error", "Invalid IHDR data", "IDAT: incorrect header
//          check", ...); "unexpected end of data" for a file cut short
//   JPEG   libjpeg's own message ("Unsupported marker type 0x4f", "JPEG datastream contains no image",
//          ...); "Premature end of JPEG file" for a file cut short (never a picture padded with grey);
//          "{n} scans, more than 256" and "{n} scans, more than its {c} components" before any scan
//          is decoded (jpeg_reader.h)
//   GIF    one text per giflib error code (gif_error_text); "image has no size", "no colour map",
//          "no image in the file"; "Frame too large: ..." and the reasons of "image is defective: ..."
//          (gif_reader.h)
//   WebP   one text per libwebp status (webp_status_text); "cannot decode the animation"
//   BMP    the reader's own texts, in its rejection order (bmp_reader.h)
//   all    "Image too large: {}x{} needs {} bytes, limit 536870912", "Not enough memory: {}x{} needs {}
//          bytes, {} available", "Out of memory: ..." or "out of memory" for an allocation that fails
#pragma once

#include <cstdint>

#include "image_files/image_format.h"
#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

struct ImageInfo {
    ImageFormat format = ImageFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;  // of the decoded picture
    bool sampled = false;  // decode_picture_sampled reads it straight from the file (GIF, RLE BMP)
};

// The size a picture's header claims, whatever it is (no limit applied): for texts about the picture.
// Fails with the reader's own text, or "The image format {} is not supported".
Result<ImageInfo> read_image_header(ByteSpan bytes, ImageFormat format);

// The size of a picture of the given format without decoding it, within the allocation limit. Fails
// with "The image format {} is not supported" for formats recognised but not decoded, the format's
// error text, or "{format}: Image too large: ...".
Result<ImageInfo> read_image_info(ByteSpan bytes, ImageFormat format);

// The picture of a file of the given format, within the limit and the budget. Every format asks `stop`
// (codec.h) as it goes and ends with stopped_error() soon after it says true: PNG, GIF and BMP between
// rows (RLE BMP between its runs), JPEG between the rows and the pieces of scans libjpeg reads, WebP
// between pieces of its bitstream (webp_reader.h: a picture whose rows cost no bits comes in one);
// the picture's zeroing counts too. The questions come at most about kStopPollStep (stop_poll.h) units
// of work apart, a unit about a byte of the picture.
Result<Picture> decode_picture_as(ByteSpan bytes, ImageFormat format, const MemoryBudget& budget = {},
                                  const StopTest& stop = {});

// The picture sampled onto width × height (at most its own size) as the file is read, without the
// whole picture, for files whose ImageInfo says `sampled`: GIF (the first frame) and RLE BMP, both
// RGBA. Fails as decode_picture_as, and with "{format}: not RLE-compressed" for other BMP files and
// "The image format {} is not supported" for other formats. Asks `stop` between the rows (or runs) it
// reads, as decode_picture_as.
Result<Picture> decode_picture_sampled(ByteSpan bytes, ImageFormat format, uint32_t width, uint32_t height,
                                       const MemoryBudget& budget = {}, const StopTest& stop = {});

// The picture of a file whose format is guessed from its leading bytes. Fails with "The image format
// could not be determined" when no signature matches, otherwise as decode_picture_as; stops as it.
Result<Picture> decode_picture(ByteSpan bytes, const MemoryBudget& budget = {}, const StopTest& stop = {});

// What decoding a file's picture holds inside the decoder libraries at worst, besides the picture they
// hand over: PNG its rows of stored samples and zlib's state; JPEG its row buffers and, for a picture of
// more than one scan, every coefficient (JpegReader::library_bytes); GIF its row of indices and the LZW
// tables; WebP a lossless picture's ARGB copy (4 bytes a pixel) or a lossy one's rows and alpha planes,
// and an animation its two canvases (4 bytes a pixel each) and its first frame's decode; BMP nothing.
// `info` as read_image_header gives it for these bytes.
uint64_t decoder_working_bytes(ByteSpan bytes, const ImageInfo& info);

// The converter's decode: the picture by content, converted to RGB8 (alpha dropped, grey widened,
// deeper samples scaled to 8 bits, GIF's and an animated WebP's first frame). Fails with
// decode_picture's texts, and stops as it: stopped_error() (no message to show).
Result<RgbImage> decode_rgb8(ByteSpan bytes, const MemoryBudget& budget = {}, const StopTest& stop = {});

}  // namespace qpx::app

// BMP decoding, our own reader.
//
//   0    "BM"
//   2    file size u32 LE, 4 reserved bytes (not read)
//   10   offset of the pixel rows u32 LE
//   14   DIB header size u32 LE: 12 (OS/2 core), 40, 52, 56 (info), 108 (V4), 124 (V5)
//   core: width u16 LE at 18, height u16 LE at 20, bits u16 LE at 24; palette of 3-byte B, G, R entries
//   info: width i32 LE at 18, height i32 LE at 22 (negative: rows top to bottom), bits u16 LE at 28,
//         compression u32 LE at 30 (0 none, 1 RLE8, 2 RLE4, 3 bit masks, 6 bit masks with alpha),
//         colours used u32 LE at 46 (0: 2^bits); masks R, G, B, A u32 LE from 54 (inside a header of
//         52 or more bytes, else after a 40-byte header for compressions 3 and 6); palette of 4-byte
//         B, G, R, 0 entries after the header and masks
//   rows of ⌈width × bits / 32⌉ × 4 bytes from the pixel offset, bottom row first unless the height
//   is negative; RLE data instead for compressions 1 and 2
//
// Decoded: 1, 2, 4 and 8 bits through the palette (RLE8 and RLE4 too), 16 bits as 5-5-5 or by masks,
// 24 bits as B, G, R, 32 bits as B, G, R, X or by masks. An alpha mask gives an RGBA picture, otherwise
// RGB. Palette indices beyond the palette and pixels that RLE data skips are black; RLE data may end
// the picture early with its end-of-bitmap mark. Without the mark it may end only once its position has
// passed the last pixel (at or past the width on the last row in file order, or on a row at or past the
// height after an end of row or a move).
//
// The reader rejects, in this order (each text after "BMP: " in the decoders' messages):
//   fewer than 18 bytes, or the DIB header beyond the data    "header truncated"
//   DIB header size other than 12, 40, 52, 56, 108, 124       "unsupported header size {}"
//   width 0 or less, height 0                                 "invalid dimensions {}x{}"
//   bits per pixel other than 1, 2, 4, 8, 16, 24, 32          "unsupported bit depth {}"
//   compression not 0, or not matching the bit depth          "unsupported compression {} at {} bits"
//   masks empty or with gaps                                  "invalid bit masks"
//   palette beyond the data                                   "palette truncated"
//   picture over the allocation limit                         "Image too large: ..."
//   picture over the budget                                   "Not enough memory: ..."
//   pixel offset or rows beyond the data                      "pixel data truncated"
//   RLE data ending before the last pixel, without its mark   "RLE data ends before the end of the bitmap"
#pragma once

#include <cstdint>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

struct BmpInfo {
    uint32_t width = 0, height = 0;
    bool has_alpha = false;
    bool rle = false;  // RLE8 or RLE4 data, which decode_bmp_sampled reads
};

// The header's size and whether the picture has alpha; the checks up to the palette.
Result<BmpInfo> read_bmp_info(ByteSpan bytes);

// The picture (3 channels, or 4 with an alpha mask), checked against `limit` and the budget before it is
// allocated. The picture (zeroed a step at a time) and each row, or each pair of RLE data, count on
// `stop`, which is asked between them: stopped_error() once it says stop.
Result<Picture> decode_bmp(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget,
                           StopPoll* stop = nullptr);

// An RLE-compressed picture sampled onto width × height (at most the picture's size, RGBA with alpha
// 255) as its runs are read, without the whole picture: target pixel (i, j) shows pixel (⌊(2i + 1) × W /
// (2 × width)⌋, ⌊(2j + 1) × H / (2 × height)⌋), black where the runs leave background. The target is checked
// against the allocation limit and the budget. Fails and stops as decode_bmp, and fails with "not
// RLE-compressed".
Result<Picture> decode_bmp_sampled(ByteSpan bytes, uint32_t width, uint32_t height,
                                   const MemoryBudget& budget, StopPoll* stop = nullptr);

}  // namespace qpx::app

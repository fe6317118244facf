// A BgraBuffer as a BMP file: the clipboard's bitmap of a copied region.
//
//   offset  size  field            value
//   --- file header (14 bytes) ---
//    0      2     signature        "BM"
//    2      4     file size        54 + width x height x 4
//    6      4     reserved         0
//   10      4     pixel offset     54
//   --- BITMAPINFOHEADER (40 bytes) ---
//   14      4     header size      40
//   18      4     width (signed)   width
//   22      4     height (signed)  -height: rows stored top to bottom
//   26      2     planes           1
//   28      2     bits per pixel   32
//   30      4     compression      0 (uncompressed RGB)
//   34     20     image size, x and y pixels per metre, colours used, colours important: all 0
//   --- pixels ---
//   54            the buffer's bytes unchanged: B, G, R, fourth byte per pixel, top row first
//
// All fields little-endian. The header and pixels from offset 14 on are the device-independent
// bitmap that a clipboard's bitmap format carries.
#pragma once

#include <cstdint>
#include <vector>

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr size_t kBmpInfoHeaderSize = 40;

// The BMP file of picture. Errors: "图像数据与尺寸不一致" (pixels do not number width x height x 4),
// "图像为空" (a zero side), "图像过大" (the file would not fit the format's 32-bit sizes), "内存分配失败".
Result<std::vector<uint8_t>> make_bmp_file(const BgraBuffer& picture);

// The file's first 54 bytes, the two headers, for a file served as these followed by the picture's own
// pixels (no copy of them is made). Errors: those of make_bmp_file.
Result<std::vector<uint8_t>> make_bmp_headers(const BgraBuffer& picture);

}  // namespace qpx::platform

// The BMP file writer for the clipboard's bitmap.
#include "platform/bitmap_file.h"

#include <limits>
#include <new>

namespace qpx::platform {
namespace {

// Builds the 54 header bytes of a BMP and, for a whole file, appends the pixels to them. The two
// put helpers write integers low byte first by shifting, so the host's byte order doesn't matter.
// make_bmp_headers makes all the checks on the picture, and make_bmp_file passes its errors on.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Result<std::vector<uint8_t>> make_bmp_headers(const BgraBuffer& picture) {
    const uint64_t w = picture.width, h = picture.height;
    if (picture.pixels.size() != w * h * 4) return Error{"图像数据与尺寸不一致"};
    if (w == 0 || h == 0) return Error{"图像为空"};
    constexpr uint64_t kHeaders = kBmpFileHeaderSize + kBmpInfoHeaderSize;
    // Width and height are signed 32-bit fields and the file size an unsigned 32-bit one.
    const uint64_t file_size = kHeaders + w * h * 4;
    // The side limits alone are not enough: 32768 x 32768 passes them, but its 4294967350 bytes
    // exceed the 32-bit file size.
    if (w > uint64_t(std::numeric_limits<int32_t>::max()) ||
        h > uint64_t(std::numeric_limits<int32_t>::max()) ||
        file_size > std::numeric_limits<uint32_t>::max()) {
        return Error{"图像过大"};
    }
    std::vector<uint8_t> out;
    try {
        // resize fills with zeros, so the reserved, compression and trailing fields are never
        // written below.
        out.resize(kHeaders);
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    put_u32(p + 2, static_cast<uint32_t>(file_size));
    put_u32(p + 10, static_cast<uint32_t>(kHeaders));
    uint8_t* info = p + kBmpFileHeaderSize;
    put_u32(info + 0, static_cast<uint32_t>(kBmpInfoHeaderSize));
    put_u32(info + 4, static_cast<uint32_t>(w));
    // Widened to 64 bits before negating, then cut to 32: a height of 2 is stored as 0xFFFFFFFE.
    put_u32(info + 8, static_cast<uint32_t>(-static_cast<int64_t>(h)));  // two's complement of -height
    put_u16(info + 12, 1);
    put_u16(info + 14, 32);
    return out;
}

Result<std::vector<uint8_t>> make_bmp_file(const BgraBuffer& picture) {
    Result<std::vector<uint8_t>> out = make_bmp_headers(picture);
    if (!out) return out;
    try {
        // The vector holds only the headers so far, so it has to grow here; this second allocation
        // can fail on its own.
        out->insert(out->end(), picture.pixels.begin(), picture.pixels.end());
    } catch (const std::bad_alloc&) {
        return Error{"内存分配失败"};
    }
    return out;
}

}  // namespace qpx::platform

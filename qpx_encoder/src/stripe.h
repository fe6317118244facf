// Striped layout (version 6, flags 0x40): stripes of 256 rows, vertical difference, zlib.
//
//   0       magic "VRW\0"
//   4       version 6
//   5       flags 0x40
//   6       width W  u32 LE
//   10      height H u32 LE
//   14      u32 zero (the container's payload-length field; unused here)
//   18      stripe count n, u16 BE
//   20      rows per stripe, u16 BE: 256
//   22      n directory records of 14 bytes, stripe 0 first:
//             offset u32 LE (from the start of the stream), length u32 LE,
//             first row u32 LE, rows u16 LE (256; the last stripe H - 256(n-1))
//   22+14n  u16 zero
//   24+14n  the stripes' zlib streams (level 6), back to back in stripe order
//
// A stripe's zlib stream holds rows x W x 3 difference bytes: each byte minus the byte at the same place
// in the row above, modulo 256. The row above a stripe's first row is the last row of the stripe before
// it; above image row 0 it is zero bytes.
//
// The writer refuses an image that needs more than 65535 stripes and a stream of 4 GiB or more (the
// field widths cannot hold them). The writer's entries hold each row once, H rows in all. The
// whole-image reader refuses a directory whose entries hold more rows together than H, before it
// inflates a stripe: "the stripes hold {} rows, the picture {}". It places stripe rows at first row + r,
// drops rows at or beyond H and leaves rows no stripe covers black; overlaps and gaps within H rows are
// not detected. It reads the stripes up to the last one with a row inside the picture; those after it
// are not read.
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"
#include "qpx/stripe.h"

namespace qpx {

inline constexpr uint16_t kRowsPerStripe = 256;
inline constexpr size_t kStripeHeaderSize = 18;     // up to and including the payload-length field
inline constexpr size_t kStripeDirEntrySize = 14;
inline constexpr uint64_t kMaxStripes = 0xFFFF;
inline constexpr uint64_t kMaxStripedStream = uint64_t{1} << 32;  // offsets and lengths are u32

struct StripeDirectory {
    std::vector<StripeDirEntry> entries;
    uint16_t rows_per_stripe = 0;
};

// Reads the stripe count and rows per stripe (u16 BE each) and the records after them. Fails with
// "stripe dir too short" (under 4 bytes) or "stripe dir truncated: need {} have {}".
Result<StripeDirectory> parse_stripe_directory(ByteSpan dir);

// The striped stream of an image of any size (method DeltaZlib). The preset bytes change nothing.
// Fails with "stripe data size mismatch: expected {} got {}" when the pixels and H disagree, when the
// image needs more than 65535 stripes or the stream would reach 4 GiB, or as soon as the stream grows
// longer than `budget` bytes.
Result<EncodeResult> encode_stripe_full(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t preset_tag, uint8_t quality,
                                        uint64_t budget = kNoBudget);

// Reads a whole striped stream, its stripes up to the last one with a row in the picture
// (stripes_to_read): errors come back as "StripeDecoder open: {}" and "StripeDecoder decode: {}";
// method RawZlib.
Result<DecodedImage> decode_striped(ByteSpan stream, const DecodeContext& ctx);

// What decode_striped holds (codec.h): its copy of the stream and the directory, the picture, and the
// largest stripe it reads inflated whole, with the row above it and the row kept for the next stripe.
DecodeMemory striped_memory(ByteSpan stream);

}  // namespace qpx

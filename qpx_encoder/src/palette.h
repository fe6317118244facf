// Palette container (flags 0x20): up to 32 colours, bit-packed indices, zlib.
//
//   0   ContainerHeader: magic, version 6, flags 0x20, W u32 LE, H u32 LE,
//       colour count n u32 LE (in the payload-length field; the writer puts 1..32), u16 zero
//   20  colour table: n x (R, G, B), in order of first appearance in raster order
//   20+3n  to the end: zlib stream (level 9) of the packed indices
//
// Packed indices: pixel i's index as a b-bit number at bits i*b .. i*b+b-1 of the buffer, least
// significant bit first (bit j is bit j%8 of byte j/8); an index may straddle two bytes; the buffer is
// ceil(N*b/8) bytes with zero high bits in its last byte. b = bit width of n-1, at least 1:
//   n 1..2 -> 1, 3..4 -> 2, 5..8 -> 3, 9..16 -> 4, 17..32 -> 5
//
// The reader rejects fewer than 3n table bytes ("Palette truncated: ...") and then n above 128 (an
// index of 8 bits or more); n of 33 to 128 is read like any other. Short index data leaves the rest
// of the image black, bits past the last byte read as 0, and an index of n or more leaves its pixel
// black. Sides are 1..65536 (checked by the container path); the writer never writes larger ones.
#pragma once

#include <optional>
#include <span>

#include "decode_context.h"
#include "deflate.h"
#include "qpx/codec.h"

namespace qpx {

inline constexpr uint32_t kMaxPaletteColors = 32;        // the writer's limit
inline constexpr uint32_t kMaxReadPaletteColors = 128;   // the reader's: indices of at most 7 bits

// Bits per index for a table of n colours: the bit width of n - 1, at least 1.
unsigned index_bits(uint64_t n);

// Packs one b-bit index per entry (1 <= b <= 8), least significant bit first.
Bytes pack_indices(std::span<const uint8_t> indices, unsigned b);

// The b-bit index number i of a packed buffer; bits past its end read as 0.
uint8_t unpack_index(ByteSpan packed, uint64_t i, unsigned b);

// Reads b-bit indices (1 <= b <= 8) one after another, least significant bit first, from packed bytes
// that the caller knows to hold every index it asks for.
class IndexReader {
public:
    IndexReader(const uint8_t* packed, unsigned b) : next_(packed), bits_(b), mask_((1u << b) - 1) {}
    uint8_t next() {
        if (held_ < bits_) {
            acc_ |= uint32_t(*next_++) << held_;
            held_ += 8;
        }
        const auto v = uint8_t(acc_ & mask_);
        acc_ >>= bits_;
        held_ -= bits_;
        return v;
    }

private:
    const uint8_t* next_;
    unsigned bits_, mask_;
    uint32_t acc_ = 0;
    unsigned held_ = 0;
};

// Palette stream for images of at most 32 distinct colours and sides up to 65536; absent otherwise
// or when it would be longer than `budget` bytes. Method Palette with the colour table and one index
// per pixel.
std::optional<EncodeResult> encode_palette(ByteSpan pixels, uint32_t width, uint32_t height,
                                           uint64_t budget = kNoBudget);

// Reads a palette container (the dispatcher has checked its sides and length). Method RawZlib.
Result<DecodedImage> decode_palette(ByteSpan stream, const DecodeContext& ctx);

// What decode_palette holds (codec.h): the packed indices inflated whole and the picture.
DecodeMemory palette_memory(ByteSpan stream);

}  // namespace qpx

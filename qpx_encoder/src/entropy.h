// Entropy stages: static order-0 rANS blocks and the tagged RLE_RANS payload.
//
// RansBlock ('A'), n distinct symbols, r renormalisation bytes, 15 + 5n + r bytes:
//   0          'A' (0x41)
//   1          N, symbols coded, u32 big-endian
//   5          n, u16 big-endian
//   7          the n symbols, ascending
//   7+n        C[0..n], u32 big-endian each; C[0] = 0, C[n] = 4096 (12-bit table)
//   11+5n      renormalisation bytes, in the order the encoder emitted them
//   end-4      final encoder state, u32 big-endian
// Symbol i owns slots C[i] .. C[i+1]-1. State x lives in [2^23, 2^31); the encoder runs from the last
// byte to the first and emits x's low byte while x >= f * 2^19. The reader retraces its states, so it
// refuses a block that claims more symbols than its bytes can carry (a ceiling from the table and the
// byte count, read before anything is sized by the count) and one whose state falls below 2^23 with no
// byte left while symbols remain: "the block's bytes end before its {} symbols". A block whose 4096
// slots all go to one symbol of frequency 4096 from slot 0 (a constant block) never changes its state:
// it has no ceiling, and every symbol is that one whatever its state and bytes, so neither rule applies.
//
// RLE_RANS payload, by its first byte:
//   'A'  a RansBlock of the data
//   'a'  'a', then a RansBlock whose symbols are the RleStream of the data
//   'R'  the RleStream of the data (rle.h)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qpx/codec.h"
#include "qpx/rle_rans.h"
#include "qpx/stop_poll.h"

namespace qpx {

inline constexpr uint32_t kRansTotal = 4096;       // 12-bit frequency table
inline constexpr uint32_t kRansLower = 1u << 23;   // lower bound of the coder state
inline constexpr uint8_t kRansTag = 'A';
inline constexpr uint8_t kRleRansTag = 'a';

// A RansBlock of `input`; cannot fail.
Bytes rans_encode(ByteSpan input);

// The table rans_encode writes for symbols of these counts: the symbols present, ascending (symbol 0
// alone when none is), with their counts clamped to 65520 and normalised to frequencies summing to 4096.
struct RansTable {
    std::vector<uint8_t> symbols;
    std::vector<uint32_t> cumul;  // C[0..n]
};
RansTable rans_table(const std::array<uint64_t, 256>& counts);

// One encoder step: the state x takes the symbol of frequency f whose slots start at c, after passing
// the low bytes it cannot keep to emit(byte).
template <class Emit>
uint32_t rans_encode_step(uint32_t x, uint32_t f, uint32_t c, Emit&& emit) {
    const uint32_t x_max = f << 19;  // ((kRansLower >> 12) << 8) * f
    while (x >= x_max) {
        emit(uint8_t(x));
        x >>= 8;
    }
    return (x / f) * kRansTotal + (x % f) + c;
}

// The symbol that owns one slot, as decoding reads it in one load: its value, its first slot C[j] and
// its frequency C[j+1] - C[j] (wrapping, as unsigned arithmetic does, in a table that is not ascending).
struct RansSlot {
    uint32_t freq = 0;
    uint16_t start = 0;  // C[j], at most 4096 (checked)
    uint8_t symbol = 0;
};

// The decoding state of one RansBlock.
struct RansDecoder {
    ByteSpan block;  // the whole block (borrowed from the caller)
    std::vector<uint8_t> symbols;
    std::vector<uint32_t> cumul;  // C[0..n]
    // The owner of each slot: the last symbol j with C[j] <= slot < C[j+1]; symbol 0 when none is.
    std::array<RansSlot, kRansTotal> slots{};
    // The symbol of a constant block: one symbol owns all 4096 slots, with frequency 4096 from slot 0.
    std::optional<uint8_t> constant;
    uint32_t count = 0;  // symbols the block claims
    uint32_t state = 0;
    size_t read_pos = 0;     // just above the next renormalisation byte to read
    size_t lower_bound = 0;  // first renormalisation byte
    uint32_t remaining = 0;  // symbols still to decode
};

// The most symbols a block with `renorm_bytes` renormalisation bytes can carry when f is the largest
// frequency below 4096 of any of its slots (0 when none is): the ceiling of every table but a constant
// one. The derivation is at the definition.
uint64_t rans_ceiling(uint64_t renorm_bytes, uint32_t f);

// Checks a RansBlock and builds its decoder, allocating nothing its count sizes. A block claiming more
// than `max_symbols` symbols fails ("rANS block claims {} symbols, limit {}"), and so does one claiming
// more than its bytes can carry (RansBlockFacts::ceiling): "the block's bytes end before its {} symbols".
Result<RansDecoder> open_rans_block(ByteSpan block, uint64_t max_symbols);

// Decodes all remaining symbols, counting a unit per symbol on `stop` (stopped_error() once it says
// stop). Fails when the state falls below 2^23 with no byte left while symbols remain: "the block's bytes
// end before its {} symbols" (the block's count); a constant block never does.
Result<Bytes> rans_decode_symbols(RansDecoder& dec, StopPoll& stop);
Result<Bytes> rans_decode_symbols(RansDecoder& dec);

// The same, writing the symbols to out[0 .. remaining) of the caller's buffer, which holds at least that
// many bytes, instead of a buffer of their own; on an error the bytes written so far stay.
Status rans_decode_into(RansDecoder& dec, std::span<uint8_t> out, StopPoll& stop);

// Chooses the RLE_RANS form: 'R' under 2048 bytes, else the shorter of 'A' and 'a' (a tie keeps 'A').
Bytes encode_rle_rans(ByteSpan input);

// decode_rle_rans (the payload's reading) is public: qpx/rle_rans.h.

// The room decode_rle_rans(payload, max_len) allocates for its output (it allocates nothing else of a
// size the payload sets): an 'A' block's count, an 'a' block's run-length total as its first symbols
// state it (no more than its pairs can make), an 'R' stream's total; 0 for a payload it refuses before
// allocating. Reads at most the block's header, table and first five symbols.
uint64_t rle_rans_room(ByteSpan payload, uint64_t max_len);

// True when a payload's first byte names an RLE_RANS form (none of them can begin a zlib stream).
inline bool is_rle_rans_tag(uint8_t b) { return b == 'A' || b == 'a' || b == 'R'; }

}  // namespace qpx

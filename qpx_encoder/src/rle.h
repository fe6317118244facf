// Run-length stages.
//
// RleStream ('R'):
//   0  'R' (0x52)
//   1  original length N, u32 little-endian
//   5  pairs (value, count), count 1..255. A pair of count 0 makes nothing, and no writer puts one:
//   the reader refuses it when it meets it. The reader ignores a single trailing byte and stops at N
//   bytes (the pairs after those are not read).
//
// Opcode run-length bytes (encode_rle_ops), write-only, k = run length:
//   zeros, k 3..64            0x80 | (k-1)                 (0x82..0xBF)
//   zeros, k 65..320          0xE0, (k-1) mod 256
//   0x7F or 0x81, k 3..64     0xA0 | (k-1), value          (bit 5 of k-1 is lost by the OR)
//   0x7F or 0x81, k 65..320   0xF0, (k-1) mod 256, value
//   other v, k 3..64          0xC0 | (k-1), v              (0xC2..0xFF)
//   other v, k 65..320        0xFF, (k-1) mod 256, v
//   exactly two equal bytes   both bytes
//   literal stretch           up to 255 bytes as they are, no length mark
//   The forms overlap (literals look like opcodes), so nothing reads them back.
#pragma once

#include "qpx/codec.h"
#include "qpx/stop_poll.h"

namespace qpx {

inline constexpr uint8_t kRleTag = 'R';

// The RleStream of `input`.
Bytes encode_rle(ByteSpan input);

// Decodes an RleStream. N above `max_len` fails before anything is allocated ("RLE length {} exceeds
// limit {}"); otherwise "Not RLE format", a pair of count 0 before N bytes are made (run_of_none) or
// "RLE size mismatch: expected {}, got {}". Counts the bytes of each run (and of its pair) on `stop`;
// stopped_error() once it says stop.
Result<Bytes> decode_rle(ByteSpan stream, uint64_t max_len, StopPoll* stop = nullptr);

// The error of a pair of count 0, the pairs counted from 0: "RLE: a run of count 0 at pair {}". Every
// reader of run-length pairs (this one and the RLE_RANS 'a' form's) gives it at the first such pair, so
// that a stream of empty runs is not read to its end.
Error run_of_none(uint64_t pair);

// The opcode run-length bytes of `input`; cannot fail.
Bytes encode_rle_ops(ByteSpan input);

}  // namespace qpx

// Stream framing shared by writers and readers: the magic, the 9-byte MarkerHeader and the 20-byte
// ContainerHeader (layouts in registry.h).
#pragma once

#include <utility>

#include "qpx/codec.h"

namespace qpx {

// True when the first four bytes are "VRW\0".
bool has_magic(ByteSpan stream);

// The 9-byte MarkerHeader: magic, marker, width and height as unsigned 16-bit big-endian (the low 16
// bits; compact writers only take sides up to 65535).
Bytes write_marker_header(uint8_t marker, uint32_t width, uint32_t height);

// Width and height from bytes 5 to 8; the stream holds at least 9 bytes.
std::pair<uint32_t, uint32_t> read_marker_dims(ByteSpan stream);

// Builds an EncodeResult from a finished stream; sizes and ratio follow from the arguments.
EncodeResult make_encode_result(Bytes stream, EncodeMethod method, uint64_t original_size);

// True when either side is too large for a compact stream's 16-bit header.
inline bool exceeds_compact_sides(uint32_t width, uint32_t height) { return width > 65535 || height > 65535; }

}  // namespace qpx

// The decode dispatch: checks a stream's length and magic, reads container payloads, and hands every
// other stream to the reader of its marker or layout.
#pragma once

#include "decode_context.h"
#include "qpx/codec.h"

namespace qpx {

// decode_image with an explicit context; readers of embedded streams call this.
Result<DecodedImage> decode_stream(ByteSpan stream, const DecodeContext& ctx);

// The container path: raw, legacy row-filtered and unknown payload layouts (byte 4 below 0x80, at
// least 20 bytes).
Result<DecodedImage> decode_container_format(ByteSpan stream, const DecodeContext& ctx);

// What decode_stream holds for a stream (DecodeMemory, codec.h); `hybrid_depth` as in DecodeContext.
// Readers of embedded streams call this.
DecodeMemory stream_memory(ByteSpan stream, int hybrid_depth);

// Undoes a legacy row filter (container flags 0x80 to 0x87) in place. `buf` holds the decoded payload
// resized to W x H x 3 with zero bytes; its first n bytes are payload. Counts each row on the poll:
// stopped_error() once it says stop.
Status undo_legacy_filter(uint8_t flags, Bytes& buf, size_t n, uint32_t width, StopPoll& stop);

}  // namespace qpx

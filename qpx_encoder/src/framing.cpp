// Stream framing: magic, marker and container headers, and EncodeResult assembly.
#include "framing.h"

#include <algorithm>

#include "bytes.h"
#include "registry.h"

namespace qpx {

bool has_magic(ByteSpan stream) {
    // The size test must come first, because std::equal checks only the magic's end, not the
    // stream's.
    return stream.size() >= 4 && std::equal(kMagic.begin(), kMagic.end(), stream.begin());
}

Bytes write_marker_header(uint8_t marker, uint32_t width, uint32_t height) {
    Bytes out(kMagic.begin(), kMagic.end());
    put_u8(out, marker);
    // The cast wraps, so a side of 65536 would be stored as 0; encode_image_tuned sends such
    // images to the striped layout first.
    put_be16(out, uint16_t(width));
    put_be16(out, uint16_t(height));
    return out;
}

std::pair<uint32_t, uint32_t> read_marker_dims(ByteSpan stream) {
    // No length check here: decode_hybrid tests the size before calling.
    return {load_be16(stream.data() + 5), load_be16(stream.data() + 7)};
}

Bytes write_container_header(uint8_t flags, uint32_t width, uint32_t height, uint32_t payload_length) {
    Bytes out(kMagic.begin(), kMagic.end());
    put_u8(out, kContainerVersion);
    put_u8(out, flags);
    put_le32(out, width);
    put_le32(out, height);
    put_le32(out, payload_length);
    // Two zero bytes complete the 20: 4 + 1 + 1 + 3 * 4 + 2.
    put_le16(out, 0);
    return out;
}

EncodeResult make_encode_result(Bytes stream, EncodeMethod method, uint64_t original_size) {
    EncodeResult r;
    // Read the size before the move below empties the stream.
    r.compressed_size = stream.size();
    r.data = std::move(stream);
    r.method = std::move(method);
    r.original_size = original_size;
    // The floor of 1 avoids dividing by zero for an empty stream; 300 bytes coded in 100 give 3.0.
    r.ratio = double(original_size) / double(std::max<uint64_t>(r.compressed_size, 1));
    return r;
}

}  // namespace qpx

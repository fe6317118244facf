// zlib behind the codec's deflate door.
#include "deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace qpx {
namespace {

constexpr uint64_t kFeed = uint64_t{1} << 30;  // largest chunk handed to zlib's 32-bit counters

std::string zlib_text(const z_stream& zs, int code) {
    if (zs.msg != nullptr) return zs.msg;
    switch (code) {
        case Z_MEM_ERROR: return "out of memory";
        case Z_DATA_ERROR: return "corrupt deflate stream";
        case Z_STREAM_ERROR: return "invalid zlib stream state";
        case Z_BUF_ERROR: return "unexpected end of zlib stream";
        default: return "zlib error " + std::to_string(code);
    }
}

}  // namespace

Result<Bytes> zlib_compress(ByteSpan input, int level) {
    if (level < 0 || level > 9) level = 9;
    // libdeflate compresses whole buffers faster than zlib at the same level, and its zlib-wrapped
    // output reads with any inflater.
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return Error{"out of memory"};
    Bytes out(libdeflate_zlib_compress_bound(c, input.size()));
    const size_t n = libdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) return Error{"compressed data does not fit its bound"};
    out.resize(n);
    out.shrink_to_fit();
    return out;
}

// One inflate run over a whole input. `next_room` hands out where the next output goes (a pointer
// and a size, never empty); `produced` is told how much of it was written.
template <class NextRoom, class Produced>
Result<uint64_t> run_inflate(ByteSpan input, NextRoom next_room, Produced produced) {
    z_stream zs{};
    if (int rc = inflateInit(&zs); rc != Z_OK) return Error{zlib_text(zs, rc)};
    uint64_t in_pos = 0;
    uint64_t total = 0;
    for (;;) {
        if (zs.avail_in == 0 && in_pos < input.size()) {
            const uint64_t n = std::min<uint64_t>(input.size() - in_pos, kFeed);
            zs.next_in = const_cast<Bytef*>(input.data() + in_pos);
            zs.avail_in = uInt(n);
            in_pos += n;
        }
        auto [dst, room] = next_room();
        room = std::min<uint64_t>(room, kFeed);
        zs.next_out = dst;
        zs.avail_out = uInt(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t n = room - zs.avail_out;
        total += n;
        produced(n);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && n > 0)) continue;
        const bool input_exhausted = zs.avail_in == 0 && in_pos == input.size();
        std::string text = (rc == Z_BUF_ERROR && input_exhausted) ? "unexpected end of zlib stream"
                                                                  : zlib_text(zs, rc);
        inflateEnd(&zs);
        return Error{text};
    }
    inflateEnd(&zs);
    return total;
}

Result<uint64_t> zlib_inflate_each(ByteSpan input, const std::function<void(ByteSpan)>& sink) {
    std::array<uint8_t, 1 << 16> chunk;
    return run_inflate(
        input, [&] { return std::pair<uint8_t*, uint64_t>(chunk.data(), chunk.size()); },
        [&](uint64_t n) {
            if (n > 0) sink(ByteSpan(chunk.data(), size_t(n)));
        });
}

Result<Inflated> zlib_inflate(ByteSpan input, uint64_t cap) {
    // Output goes straight into the result until `cap` bytes are kept, then into scratch space.
    Inflated out;
    std::array<uint8_t, 1 << 15> scratch;
    size_t used = 0;
    bool discarding = false;
    auto next_room = [&]() -> std::pair<uint8_t*, uint64_t> {
        if (used == out.data.size()) {
            if (used >= cap) {
                discarding = true;
                return {scratch.data(), scratch.size()};
            }
            const uint64_t grow = std::max<uint64_t>({uint64_t(used), uint64_t{1} << 16, input.size() * 4});
            out.data.resize(size_t(std::min<uint64_t>(cap, used + grow)));
        }
        discarding = false;
        return {out.data.data() + used, out.data.size() - used};
    };
    auto produced = [&](uint64_t n) {
        if (!discarding) used += size_t(n);
    };
    auto total = run_inflate(input, next_room, produced);
    if (!total) return total.err();
    out.data.resize(used);
    out.total = *total;
    return out;
}

}  // namespace qpx

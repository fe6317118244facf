// libdeflate and zlib behind the codec's deflate door.
#include "deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>

namespace qpx {
namespace {

// Room the compressor needs beyond its stream's length (9 bytes measured for libdeflate 1.14).
constexpr uint64_t kCompressorSlack = 64;

// The first byte of a zlib header asking for deflate with the full 32 KiB window.
constexpr uint8_t kFullWindowHeader = 0x78;

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::unique_ptr<libdeflate_compressor, FreeCompressor> make_compressor(int level) {
    std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(level));
    if (!c) throw std::bad_alloc();
    return c;
}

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

namespace {

// A compressed stream in a buffer whose unwritten room takes no memory.
struct Compressed {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;  // 0: longer than the budget
};

Compressed compress_within(ByteSpan input, int level, uint64_t budget) {
    if (level < 0 || level > 9) level = 9;
    // libdeflate compresses whole buffers faster than zlib at the same level, and its zlib-wrapped
    // output reads with any inflater. It writes the stream it would write anyway and reports 0 when
    // the room ends first, so a budget never changes the bytes of a stream that fits.
    // The compressor gives up a few bytes before the end of its room (it writes whole words), so it is
    // given some more and the budget is checked on the length it reports.
    const auto c = make_compressor(level);
    const uint64_t bound = libdeflate_zlib_compress_bound(c.get(), input.size());
    const uint64_t room = budget < bound ? budget + kCompressorSlack : bound;
    // Not zero-filled: only the pages the compressor writes take memory.
    Compressed z{std::unique_ptr<uint8_t[]>(new uint8_t[size_t(room)]), 0};
    const size_t n = libdeflate_zlib_compress(c.get(), input.data(), input.size(), z.data.get(), size_t(room));
    if (n != 0 && n <= budget) z.size = n;
    return z;
}

}  // namespace

bool zlib_compress_append(Bytes& out, ByteSpan input, int level, uint64_t budget) {
    const Compressed z = compress_within(input, level, budget);
    if (z.size == 0) return false;
    out.insert(out.end(), z.data.get(), z.data.get() + z.size);
    return true;
}

bool zlib_compress_append_consuming(Bytes& out, Bytes input, int level, uint64_t budget) {
    const Compressed z = compress_within(input, level, budget);
    Bytes().swap(input);
    if (z.size == 0) return false;
    out.insert(out.end(), z.data.get(), z.data.get() + z.size);
    return true;
}

Result<Bytes> zlib_compress(ByteSpan input, int level) {
    Bytes out;
    if (!zlib_compress_append(out, input, level)) return Error{"compressed data does not fit its bound"};
    return out;
}

// Ends a zlib inflater when it goes, whichever way the run ends.
struct InflateEnd {
    z_stream* zs;
    ~InflateEnd() { inflateEnd(zs); }
};

std::string inflated_length_text(uint64_t total, uint64_t cap) {
    return total > cap ? "more than " + std::to_string(cap) : std::to_string(total);
}

// One inflate run over an input, until the stream ends, `limit` bytes are made, or `produced` returns
// false. `next_room` hands out where the next output goes (a pointer and a size, never empty);
// `produced` is told how much of it was written. Under a stop test the input and the room go to zlib a
// piece at a time and the poll counts both after each call. The room is cut to what the limit leaves,
// so zlib never makes a byte past it; a fault it finds in the same call after the last byte wanted is
// not reported (what the limit leaves out is not read).
template <class NextRoom, class Produced>
Result<uint64_t> run_inflate(ByteSpan input, NextRoom next_room, Produced produced, StopPoll& stop,
                             uint64_t limit) {
    z_stream zs{};
    if (int rc = inflateInit(&zs); rc != Z_OK) return Error{zlib_text(zs, rc)};
    const InflateEnd end{&zs};
    const uint64_t feed = stop.active() ? kStopPiece : kFeed;
    uint64_t in_pos = 0;
    uint64_t total = 0;
    if (limit == 0) return uint64_t{0};
    for (;;) {
        if (zs.avail_in == 0 && in_pos < input.size()) {
            const uint64_t n = std::min<uint64_t>(input.size() - in_pos, feed);
            zs.next_in = const_cast<Bytef*>(input.data() + in_pos);
            zs.avail_in = uInt(n);
            in_pos += n;
        }
        auto [dst, room] = next_room();
        room = std::min<uint64_t>({room, feed, limit - total});
        zs.next_out = dst;
        zs.avail_out = uInt(room);
        const uInt in_before = zs.avail_in;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t n = room - zs.avail_out;
        total += n;
        const bool more = produced(n);
        if (stop(in_before - zs.avail_in + n)) return stopped_error();
        if (rc == Z_STREAM_END || total == limit || !more) break;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && n > 0)) continue;
        const bool input_exhausted = zs.avail_in == 0 && in_pos == input.size();
        return Error{(rc == Z_BUF_ERROR && input_exhausted) ? "unexpected end of zlib stream"
                                                            : zlib_text(zs, rc)};
    }
    return total;
}

Result<uint64_t> zlib_inflate_each(ByteSpan input, const std::function<bool(ByteSpan)>& sink,
                                   StopPoll* stop, uint64_t limit) {
    StopPoll never;
    std::array<uint8_t, 1 << 16> chunk;
    return run_inflate(
        input, [&] { return std::pair<uint8_t*, uint64_t>(chunk.data(), chunk.size()); },
        [&](uint64_t n) { return n == 0 || sink(ByteSpan(chunk.data(), size_t(n))); }, stop ? *stop : never,
        limit);
}

Result<uint64_t> zlib_inflated_length(ByteSpan input, uint64_t cap, StopPoll* stop) {
    return zlib_inflate_each(input, [](ByteSpan) { return true; }, stop, inflate_limit(cap));
}

namespace {

// libdeflate's whole-buffer reading of `input` into `room` bytes at `out`. Only for streams whose header
// asks for the full 32 KiB window (what every writer puts): zlib then accepts every back-reference to
// output already made, so its result does not depend on how its output was chunked. False when
// libdeflate cannot read the stream within the room (bad data, or more output than the room): zlib then
// says why.
bool inflate_whole(ByteSpan input, uint8_t* out, size_t room, size_t& produced) {
    const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    const auto rc = libdeflate_zlib_decompress(d.get(), input.data(), input.size(), out, room, &produced);
    return rc == LIBDEFLATE_SUCCESS;
}

// The room libdeflate reads into: the cap and the one byte past it that tells a longer stream.
uint64_t whole_room(ByteSpan input, uint64_t cap) {
    return inflate_room(cap, input.size());
}

// Under a stop test, only an output small enough to read between two questions goes whole.
bool whole_applies(ByteSpan input, uint64_t cap, const StopPoll& stop) {
    return cap > 0 && input.size() >= 2 && input[0] == kFullWindowHeader &&
           (!stop.active() || whole_room(input, cap) <= kStopWholeMax);
}

// zlib with its output in 64 KiB pieces, keeping the first `cap` bytes in room reserved (untouched) at
// once, so that the kept bytes are never moved.
Result<Inflated> inflate_in_pieces(ByteSpan input, uint64_t cap, StopPoll& stop) {
    Inflated out;
    out.data.reserve(size_t(std::min(cap, max_inflated_size(input.size()))));
    const auto keep = [&](ByteSpan chunk) {
        const uint64_t take = std::min<uint64_t>(chunk.size(), cap - out.data.size());
        out.data.insert(out.data.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(take));
        return true;
    };
    auto total = zlib_inflate_each(input, keep, &stop, inflate_limit(cap));
    if (!total) return total.err();
    out.total = *total;
    return out;
}

}  // namespace

Result<Inflated> zlib_inflate(ByteSpan input, uint64_t cap, StopPoll* stop) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    if (whole_applies(input, cap, poll)) {
        Inflated out;
        out.data.resize(size_t(whole_room(input, cap)));
        size_t produced = 0;
        if (inflate_whole(input, out.data.data(), out.data.size(), produced)) {
            if (poll(input.size() + produced)) return stopped_error();
            out.data.resize(std::min<uint64_t>(produced, cap));
            out.total = produced;
            return out;
        }
    }
    return zlib_inflate_streamed(input, cap, &poll);
}

Result<InflatedView> make_inflated_view(ByteSpan input, uint64_t cap, bool pieces, StopPoll& stop) {
    InflatedView v;
    if (whole_applies(input, cap, stop)) {
        const size_t room = size_t(whole_room(input, cap));
        std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
        size_t produced = 0;
        if (inflate_whole(input, buf.get(), room, produced)) {
            if (stop(input.size() + produced)) return stopped_error();
            v.room_ = std::move(buf);
            v.data_ = ByteSpan(v.room_.get(), size_t(std::min<uint64_t>(produced, cap)));
            v.total_ = produced;
            return v;
        }
    }
    auto z = pieces ? inflate_in_pieces(input, cap, stop) : zlib_inflate_streamed(input, cap, &stop);
    if (!z) return z.err();
    v.kept_ = std::move(z->data);
    v.data_ = v.kept_;
    v.total_ = z->total;
    return v;
}

Result<uint64_t> zlib_inflate_into(ByteSpan input, std::span<uint8_t> out, StopPoll* stop) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    const uint64_t cap = out.size();
    if (whole_applies(input, cap, poll)) {
        // Without the byte past the cap: a longer stream fails here, and zlib tells it below.
        size_t produced = 0;
        if (inflate_whole(input, out.data(), out.size(), produced)) {
            if (poll(input.size() + produced)) return stopped_error();
            return uint64_t(produced);
        }
    }
    uint8_t scratch = 0;
    uint64_t used = 0;
    bool discarding = false;
    auto next_room = [&]() -> std::pair<uint8_t*, uint64_t> {
        discarding = used == cap;
        return discarding ? std::pair<uint8_t*, uint64_t>(&scratch, 1)
                          : std::pair<uint8_t*, uint64_t>(out.data() + used, cap - used);
    };
    auto produced = [&](uint64_t n) {
        if (!discarding) used += n;
        return true;
    };
    return run_inflate(input, next_room, produced, poll, inflate_limit(cap));
}

Result<InflatedView> zlib_inflate_view(ByteSpan input, uint64_t cap, ZlibOutput fallback, StopPoll* stop) {
    StopPoll never;
    return make_inflated_view(input, cap, fallback == ZlibOutput::Pieces, stop ? *stop : never);
}

Result<uint64_t> zlib_inflate_rows(ByteSpan input, size_t row_bytes, uint64_t max_rows, uint64_t whole_max,
                                   const std::function<void(const uint8_t*, uint64_t)>& on_row,
                                   StopPoll* stop) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    const uint64_t cap = max_rows > (UINT64_MAX - 1) / row_bytes ? UINT64_MAX - 1 : max_rows * row_bytes;
    if (cap <= whole_max) {
        auto z = make_inflated_view(input, cap, true, poll);
        if (!z) return z.err();
        const uint8_t* data = z->data().data();
        const uint64_t rows = z->data().size() / row_bytes;
        for (uint64_t y = 0; y < rows; ++y) {
            on_row(data + y * row_bytes, y);
            if (poll(row_bytes)) return stopped_error();
        }
        return z->total();
    }
    Bytes staged;  // a row split across pieces
    staged.reserve(row_bytes);
    uint64_t rows = 0;
    const auto rows_of = [&](ByteSpan piece) {
        size_t pos = 0;
        while (pos < piece.size() && rows < max_rows) {
            if (staged.empty() && piece.size() - pos >= row_bytes) {
                on_row(piece.data() + pos, rows++);  // a whole row inside the piece: no copy
                pos += row_bytes;
                continue;
            }
            const size_t take = std::min(row_bytes - staged.size(), piece.size() - pos);
            staged.insert(staged.end(), piece.begin() + std::ptrdiff_t(pos), piece.begin() + std::ptrdiff_t(pos + take));
            pos += take;
            if (staged.size() == row_bytes) {
                on_row(staged.data(), rows++);
                staged.clear();
            }
        }
        return true;
    };
    return zlib_inflate_each(input, rows_of, &poll, inflate_limit(cap));
}

Result<Inflated> zlib_inflate_streamed(ByteSpan input, uint64_t cap, StopPoll* stop) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    // Output goes straight into the result until `cap` bytes are kept, then its one byte more into
    // scratch space. The room is reserved (untouched) at once, so that the result is never moved (never
    // held twice while it grows); it is taken a piece at a time under a stop test, so that no large
    // part of it is zeroed between two questions, and in growing steps without one.
    Inflated out;
    const uint64_t reserved = std::min(cap, max_inflated_size(input.size()));
    out.data.reserve(size_t(reserved));
    uint8_t scratch = 0;
    size_t used = 0;
    bool discarding = false;
    auto next_room = [&]() -> std::pair<uint8_t*, uint64_t> {
        if (used == out.data.size()) {
            if (used >= cap) {
                discarding = true;
                return {&scratch, 1};
            }
            const uint64_t grow =
                poll.active() ? kStopPiece
                              : std::max<uint64_t>({uint64_t(used), uint64_t{1} << 16, input.size() * 4});
            // Within the room reserved; past it only if deflate's bound were wrong.
            const uint64_t most = used < reserved ? reserved : cap;
            out.data.resize(size_t(std::min<uint64_t>(most, used + grow)));
        }
        discarding = false;
        return {out.data.data() + used, out.data.size() - used};
    };
    auto produced = [&](uint64_t n) {
        if (!discarding) used += size_t(n);
        return true;
    };
    auto total = run_inflate(input, next_room, produced, poll, inflate_limit(cap));
    if (!total) return total.err();
    out.data.resize(used);
    out.total = *total;
    return out;
}

}  // namespace qpx

// Streaming inflation over zlib with a 32 KiB input window.
#include "image_files/zlib_reader.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace qpx::app {
namespace {

constexpr size_t kInputWindow = 32 * 1024;

}  // namespace

struct ZlibReader::State {
    z_stream z{};
    ByteSpan input;
    StopPoll* stop = nullptr;
    size_t fed = 0;  // input bytes handed to zlib so far
    bool open = false;
    bool ended = false;
    std::string failure;  // set once the stream proved malformed
};

ZlibReader::ZlibReader(ByteSpan payload, StopPoll* stop) : state_(std::make_unique<State>()) {
    state_->input = payload;
    state_->stop = stop;
    if (inflateInit(&state_->z) != Z_OK) {
        state_->failure = state_->z.msg ? state_->z.msg : "insufficient memory";
        return;
    }
    state_->open = true;
}

ZlibReader::~ZlibReader() {
    if (state_ && state_->open) inflateEnd(&state_->z);
}

Result<size_t> ZlibReader::read(std::span<uint8_t> out) {
    State& s = *state_;
    if (!s.failure.empty()) return Error{s.failure};
    size_t written = 0;
    while (written < out.size() && !s.ended) {
        if (s.z.avail_in == 0 && s.fed < s.input.size()) {
            const size_t take = std::min(kInputWindow, s.input.size() - s.fed);
            s.z.next_in = const_cast<Bytef*>(s.input.data() + s.fed);
            s.z.avail_in = uInt(take);
            s.fed += take;
        }
        // A step reads at most one input window, so it makes at most 1032 times that (about 33 MB).
        const size_t want = std::min<size_t>(out.size() - written, 1u << 30);
        s.z.next_out = out.data() + written;
        s.z.avail_out = uInt(want);
        const uInt in_before = s.z.avail_in;
        const int rc = inflate(&s.z, Z_NO_FLUSH);
        written += want - s.z.avail_out;
        if (s.stop && (*s.stop)(in_before - s.z.avail_in + want - s.z.avail_out)) {
            total_out_ += written;
            return stopped_error();
        }
        if (rc == Z_STREAM_END) {
            s.ended = true;
        } else if (rc == Z_NEED_DICT) {
            s.failure = "need dictionary";
        } else if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
            s.failure = s.z.msg ? s.z.msg : (rc == Z_MEM_ERROR ? "insufficient memory" : "invalid stream");
        } else if (rc == Z_BUF_ERROR && s.fed == s.input.size()) {
            break;  // input used up and nothing pending: what was inflated is the result
        }
        // A fault zlib met after filling `out` lies past what was asked for: the next read reports it.
        if (!s.failure.empty() && written < out.size()) return Error{s.failure};
    }
    total_out_ += written;
    return written;
}

bool ZlibReader::ended() const {
    return state_->ended;
}

Result<Bytes> inflate_limited(ByteSpan payload, uint64_t max_len, StopPoll* stop) {
    ZlibReader reader(payload, stop);
    Bytes out;
    // With a poll the room is reserved (untouched) at once and taken a step at a time, so that no large
    // part of it is zeroed, or moved, between two questions.
    if (stop != nullptr) out.reserve(size_t(max_len));
    size_t have = 0;
    for (;;) {
        if (have == max_len) break;
        // Grow geometrically from 64 KiB, never past max_len.
        const uint64_t grow = stop != nullptr ? kStopPollStep : std::max<uint64_t>(uint64_t{64} << 10, have);
        const size_t next = size_t(std::min<uint64_t>(max_len, have + grow));
        out.resize(next);
        auto n = reader.read(std::span<uint8_t>(out.data() + have, next - have));
        if (!n) return n.err();
        have += *n;
        if (have < next) break;
    }
    out.resize(have);
    if (stop == nullptr) out.shrink_to_fit();  // room reserved under a poll was never touched
    return out;
}

}  // namespace qpx::app

// Asking a stop test (StopTest, codec.h) from loops whose length a file sets, cheaply: a loop counts
// its work and the test is asked once per kStopPollStep units, so a tight loop pays a subtraction, not
// a call, per step. A unit is about one byte made or read; loops whose bytes cost much more count more.
// Large buffers are zeroed or copied a step at a time too: the first writes to fresh memory are most of
// what a large allocation costs (page faults: about 2.7 ms a MiB on some machines, seconds for a
// picture of gigabytes), so they are counted like any other work.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qpx/codec.h"

namespace qpx {

// Units of work between two questions to the test: 1 MiB, a few milliseconds of the slowest reader.
inline constexpr uint64_t kStopPollStep = uint64_t{1} << 20;

// Counts work against one stop test. Used by one thread at a time; the test it borrows must outlive it.
class StopPoll {
public:
    // A poll without a test: it never stops.
    StopPoll() = default;
    // Asks `test` (an empty test never stops).
    explicit StopPoll(const StopTest& test) : test_(test ? &test : nullptr) {}

    // Counts `work` units and asks the test once kStopPollStep have gone by since it was last asked.
    // True once the test has said true, and from then on without asking it again.
    bool operator()(uint64_t work) {
        if (work < left_) {
            left_ -= work;
            return false;
        }
        return ask();
    }
    // Asks the test now: between pieces of work that are not counted.
    bool now() { return ask(); }

    bool stopped() const { return stopped_; }
    // False for a poll without a test: a reader may then take a faster path that cannot be stopped.
    bool active() const { return test_ != nullptr; }

private:
    // Once stopped, nothing is left of any step, so every count comes here and says stop.
    bool ask() {
        if (!stopped_ && test_ != nullptr && (*test_)()) stopped_ = true;
        left_ = stopped_ ? 0 : kStopPollStep;
        return stopped_;
    }

    const StopTest* test_ = nullptr;
    uint64_t left_ = kStopPollStep;
    bool stopped_ = false;
};

// Resizes `bytes` to `size` bytes, the new ones zero, a poll step at a time. The room is reserved first,
// so what `bytes` holds is moved at most once. stopped_error() once the poll says stop (`bytes` then
// holds part of the new bytes). Throws std::bad_alloc as resize does.
inline Status resize_zeroed(Bytes& bytes, size_t size, StopPoll& stop) {
    if (size <= bytes.size()) {
        bytes.resize(size);
        return {};
    }
    bytes.reserve(size);
    while (bytes.size() < size) {
        const size_t step = std::min<size_t>(size - bytes.size(), kStopPollStep);
        bytes.resize(bytes.size() + step);
        if (stop(step)) return stopped_error();
    }
    return {};
}

// `size` zero bytes, made a poll step at a time (resize_zeroed).
inline Result<Bytes> zeroed_bytes(size_t size, StopPoll& stop) {
    Bytes bytes;
    if (auto st = resize_zeroed(bytes, size, stop); !st) return st.err();
    return bytes;
}

// A copy of `from`, made a poll step at a time.
inline Result<Bytes> copied_bytes(ByteSpan from, StopPoll& stop) {
    Bytes bytes;
    bytes.reserve(from.size());
    for (size_t at = 0; at < from.size();) {
        const size_t step = std::min<size_t>(from.size() - at, kStopPollStep);
        bytes.insert(bytes.cend(), from.data() + at, from.data() + at + step);
        at += step;
        if (stop(step)) return stopped_error();
    }
    return bytes;
}

}  // namespace qpx

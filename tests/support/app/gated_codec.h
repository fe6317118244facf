// A batch codec whose encoder stops on a chosen call until the test lets it go: cancellation at a
// known moment, without timing.
#pragma once

#include <condition_variable>
#include <mutex>

#include "logic/batch_run.h"

namespace qpx::test {

class GatedCodec {
public:
    explicit GatedCodec(int stop_at_call = 2) : stop_at_(stop_at_call) {}

    // The image decoders and the real encoder, which waits on call `stop_at_call` until release().
    app::BatchCodec codec() {
        app::BatchCodec c = app::default_batch_codec();
        c.encode = [this](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset p) {
            {
                std::unique_lock lock(m_);
                ++calls_;
                cv_.notify_all();
                if (calls_ == stop_at_) cv_.wait(lock, [&] { return open_; });
            }
            return encode_image(rgb, w, h, p);
        };
        return c;
    }
    // Returns once the encoder has been called n times (the n-th call may be waiting).
    void wait_for_calls(int n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return calls_ >= n; });
    }
    void release() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    int calls() {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int stop_at_;
    int calls_ = 0;
    bool open_ = false;
};

}  // namespace qpx::test

// A batch codec whose encoder stops on a chosen call until the test lets it go: cancellation at a
// known moment, without timing.
#pragma once

#include "app/latch.h"
#include "logic/batch_run.h"

namespace qpx::test {

class GatedCodec {
public:
    explicit GatedCodec(int stop_at_call = 2) : stop_at_(stop_at_call) {}

    // The image decoders and the real encoder, which waits on call `stop_at_call` until release().
    app::BatchCodec codec() {
        app::BatchCodec c = app::default_batch_codec();
        c.encode = [this](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset p) {
            latch_.pass(stop_at_);
            return encode_image(rgb, w, h, p);
        };
        return c;
    }
    // Returns once the encoder has been called n times (the n-th call may be waiting).
    void wait_for_calls(int n) { latch_.wait_arrival(n); }
    void release() { latch_.open(); }
    int calls() { return latch_.arrivals(); }

private:
    Latch latch_;
    int stop_at_;
};

}  // namespace qpx::test

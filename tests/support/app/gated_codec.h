// A batch codec whose encoder (or decoder) stops on a chosen call until the test lets it go:
// cancellation at a known moment, without timing.
#pragma once

#include "app/latch.h"
#include "logic/batch_run.h"

namespace qpx::test {

class GatedCodec {
public:
  enum class Gate { Encode, Decode };
  explicit GatedCodec(int stop_at_call = 2, Gate gate = Gate::Encode) : stop_at_(stop_at_call), gate_(gate) {}

  // The image decoders and the real encoder; the gated one waits on call `stop_at_call` until
  // release(), then goes on (a decode with the stop it was given).
  app::BatchCodec codec() {
      app::BatchCodec c = app::default_batch_codec();
      if (gate_ == Gate::Encode) {
          c.encode = [this](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset p) {
              latch_.pass(stop_at_);
              return encode_image(rgb, w, h, p);
          };
      } else {
          c.decode = [this, decode = c.decode](ByteSpan bytes, const StopTest& stop) {
              latch_.pass(stop_at_);
              return decode(bytes, stop);
          };
      }
      return c;
    }
    // Returns once the gated stage has been called n times (the n-th call may be waiting).
    void wait_for_calls(int n) { latch_.wait_arrival(n); }
    void release() { latch_.open(); }
    int calls() { return latch_.arrivals(); }

private:
    Latch latch_;
    int stop_at_;
    Gate gate_;
};

}  // namespace qpx::test

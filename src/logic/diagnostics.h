// The diagnostics self-test: its message and its worker body.
//
// Three checks run one after the other; a failed check never stops the next one:
//   1. the primary-monitor grab;
//   2. a LosslessOnly encode and decode of a 16 x 16 test pattern, which passes only when the decoded
//      picture has the pattern's size and every pixel of it;
//   3. a second grab, converted to RGB and encoded as a capture would be.
// Each check adds one DiagResult and its log lines (a heading "[n/3] title", then one line per step);
// a successful run logs eight lines. A check that throws fails with the exception's text, and the one
// DiagMsg is sent whatever happened.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "logic/channel.h"
#include "logic/region_capture.h"
#include "qpx/codec.h"

namespace qpx::app {

struct DiagResult {
    std::string name;
    std::string detail;  // what was measured, or the error
    bool ok = false;
};

struct DiagMsg {
    std::vector<DiagResult> results;  // one per check, in the order they ran
    std::vector<std::string> log;     // in the order written
};

// What the self-test uses; tests replace the codec's entries. A missing grabber fails both grab
// checks with "No screen".
struct SelfTestDevices {
    platform::ScreenGrabber* grabber = nullptr;
    LosslessEncoder encode = encode_lossless;
    std::function<Result<DecodedImage>(ByteSpan stream)> decode = [](ByteSpan s) { return decode_image(s); };
};

// The bytes i, 2i, 3i (each modulo 256) for i = 0 ... n - 1: byte 3i + k is i x (k + 1) mod 256.
Bytes test_pattern_rgb(size_t n);

// The self-test thread's body: runs the three checks and sends one DiagMsg (dropped when the receiver
// is gone). Never throws.
void run_self_test(const SelfTestDevices& devices, const Sender<DiagMsg>& tx);

// The message a self-test thread sends when something outside the checks threw: one failed result.
DiagMsg self_test_crash_message(const std::string& what);

}  // namespace qpx::app

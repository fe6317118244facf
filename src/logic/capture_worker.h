// Region screen capture started from the hotkey or the tab bar: the message of its channel and the
// worker's body. Stand-in until the capture overlay is built: the worker ends without a message, as a
// cancelled capture does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "logic/channel.h"

namespace qpx::app {

struct EncodedScreenshot {
    std::vector<uint8_t> data;   // the QPX stream of the region (LosslessOnly)
    uint64_t original_size = 0;  // width x height x 3
};

// A complete error text, ready to show ("截图失败: ...", "QPX 编码失败: ...").
struct ScreenshotError {
    std::string text;
};

using ScreenshotMsg = std::variant<EncodedScreenshot, ScreenshotError>;

// The worker's body: runs the capture and sends at most one message. cancel asks it to stop early.
void run_screenshot_worker(const Sender<ScreenshotMsg>& tx, const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace qpx::app

// Region screen capture started from the hotkey or the tab bar: the message of its channel and the
// start call. The capture runs on a worker thread owned by AppState; while one runs, a further start
// is refused and changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/channel.h"

namespace qpx {

namespace app {
struct AppState;
}

struct EncodedScreenshot {
    std::vector<uint8_t> data;   // the QPX stream of the region (LosslessOnly)
    uint64_t original_size = 0;  // width x height x 3
};

// A complete error text, ready to show ("截图失败: ...", "QPX 编码失败: ...").
struct ScreenshotError {
    std::string text;
};

using ScreenshotMsg = std::variant<EncodedScreenshot, ScreenshotError>;

// Sets the status "正在启动截图...", replaces screenshot_rx with a new channel's receiving end and
// starts the capture worker. Refused (nothing changes) while an earlier capture still runs or its
// message waits to be taken. When the thread cannot start, the receiving end is released and the
// error shown as status and toast.
void start_screenshot(app::AppState& state);

// The worker's body: runs the capture and sends at most one message. cancel asks it to stop early.
void run_screenshot_worker(app::Sender<ScreenshotMsg> tx, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace qpx

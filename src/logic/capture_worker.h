// Region screen capture started from the hotkey or the tab bar: the messages of its channel and the
// worker's body. (The viewer's toolbar sends the same messages from a body of its own, viewer_saves.h.)
//
// The worker runs one capture and sends one message:
//
//   capture outcome           message                                   log line
//   a region                  EncodedScreenshot (LosslessOnly stream)   one, before the message
//   the encoder failed        ScreenshotError "QPX 编码失败: {}"         none
//   the grab or overlay       ScreenshotError "截图失败: {}"             none
//     failed
//   Copy, clipboard refused   ScreenshotCopyFailed with the reason      none
//   Copy done                 ScreenshotEnded Copied                    none
//   Esc, Cancel, stop         ScreenshotEnded Cancelled                 none
//   too small                 ScreenshotEnded TooSmall                  none
//
// The log line ("screenshot.png", width, height, width x height x 3, the stream's length,
// "LosslessOnly", the method's text, the encode time) is written once per capture, when the capture
// is handed over for saving: whether the user then saves it, cancels the dialog or saves it only at a
// second offer after a failed write makes no difference to it. A log line that cannot be written
// takes nothing from the capture: the region is handed over with the reason in log_error.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "logic/channel.h"
#include "logic/region_capture.h"
#include "platform/clock.h"

namespace qpx::app {

struct EncodedScreenshot {
    std::vector<uint8_t> data;   // the QPX stream of the region (LosslessOnly)
    uint64_t original_size = 0;  // width x height x 3
    std::string log_error{};     // empty, or why its log line could not be written ("<path>: <reason>")
};

// A complete error text, ready to show ("截图失败: ...", "QPX 编码失败: ..."), and when the capture
// itself failed (the grab, the overlay) the capture's own text.
struct ScreenshotError {
    std::string text;
    std::string capture_text{};
};

// The region was not put on the clipboard; reason says why ("剪贴板被占用", ...).
struct ScreenshotCopyFailed {
    std::string reason;
};

// The capture ended without a region and without an error: Copied, Cancelled or TooSmall.
struct ScreenshotEnded {
    CaptureOutcome::Kind kind = CaptureOutcome::Kind::Cancelled;
};

using ScreenshotMsg = std::variant<EncodedScreenshot, ScreenshotError, ScreenshotCopyFailed, ScreenshotEnded>;

// The text the shell shows for a failed copy, as status and Error toast.
std::string copy_failed_text(const ScreenshotCopyFailed& failed);

// A capture written to a file, by either entry (the capture worker's save, the viewer's toolbar).
struct SavedCapture {
    std::filesystem::path path;  // the file written
    uint64_t length = 0;         // its length: the QPX stream's
    uint64_t original_size = 0;  // the region's width x height x 3
};

// The text the shell shows for a saved capture, as status and Info toast: "截图已保存: {path} ({length
// in KiB, one decimal} KB, 压缩比 {original / length, one decimal}x)", the ratio 1.0 when either size
// is 0.
std::string capture_saved_text(const SavedCapture& saved);

// Everything the worker needs; copied into the worker when it starts.
struct ScreenshotJob {
    CaptureDevices devices;
    // Set: the overlay closes as a cancel. Never null.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::filesystem::path log_path;  // the compression log
    LosslessEncoder encode = encode_lossless;
    // The clock that times the encode, and the wall clock (Unix seconds) of the log's time column.
    std::function<platform::MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
    std::function<int64_t()> unix_now;  // empty: the system clock
};

// The message of a capture that gave no region (every kind but Region): CopyFailed its reason, Failed
// "截图失败: {}" with its text, the others ScreenshotEnded.
ScreenshotMsg capture_end_message(CaptureOutcome captured);

// The worker's body: runs the capture on the calling thread and sends at most one message (table
// above). A send to a receiver that is gone is dropped.
void run_screenshot_worker(const ScreenshotJob& job, const Sender<ScreenshotMsg>& tx);

}  // namespace qpx::app

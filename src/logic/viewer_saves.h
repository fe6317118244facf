// What the viewer writes: the capture of its toolbar (a QPX file) and the enhanced picture (Save HD:
// PNG, JPEG, GIF, WebP or BMP by the name's extension), each to a path the save dialog gives.
//
// The file written is the one the user chose, or, when its name lacks the format's extension, that
// name with the extension added (no extension) or, for a capture, put in place of another one. Such a
// derived name may belong to a file the dialog never asked about: when it exists, the dialog is shown
// again with the derived name, so it is replaced only after the dialog's own question. Files are written
// whole (a temporary file renamed over the target), so a failed write leaves an existing file as it was.
// The dialogs are shown beside the window's loop (logic/dialog_question.h); the toolbar's capture and
// its encode run on the capture worker, and Save HD encodes and writes on a worker, one save at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "logic/capture_worker.h"
#include "logic/channel.h"
#include "logic/dialog_question.h"
#include "logic/region_capture.h"
#include "logic/viewer_files.h"
#include "platform/services.h"
#include "qpx/result.h"

namespace qpx::app {

struct ViewerState;

// The path a save writes for the chosen one: unchanged when its extension is exactly `ext` (byte for
// byte: "shot.QPX" gives "shot.qpx"), else with ".ext" appended (no extension, as for "shot", ".hidden"
// and "..") or with its extension replaced ("shot.png" gives "shot.qpx", "a.b.c" gives "a.b.qpx").
std::filesystem::path with_extension(const std::filesystem::path& chosen, std::string_view ext);

// The path Save HD writes for the chosen one: the chosen path itself when its name has an extension
// (the extension picks the format), else the name with ".png" ("hd" and "hd." give "hd.png").
std::filesystem::path hd_target(const std::filesystem::path& chosen);

// The save dialog until it names a file that may be written, suggesting `suggested` with the one
// filter `filter` (see DialogQuestion for the dialog shown again). The file written for an answer is
// target_of(answer), by default with_extension of the filter's first extension. No path when the
// dialog is cancelled or there is none.
DialogQuestion ask_save_path(platform::FileDialogs* dialogs, const std::string& suggested,
                             const platform::FileFilter& filter, DialogQuestion::SaveTarget target_of = {});

// The toolbar's capture on the capture worker: capture_region (the caller holds the capture gate),
// then the region's LosslessOnly stream (the raw container when encoding fails), sent as an
// EncodedScreenshot without a line in the compression log. A capture without a region sends what the
// capture worker sends for it (capture_end_message); a stream that cannot be built "截图失败: {}".
void run_viewer_capture(const ScreenshotJob& job, const Sender<ScreenshotMsg>& tx);

// The save dialog of the toolbar's capture: suggesting "截图_{%Y%m%d_%H%M%S}.qpx" with the filter
// "QPX Image"; with_extension "qpx" of the answer.
DialogQuestion ask_capture_path(platform::FileDialogs* dialogs);

// The line the toolbar's capture writes to the viewer's log when it ends without a region: "Screenshot
// failed: {}" with the capture's own text ("Cancelled" after a cancel or a copy, "选区太小", the
// clipboard's reason, the failure). Nothing for a region, and for a stream that could not be built.
std::optional<std::string> viewer_capture_log_line(const ScreenshotMsg& msg);

// Save HD's encoder: an RGBA picture of width × height as the file `path` names.
using HdEncoder = std::function<Result<Bytes>(const std::filesystem::path& path, ByteSpan rgba,
                                              uint32_t width, uint32_t height)>;

// The picture in the format the extension of path's name names, ASCII case ignored: png and apng PNG
// (RGBA), jpg, jpeg and jfif JPEG (quality 75, alpha dropped), gif GIF, webp WebP (lossless), bmp BMP
// (32 bits). Error: an unknown extension ("unknown image type ".tif": use png, jpg, gif, webp or bmp")
// or the encoder's.
Result<Bytes> encode_hd(const std::filesystem::path& path, ByteSpan rgba, uint32_t width, uint32_t height);

// Save HD's dialog: suggesting "{%Y%m%d_%H%M%S}_hd.png" with the filter "PNG"; hd_target of the answer.
DialogQuestion ask_hd_path(platform::FileDialogs* dialogs);

// Encodes the picture with `encode` and writes it to `path`, on any thread. Error: "保存失败: {}" with
// the encoder's or the write's reason; nothing is written then.
Status save_picture_hd(const std::filesystem::path& path, ByteSpan rgba, uint32_t width, uint32_t height,
                       const HdEncoder& encode = encode_hd);

// The worker of Save HD and its save on its way. Going, it waits for that save to end, so the file
// asked for is written.
struct ViewerSave {
    std::thread thread;                                              // the worker of the last save started
    std::optional<Receiver<Result<std::filesystem::path>>> running;  // until the save's end is taken
    std::filesystem::path target;                                    // the file the last save writes
    HdEncoder encode = encode_hd;                                    // tests hold or fail the encode

    ViewerSave() = default;
    ViewerSave(const ViewerSave&) = delete;
    ViewerSave& operator=(const ViewerSave&) = delete;
    ~ViewerSave();
};

// Save HD of `picture` (RGBA, `size`) to `path`, the answer of ask_hd_path: nothing while a save runs.
// save_picture_hd of the picture, shared with the worker rather than copied, on a worker (`threads`;
// without one, or when its thread cannot start, here and now). Its end is taken by take_hd_save.
void start_save_hd(ViewerState& viewer, const std::filesystem::path& path,
                   std::shared_ptr<const Bytes> picture, ImageSize size, platform::ThreadSpawner* threads);

// The end of the save once it has come: the path written, or the failed save's error ("保存失败: {}").
std::optional<Result<std::filesystem::path>> take_hd_save(ViewerState& viewer);

// True from the start of a save until its end is taken.
bool saving_hd(const ViewerState& viewer);

}  // namespace qpx::app

// What the viewer writes: the capture of its toolbar (a QPX file) and the enhanced picture (Save HD:
// PNG, JPEG, GIF, WebP or BMP by the name's extension), each to a path the save dialog gives.
//
// The file written is the one the user chose, or, when its name lacks the format's extension, that
// name with the extension added (no extension) or, for a capture, put in place of another one. Such a
// derived name may belong to a file the dialog never asked about: when it exists, the dialog is shown
// again with the derived name, so it is replaced only after the dialog's own question. Files are written
// whole (a temporary file renamed over the target), so a failed write leaves an existing file as it was.
// Save HD asks on the calling (UI) thread and encodes and writes on a worker, one save at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "logic/capture_worker.h"
#include "logic/channel.h"
#include "logic/region_capture.h"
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

// The save dialog until it names a file that may be written: suggesting `suggested` with the one
// filter `filter`, then, as long as the derived path of the answer exists and differs from the answer,
// suggesting that derived path. The derived path is target_of(answer), by default with_extension of
// the filter's first extension. Nothing when the dialog is cancelled or there is none.
std::optional<std::filesystem::path> ask_save_path(
    platform::FileDialogs* dialogs, const std::string& suggested, const platform::FileFilter& filter,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& target_of = {});

// How a capture of the viewer's toolbar ended, for the page to report: a region with neither `saved`
// nor `error` is one whose save dialog was cancelled.
struct ViewerCaptureResult {
    CaptureOutcome::Kind kind = CaptureOutcome::Kind::Cancelled;  // how the capture itself ended
    std::optional<SavedCapture> saved;                            // the file written
    std::optional<std::string> error;                             // a failure the user is told about
};

// The toolbar's capture on the calling (UI) thread: capture_region_exclusive (refused while another
// capture runs), the region's LosslessOnly stream (the raw container when encoding fails), then the
// save dialog suggesting "截图_{%Y%m%d_%H%M%S}.qpx" with the filter "QPX Image" and the write. Every
// capture that gives no region writes "Screenshot failed: {}" with its text to `log`; a failed copy
// to the clipboard, a capture that could not run ("截图失败: {}"), a stream that cannot be built and a
// failed write come back as `error`. No log line of the compression log.
ViewerCaptureResult capture_and_save(const platform::Services& services, std::ostream& log,
                                     const LosslessEncoder& encode = encode_lossless);

// Save HD's encoder: an RGBA picture of width × height as the file `path` names.
using HdEncoder = std::function<Result<Bytes>(const std::filesystem::path& path, ByteSpan rgba,
                                              uint32_t width, uint32_t height)>;

// The picture in the format the extension of path's name names, ASCII case ignored: png and apng PNG
// (RGBA), jpg, jpeg and jfif JPEG (quality 75, alpha dropped), gif GIF, webp WebP (lossless), bmp BMP
// (32 bits). Error: an unknown extension ("unknown image type ".tif": use png, jpg, gif, webp or bmp")
// or the encoder's.
Result<Bytes> encode_hd(const std::filesystem::path& path, ByteSpan rgba, uint32_t width, uint32_t height);

// Save HD's dialog: suggesting "{%Y%m%d_%H%M%S}_hd.png" with the filter "PNG"; hd_target of the answer.
// Nothing when the dialog is cancelled or there is none.
std::optional<std::filesystem::path> ask_hd_path(platform::FileDialogs* dialogs);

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

// Save HD of the enhanced picture: nothing without one or while a save runs. Otherwise ask_hd_path
// here, then save_picture_hd of the picture, shared with the worker rather than copied, on a worker
// (`threads`; without one, or when its thread cannot start, here and now). Its end is taken by
// take_hd_save.
void start_save_hd(ViewerState& viewer, platform::FileDialogs* dialogs, platform::ThreadSpawner* threads);

// The end of the save once it has come: the path written, or the failed save's error ("保存失败: {}").
std::optional<Result<std::filesystem::path>> take_hd_save(ViewerState& viewer);

// True from the start of a save until its end is taken.
bool saving_hd(const ViewerState& viewer);

}  // namespace qpx::app

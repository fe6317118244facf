// The viewer's capture and Save HD, and the rules for the name a save writes.
#include "logic/viewer_saves.h"

#include <ostream>
#include <utility>

#include "common/file_io.h"
#include "common/time_text.h"
#include "image_files/gif_writer.h"
#include "image_files/jpeg_writer.h"
#include "image_files/png_writer.h"
#include "image_files/webp_writer.h"
#include "logic/capture_worker.h"
#include "logic/viewer_files.h"
#include "logic/viewer_state.h"
#include "logic/worker.h"
#include "platform/bitmap_file.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

// Writes the file whole; "保存失败: {}" with the reason when it cannot.
Status write_saved(const fs::path& path, ByteSpan data) {
    if (Status written = write_file_atomic(path, data); !written) {
        return Error{strf("保存失败: {}", written.error())};
    }
    return {};
}

// RGBA as a 32-bit BMP (the fourth byte of each pixel its alpha).
Result<Bytes> encode_bmp(ByteSpan rgba, uint32_t width, uint32_t height) {
    // The caller's pixels are read-only and may be shared with the viewer, so the red and blue
    // swap is done on a copy. This needs a second buffer as large as the picture.
    BgraBuffer bgra{Bytes(rgba.begin(), rgba.end()), width, height};
    swap_red_blue(bgra.pixels);
    Result<Bytes> file = platform::make_bmp_file(bgra);
    if (!file) return file.err("BMP: ");
    return file;
}

// Fixes the quality at 75 and so gives the JPEG encoder the three-parameter shape that
// HdFormat::encode requires.
Result<Bytes> encode_jpeg_75(ByteSpan rgba, uint32_t width, uint32_t height) {
    return encode_jpeg(rgba, width, height, 75);
}

// Save HD's formats by the chosen name's extension (ASCII case ignored).
struct HdFormat {
    std::string_view extension;
    Result<Bytes> (*encode)(ByteSpan rgba, uint32_t width, uint32_t height);
};
// The extension alone picks the encoder, and several extensions may share one: "apng" is written
// by the same encoder as "png". A new format needs a row here, and the error text in encode_hd
// lists the types by hand.
constexpr HdFormat kHdFormats[] = {
    {"png", encode_png},      {"apng", encode_png}, {"jpg", encode_jpeg_75},        {"jpeg", encode_jpeg_75},
    {"jfif", encode_jpeg_75}, {"gif", encode_gif},  {"webp", encode_webp_lossless}, {"bmp", encode_bmp},
};

}  // namespace

Result<Bytes> encode_hd(const fs::path& path, ByteSpan rgba, uint32_t width, uint32_t height) {
    // Must be a named local, because `ext` is a view into it and is still read when the error text
    // is built.
    const std::string name = path.filename().string();
    const std::string_view ext = name_extension(name).value_or("");
    for (const HdFormat& f : kHdFormats)
        if (same_extension(ext, f.extension)) return f.encode(rgba, width, height);
    return Error{strf("unknown image type \".{}\": use png, jpg, gif, webp or bmp", ext)};
}

fs::path with_extension(const fs::path& chosen, std::string_view ext) {
    const std::string name = chosen.filename().string();
    const std::optional<std::string_view> current = name_extension(name);
    // The comparison is exact, so a different letter case is rewritten: "shot.QPX" with "qpx"
    // becomes "shot.qpx".
    if (current && *current == ext) return chosen;
    // Cuts off the extension but keeps its dot, and adds a dot when there is no extension. With
    // "png", "a.jpg" gives "a." and then "a.png", "a." gives "a.png", and ".hidden" gives
    // ".hidden.png".
    const std::string stem = current ? name.substr(0, name.size() - current->size()) : name + ".";
    fs::path out = chosen;
    out.replace_filename(stem + std::string(ext));
    return out;
}

fs::path hd_target(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    const std::optional<std::string_view> ext = name_extension(name);
    // Keeps whatever extension the user typed, even one that has no encoder: "a.tiff" stays as it
    // is, and encode_hd then reports the unknown type instead of writing a PNG under another name.
    return ext && !ext->empty() ? chosen : with_extension(chosen, "png");
}

DialogQuestion ask_save_path(platform::FileDialogs* dialogs, const std::string& suggested,
                             const platform::FileFilter& filter, DialogQuestion::SaveTarget target_of) {
    // The code below takes the first extension of the filter, and front() on an empty list is
    // undefined.
    if (filter.extensions.empty()) return DialogQuestion(nullptr, {});
    if (!target_of) {
        // The lambda holds its own copy of the list's first element, not a reference to `filter`,
        // as it may be called after this function has returned.
        target_of = [ext = filter.extensions.front()](const fs::path& chosen) {
            return with_extension(chosen, ext);
        };
    }
    platform::DialogRequest request{platform::DialogKind::SaveFile, {filter}, suggested};
    return DialogQuestion(dialogs, std::move(request), std::move(target_of));
}

void run_viewer_capture(const ScreenshotJob& job, const Sender<ScreenshotMsg>& tx) {
    CaptureOutcome captured = capture_region(job.devices, *job.cancel, job.encode);
    // Every path through this function sends exactly one message, so the receiver always learns
    // how the capture ended.
    if (captured.kind != CaptureOutcome::Kind::Region) {
        tx.send(capture_end_message(std::move(captured)));
        return;
    }
    // Three bytes for each pixel, widened to 64 bits before multiplying: 1920 x 1080 gives
    // 6220800. It must be worked out here, since the region is emptied below.
    const uint64_t original_size = uint64_t{captured.region.width} * captured.region.height * 3;
    Result<Bytes> stream = region_stream(captured.region, job.encode);
    // The encoded stream is all that is needed from here on, so the region is dropped before the
    // message goes out.
    captured.region = {};
    if (!stream) {
        tx.send(ScreenshotError{strf("截图失败: {}", stream.error())});
        return;
    }
    tx.send(EncodedScreenshot{std::move(*stream), original_size});
}

DialogQuestion ask_capture_path(platform::FileDialogs* dialogs) {
    return ask_save_path(dialogs, strf("截图_{}.qpx", local_file_stamp(unix_now())), {"QPX Image", {"qpx"}});
}

std::optional<std::string> viewer_capture_log_line(const ScreenshotMsg& msg) {
    using Kind = CaptureOutcome::Kind;
    // Stays empty for a message with nothing to log, such as an EncodedScreenshot, and then no
    // line is made.
    std::string text;
    if (const auto* error = std::get_if<ScreenshotError>(&msg)) {
        text = error->capture_text;
    } else if (const auto* failed = std::get_if<ScreenshotCopyFailed>(&msg)) {
        text = failed->reason;
    } else if (const auto* ended = std::get_if<ScreenshotEnded>(&msg)) {
        if (ended->kind == Kind::Cancelled || ended->kind == Kind::Copied) text = kCaptureCancelledText;
        if (ended->kind == Kind::TooSmall) text = kSelectionTooSmallText;
    }
    if (text.empty()) return std::nullopt;
    return strf("Screenshot failed: {}\n", text);
}

DialogQuestion ask_hd_path(platform::FileDialogs* dialogs) {
    const std::string suggested = strf("{}_hd.png", local_file_stamp(unix_now()));
    // Passing hd_target replaces the default rule, which would force the filter's extension: a
    // chosen "a.jpg" stays a JPEG instead of becoming "a.png".
    return ask_save_path(dialogs, suggested, {"PNG", {"png"}}, hd_target);
}

Status save_picture_hd(const fs::path& path, ByteSpan rgba, uint32_t width, uint32_t height,
                       const HdEncoder& encode) {
    // The whole file is encoded in memory first, so a failed encode never touches the target path.
    Result<Bytes> file = encode(path, rgba, width, height);
    if (!file) return Error{strf("保存失败: {}", file.error())};
    return write_saved(path, *file);
}

ViewerSave::~ViewerSave() {
    // A save has no stop test, so the join below waits for a running one to finish its file; only
    // its result is dropped.
    running.reset();
    join_worker(thread);
}

void start_save_hd(ViewerState& v, const fs::path& path, std::shared_ptr<const Bytes> picture, ImageSize size,
                   platform::ThreadSpawner* threads) {
    ViewerSave& s = v.hd_save;
    // One save at a time: a request made while another is running, or ended but not yet taken by
    // take_hd_save, is ignored.
    if (!picture || s.running) return;
    s.target = path;
    // The worker shares the picture: it never changes, and the worker keeps it alive should the viewer
    // drop it (another file) before the save ends.
    const auto save = [path, pixels = std::move(picture), size, encode = s.encode]() -> Result<fs::path> {
        if (Status saved = save_picture_hd(path, *pixels, size.width, size.height, encode); !saved) {
            return saved.err();
        }
        return path;
    };
    if (threads) {
        // The worker gets a copy of `save`, so the job is still whole for the fallback below if
        // the thread cannot start.
        Result<Receiver<Result<fs::path>>> rx = start_worker<Result<fs::path>>(
            *threads, s.thread, [save](const Sender<Result<fs::path>>& tx) { tx.send(save()); },
            [](const std::string& text) -> Result<fs::path> { return Error{strf("保存失败: {}", text)}; });
        if (rx) {
            s.running = std::move(*rx);
            return;
        }
        *v.log << strf("[viewer] 后台保存无法启动 ({}), 在界面线程保存\n", rx.error());
    }
    // Without a worker the save runs here and blocks the caller until it ends. Its result still
    // goes through a channel, so take_hd_save collects it in the same way as a worker's.
    auto [tx, rx] = make_channel<Result<fs::path>>();
    tx.send(save());
    s.running = std::move(rx);
}

std::optional<Result<fs::path>> take_hd_save(ViewerState& v) {
    ViewerSave& s = v.hd_save;
    if (!s.running) return std::nullopt;
    // Does not wait: nothing is returned while the save goes on. A result is handed out once, and
    // clearing `running` then lets the next save start.
    std::optional<Result<fs::path>> end = s.running->try_recv();
    if (end) s.running.reset();  // the thread is joined when the next save starts, or when the viewer goes
    return end;
}

bool saving_hd(const ViewerState& v) {
    // Stays true after the file is written until take_hd_save collects the result, also for a save
    // that ran on the calling thread.
    return v.hd_save.running.has_value();
}

}  // namespace qpx::app

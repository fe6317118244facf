// The viewer's capture and Save HD, and the rule for the name a save writes.
#include "logic/viewer_saves.h"

#include <ostream>
#include <system_error>

#include "common/file_io.h"
#include "common/time_text.h"
#include "image_files/png_writer.h"
#include "logic/capture_worker.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

// Whether anything (a dangling symbolic link included) has that name.
bool name_taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Writes the file whole; "保存失败: {}" with the reason when it cannot.
Status write_saved(const fs::path& path, ByteSpan data) {
    if (Status written = write_file_atomic(path, data); !written) {
        return Error{strf("保存失败: {}", written.error())};
    }
    return {};
}

}  // namespace

fs::path with_extension(const fs::path& chosen, std::string_view ext) {
    const std::string name = chosen.filename().string();
    const std::optional<std::string_view> current = name_extension(name);
    if (current && *current == ext) return chosen;
    const std::string stem = current ? name.substr(0, name.size() - current->size()) : name + ".";
    fs::path out = chosen;
    out.replace_filename(stem + std::string(ext));
    return out;
}

std::optional<fs::path> ask_save_path(platform::FileDialogs* dialogs, const std::string& suggested,
                                      const platform::FileFilter& filter) {
    if (!dialogs || filter.extensions.empty()) return std::nullopt;
    std::string suggestion = suggested;
    while (true) {
        const std::optional<std::string> answer = dialogs->save_file(suggestion, {filter});
        if (!answer) return std::nullopt;
        const fs::path chosen(*answer);
        const fs::path target = with_extension(chosen, filter.extensions.front());
        // The dialog asked before the chosen file is replaced, never before the derived one.
        if (target == chosen || !name_taken(target)) return target;
        suggestion = target.string();
    }
}

ViewerCaptureResult capture_and_save(const platform::Services& services, std::ostream& log,
                                     const LosslessEncoder& encode) {
    using Kind = CaptureOutcome::Kind;
    ViewerCaptureResult result;
    const std::atomic<bool> stop{false};
    CaptureOutcome captured = capture_region_exclusive(services, stop, encode);
    if (captured.kind != Kind::Region) {
        log << strf("Screenshot failed: {}\n", captured.text);
        // A copy that did not reach the clipboard and a capture that could not run are said as the
        // hotkey's capture says them; a cancel, a copy and a small selection need no word.
        if (captured.kind == Kind::CopyFailed) result.error = copy_failed_text({captured.text});
        if (captured.kind == Kind::Failed) result.error = strf("截图失败: {}", captured.text);
        return result;
    }
    Result<Bytes> stream = region_stream(captured.region, encode);
    captured.region = {};
    if (!stream) {
        result.error = strf("截图失败: {}", stream.error());
        return result;
    }
    const std::optional<fs::path> path = ask_save_path(
        services.dialogs, strf("截图_{}.qpx", local_file_stamp(unix_now())), {"QPX Image", {"qpx"}});
    if (!path) return result;
    if (Status written = write_saved(*path, *stream); !written) {
        result.error = written.error();
    } else {
        result.saved = *path;
    }
    return result;
}

Result<std::optional<fs::path>> save_enhanced(const ViewerState& v, platform::FileDialogs* dialogs) {
    if (!v.enhanced) return std::optional<fs::path>{};
    const std::string suggested = strf("{}_hd.png", local_file_stamp(unix_now()));
    // The picture is encoded after the dialog: a cancelled dialog costs nothing.
    const std::optional<fs::path> path = ask_save_path(dialogs, suggested, {"PNG", {"png"}});
    if (!path) return std::optional<fs::path>{};
    Result<Bytes> png = encode_png(*v.enhanced, v.enhanced_size.width, v.enhanced_size.height);
    if (!png) return Error{strf("保存失败: {}", png.error())};
    if (Status written = write_saved(*path, *png); !written) return written.err();
    return path;
}

}  // namespace qpx::app

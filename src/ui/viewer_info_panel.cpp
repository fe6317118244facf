// The file-information window's body.
#include "ui/viewer_info_panel.h"

#include "common/utf8.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/widgets.h"

namespace qpx::app {

// Formats the rows of the file-information window from the viewer's state, leaving out those that
// have nothing to show. Without a preview nothing is drawn, and the format row comes last because
// its checks return early.
std::string file_size_text(uint64_t bytes) {
    if (bytes < 1024) return strf("{} B", bytes);
    // 1536 bytes gives "1.5 KB".
    if (bytes < 1024 * 1024) return strf("{:.1} KB", static_cast<double>(bytes) / 1024.0);
    return strf("{:.1} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

void info_panel_ui(const ViewerState& v) {
    if (!v.preview) return;
    const uint8_t lang = v.language;
    const LoadedImage& shown = *base_picture(v);
    ui::label(
        strf("{} {} x {} {}", tr(lang, "尺寸:", "Size:"), shown.width, shown.height, tr(lang, "像素", "px")));
    ui::label(strf("{} {}", tr(lang, "大小:", "File size:"), file_size_text(v.preview->file_size)));
    ui::label(strf("{} {:.0}%", tr(lang, "缩放:", "Zoom:"), v.zoom * 100.0));
    // A folder with a single file gets no row; the index is zero-based, so index 0 of 12 reads
    // 1/12.
    if (v.folder_listed && v.folder_files.size() > 1) {
        ui::label(strf("{} {}/{}", tr(lang, "文件:", "File:"), v.folder_index + 1, v.folder_files.size()));
    }
    // The format of the picture on screen: while another file opens, still the file left's.
    const std::filesystem::path* file = v.switching      ? &v.switching->left
                                        : v.current_path ? &*v.current_path
                                                         : nullptr;
    if (!file) return;
    const std::string name = file->filename().native();
    const std::optional<std::string_view> ext = name_extension(name);
    // File names can hold arbitrary bytes, so an extension that is not valid UTF-8 is not shown.
    if (!ext || !is_valid_utf8(*ext)) return;
    std::string upper(*ext);
    // Changes ASCII letters only, which leaves multi-byte UTF-8 characters intact.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    ui::label(strf("{} {}", tr(lang, "格式:", "Format:"), upper));
}

}  // namespace qpx::app

// The Viewer tab's toolbar row.
#include "ui/viewer_toolbar.h"

#include <cmath>
#include <limits>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr float kButtonHeight = 26.0f;

// A button of the row: text size, fill, and the row's 1-pixel border; its hover text as a tooltip.
bool toolbar_button(std::string_view caption, std::string_view hover, float text_size, ImU32 fill) {
    ui::FontScope size(text_size);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::rgb(220, 220, 220));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::rgb(60, 60, 68));
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    const bool clicked = ui::button(caption, ImVec2(0.0f, kButtonHeight));
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
    ui::hover_text(hover);
    return clicked;
}

bool standard_button(std::string_view caption, std::string_view hover) {
    return toolbar_button(caption, hover, 13.0f, ui::rgb(40, 40, 45));
}

// The next item on the same line.
void next() {
    ImGui::SameLine();
}

void open_dialog(ViewerState& v, platform::FileDialogs* dialogs) {
    if (!dialogs) return;
    const std::vector<platform::FileFilter> filters = {
        {"图片 (QPX/PNG/JPG/WebP)", {"qpx", "png", "jpg", "jpeg", "webp", "bmp", "gif"}},
        {"QPX Image", {"qpx"}},
        {"PNG", {"png"}},
        {"JPEG", {"jpg", "jpeg"}},
        {"WebP", {"webp"}},
        {"BMP", {"bmp"}},
        {"GIF", {"gif"}},
    };
    if (std::optional<std::string> path = dialogs->open_file(filters)) open_file(v, *path);
}

// zoom × 100 truncated toward zero to a 32-bit integer, saturating; 0 for a value that is not a number.
int32_t zoom_percent(double zoom) {
    const double p = std::trunc(zoom * 100.0);
    if (std::isnan(p)) return 0;
    if (p >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (p <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(p);
}

void full_resolution_control(ViewerState& v) {
    if (!v.full_requested) {
        if (toolbar_button(strf("📐 全分辨率 {}x{}", v.real_size.width, v.real_size.height),
                           "点击加载原始全分辨率", 12.0f, ui::rgb(0, 100, 50))) {
            request_full_resolution(v);
        }
        if (!v.full_error.empty()) {
            next();
            ui::label_sized("⚠ 全分辨率加载失败", 12.0f, ui::rgb(255, 80, 80));
            ui::hover_text(v.full_error);
        }
        return;
    }
    ui::label_sized("⏳ 加载中...", 12.0f, ui::rgb(255, 255, 0));
    if (loading_full(v)) {
        next();
        ui::spinner(ImGui::GetTextLineHeight() * 0.5f, ui::rgb(255, 255, 0));
    }
}

// The width of labels in a row with separators between them.
float row_width(const std::vector<std::string>& labels) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float w = 0.0f;
    for (const std::string& l : labels) w += ui::text_size(l).x;
    return w + static_cast<float>(labels.size()) * (2.0f * gap + 1.0f);
}

// The file name, then the image size and the zoom. The name is shortened to the space the size and
// zoom leave; when they do not fit beside a readable name they are left out here (the status row below
// the image shows both), so nothing is cut off at the window's edge.
void trailing_labels(const ViewerState& v) {
    std::vector<std::string> sizes;
    if (v.preview) {
        const LoadedImage& p = *v.preview;
        if (v.real_size.width == 0 || v.real_size == ImageSize{p.width, p.height}) {
            sizes.push_back(strf("{}x{}", p.width, p.height));
        } else {
            sizes.push_back(strf("原图 {}x{}", v.real_size.width, v.real_size.height));
            sizes.push_back(strf("显示 {}x{}", p.width, p.height));
        }
        sizes.push_back(strf("{}%", zoom_percent(v.zoom)));
    }
    const bool has_name = v.current_path && !v.current_path->filename().empty();
    if (has_name) ui::row_separator();
    constexpr float kMinName = 80.0f;
    const float left = ImGui::GetContentRegionAvail().x;
    if (left - row_width(sizes) < kMinName) sizes.clear();
    if (has_name)
        ui::elided_label(path_text(v.current_path->filename()), std::max(kMinName, left - row_width(sizes)));
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (has_name || i > 0) {
            ui::row_separator();
        } else {
            ImGui::SameLine();
        }
        ui::label(sizes[i]);
    }
}

}  // namespace

void viewer_toolbar_ui(ViewerState& v, platform::FileDialogs* dialogs) {
    const uint8_t lang = v.language;
    if (standard_button(tr(lang, "📂 打开", "📂 Open"), tr(lang, "打开文件", "Open file")))
        open_dialog(v, dialogs);
    ui::row_separator();
    if (standard_button(tr(lang, "◀ 上一张", "◀ Prev"), tr(lang, "上一张 (←)", "Previous (←)")))
        request_step(v, -1);
    next();
    if (standard_button(tr(lang, "▶ 下一张", "▶ Next"), tr(lang, "下一张 (→)", "Next (→)")))
        request_step(v, 1);
    ui::row_separator();
    // The buttons keep the zoom within the same bounds as the keys and the wheel.
    if (standard_button(tr(lang, "🔍+ 放大", "🔍+ Zoom In"),
                        tr(lang, "放大 (+/滚轮上)", "Zoom In (+/scroll up)"))) {
        v.zoom = zoom_in(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    next();
    if (standard_button(tr(lang, "🔍- 缩小", "🔍- Zoom Out"),
                        tr(lang, "缩小 (-/滚轮下)", "Zoom Out (-/scroll down)"))) {
        v.zoom = zoom_out(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    next();
    if (standard_button(tr(lang, "⬜ 适应窗口", "⬜ Fit Win"), tr(lang, "适应窗口大小", "Fit window size"))) {
        v.fit_mode = FitMode::FitWindow;
        v.zoom = 1.0;
    }
    next();
    if (standard_button(tr(lang, "↔ 适应宽度", "↔ Fit Width"), tr(lang, "适应宽度", "Fit width"))) {
        v.fit_mode = FitMode::FitWidth;
        v.zoom = 1.0;
    }
    next();
    if (standard_button(tr(lang, "1:1 原图", "1:1 Actual"), tr(lang, "原图大小 1:1", "Actual size 1:1"))) {
        v.fit_mode = FitMode::Free;
        v.zoom = 1.0;
    }
    next();
    if (standard_button(tr(lang, "🔄 旋转", "🔄 Rotate"), tr(lang, "旋转 90° (R)", "Rotate 90° (R)"))) {
        v.rotation = (v.rotation + 90) % 360;
    }
    ui::row_separator();
    if (standard_button(tr(lang, "ℹ 信息", "ℹ Info"), tr(lang, "文件信息", "File info")))
        v.show_info = !v.show_info;
    next();
    if (standard_button(tr(lang, "⛶ 全屏", "⛶ Fullscreen"), tr(lang, "全屏 (F11)", "Fullscreen (F11)"))) {
        v.fullscreen = !v.fullscreen;
    }
    if (v.preview_reduced && v.preview) {
        ui::row_separator();
        full_resolution_control(v);
    }
    trailing_labels(v);
}

}  // namespace qpx::app

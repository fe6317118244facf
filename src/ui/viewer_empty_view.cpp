// The Viewer tab without an image.
#include "ui/viewer_empty_view.h"

#include <algorithm>

#include "common/file_io.h"
#include "ui/app_state.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Moves the cursor so that an item `width` points wide is centred in the space left on the line.
void centre_next(float width) {
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free * 0.5f);
}

void centred(std::string_view text, float size, ImU32 color) {
    centre_next(ui::text_size(text, size).x);
    ui::label_sized(text, size, color);
}

}  // namespace

void empty_view_ui(const ViewerState& v, float spinner_turn) {
    ui::space(std::max(0.0f, ImGui::GetContentRegionAvail().y / 3.0f));
    const uint8_t lang = v.language;
    if (!v.info_text.empty()) {
        // While the error dialog shows the same message over the centre, the page stays empty instead
        // of showing it a second time half hidden behind the dialog.
        if (v.pending_error == v.info_text) return;
        // Long errors wrap within the page instead of running off its edge.
        const float width = std::min(ui::text_size(v.info_text).x, ImGui::GetContentRegionAvail().x);
        centre_next(width);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ui::label(v.info_text, ui::rgb(255, 0, 0));
        ImGui::PopTextWrapPos();
        return;
    }
    const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    if (!v.current_path) {
        centred(tr(lang, "QPX 图片查看器", "QPX Image Viewer"), 24.0f, weak);
        ui::space(10.0f);
        centred(tr(lang, "拖拽 .qpx 文件或点击打开", "Drop .qpx file or click Open"), 14.0f, weak);
        ui::space(8.0f);
        centred(tr(lang, "快捷键: ←→ 翻页 | +/- 缩放 | F 全屏 | R 旋转",
                   "Shortcuts: ←→ Prev/Next | +/- Zoom | F Fullscreen | R Rotate"),
                12.0f, weak);
        return;
    }
    const std::filesystem::path name = v.current_path->filename();
    if (name.empty()) return;
    centred(std::string(tr(lang, "打开中:", "Opening:")) + " " + path_text(name), kBaseFontSize,
            ui::rgb(255, 255, 0));
    if (loading_preview(v)) {
        constexpr float kRadius = 12.0f;
        ui::space(8.0f);
        centre_next(kRadius * 2.0f);
        ui::spinner_at(kRadius, ui::rgb(255, 255, 0), spinner_turn);
    }
}

}  // namespace qpx::app

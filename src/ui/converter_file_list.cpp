// The Added Files list of the To QPX page: one row per file with its size and a remove button, and a
// footer with the count and Clear All. Hovering a row shows its whole path and, after a batch, what
// its last result says (why it failed, a missing log record, dropped transparency). Only the rows in
// view are built, and a file's size is read when its row first shows.
#include <algorithm>
#include <climits>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/batch_summary.h"
#include "ui/converter_pieces.h"
#include "ui/converter_widgets.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr float kRowPitch = 32.0f;  // a row of 24 points, the item spacing and 2 points of space
constexpr size_t kVisibleRows = 6;

// "(N B)", "(N KB)" or "(N.N MB)"; nothing when the file's size could not be read.
std::optional<std::string> size_caption(std::optional<uint64_t> bytes) {
    if (!bytes) return std::nullopt;
    const uint64_t size = *bytes;
    if (size <= 1024) return strf("({} B)", size);
    if (size <= 1024 * 1024) return strf("({:.0} KB)", static_cast<double>(size) / 1024.0);
    return strf("({:.1} MB)", static_cast<double>(size) / (1024.0 * 1024.0));
}

// What hovering a row shows: the whole path, or the hover text of the file's last row in the batch.
std::string row_hover_text(uint8_t language, const std::filesystem::path& path, const BatchRows& rows) {
    const BatchRow* row = rows.last_for(path);
    return row ? result_hover_text(language, row->result) : path_text(path);
}

// One row; true when its remove button was clicked. The name shortens in the middle so that the size
// and the button always keep their place.
bool file_row_ui(uint8_t language, const std::filesystem::path& path, std::optional<uint64_t> bytes,
                 const BatchRows& rows, float right_x) {
    const ui::ButtonLook remove{.font_size = 14.0f,
                                .text = ui::rgb(255, 100, 100),
                                .min_size = {24, 24},
                                .transparent = true,
                                .pad_y = 5.0f};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float row_h = ui::styled_button_size("✕", remove).y;
    const float top = ImGui::GetCursorScreenPos().y;
    const auto centred = [&](float h) { return top + (row_h - h) * 0.5f; };

    ImGui::BeginGroup();  // everything but the button: hovered, it shows row_hover_text
    ui::label_at("📄", 14.0f, ImGui::GetColorU32(ImGuiCol_Text), centred(14.0f));
    ImGui::SameLine();

    const std::string name = path.has_filename() ? path_text(path.filename()) : std::string();
    const std::optional<std::string> size = size_caption(bytes);
    const float size_w = size ? ui::text_size(*size, 11.0f).x + spacing : 0.0f;
    const float button_w = ui::styled_button_size("✕", remove).x;
    const float name_room = right_x - ImGui::GetCursorScreenPos().x - size_w - button_w - spacing;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, centred(13.0f)));
    {
        ui::FontScope f(13.0f);
        ui::label(ui::elide_middle(name, std::max(name_room, 1.0f)), ui::kStrongText);
        ui::probe_last_item(name);
    }
    if (size) {
        ImGui::SameLine();
        ui::label_at(*size, 11.0f, ui::rgb(130, 130, 130), centred(11.0f));
    }
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) ui::tooltip(row_hover_text(language, path, rows));
    ui::place_at_right(button_w, right_x);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    return ui::styled_button("✕", remove);
}

}  // namespace

void file_list_ui(uint8_t language, ConverterState& page, float width, float right_x,
                  ConverterRequests& requests) {
    InputList& files = page.input_files;
    const size_t n = files.size();
    const float height = static_cast<float>(std::min(n, kVisibleRows)) * kRowPitch + 8.0f;
    ImGui::BeginChild("added_files", ImVec2(width, height), false);
    const float row_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The rows in view and no others; the rest of the list is space measured from the first row. The
    // toolkit counts items in int: a list longer than that shows its first INT_MAX rows.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(std::min<size_t>(n, INT_MAX)));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const size_t i = static_cast<size_t>(row);
            ImGui::PushID(row);
            if (file_row_ui(language, files[i], files.file_size(i), page.batch_rows, row_right))
                requests.remove_file = i;
            ImGui::PopID();
            ui::gap(2);
        }
    }
    ImGui::EndChild();
    ImGui::Separator();

    const ui::ButtonLook clear{.font_size = 13.0f, .text = ui::rgb(255, 150, 100)};
    const char* clear_caption = tr(language, "🗑 清空列表", "🗑 Clear All");
    const float clear_h = ui::styled_button_size(clear_caption, clear).y;
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (clear_h - 12.0f) * 0.5f));
    ui::label_sized(strf("共 {} 个文件", n), 12.0f, ui::rgb(130, 130, 130));
    ui::place_at_right(ui::styled_button_size(clear_caption, clear).x, right_x);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    ImGui::PushID("list_footer");
    if (ui::styled_button(clear_caption, clear)) requests.clear_files = true;
    ImGui::PopID();
}

}  // namespace qpx::app

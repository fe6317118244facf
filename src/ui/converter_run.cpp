// The run area at the foot of the To QPX page: progress and Cancel while a batch runs, else the
// Clear and Start row, else a hint to add files.
#include <algorithm>
#include <cmath>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_pieces.h"
#include "ui/converter_widgets.h"
#include "ui/drawn_text.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

void progress_ui(uint8_t language, const ConverterState& page, ConverterRequests& requests) {
    const float progress = std::clamp(page.batch_progress, 0.0f, 1.0f);
    const std::string percent = strf("{}%", static_cast<int>(std::floor(progress * 100.0f)));
    ImGui::ProgressBar(progress, ImVec2(-2.0f, 0.0f), drawn_text(percent).c_str());
    ui::probe_last_item("##batch_progress");
    ui::gap(4);
    // A stop takes the current file's encode, or a moment: said at once, and Cancel has nothing more to do.
    const bool stopping = batch_stopping(page);
    ui::label_sized(stopping ? batch_stopping_text(language, page)
                             : strf(tr(language, "正在转换 {}/{}...", "Converting {}/{}..."),
                                    page.batch_ok + page.batch_failed, page.batch_total),
                    13.0f, ui::rgb(180, 180, 180));
    ui::gap(8);
    const ui::ButtonLook cancel{
        .font_size = 14.0f, .fill = ui::rgb(180, 60, 60), .rounding = 6.0f, .min_size = {120, 32}};
    ImGui::BeginDisabled(stopping);
    if (ui::styled_button(tr(language, "⏹ 取消转换", "⏹ Cancel"), cancel)) requests.cancel = true;
    ImGui::EndDisabled();
    requests.cancel_top = ImGui::GetItemRectMin().y;
}

void start_row_ui(uint8_t language, const ConverterState& page, ConverterRequests& requests) {
    const ui::ButtonLook clear{
        .font_size = 14.0f, .fill = ui::rgb(60, 60, 70), .rounding = 6.0f, .min_size = {120, 36}};
    const ui::ButtonLook start{
        .font_size = 16.0f, .fill = ui::rgb(50, 140, 70), .rounding = 8.0f, .min_size = {200, 40}};
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushID("run_area");
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + 2.0f));  // centred on Start's row
    // Taken or not by when its press began (clear_press_accepted): Cancel stood here while the batch ran.
    if (ui::styled_button(tr(language, "🗑 清空列表", "🗑 Clear All"), clear)) requests.run_clear = true;
    if (ImGui::IsItemActivated()) requests.run_clear_pressed = true;
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    const size_t n = page.input_files.size();
    if (ui::styled_button(strf(tr(language, "🔄 开始转换（{}个文件）", "🔄 Start Convert ({} files)"), n),
                          start) &&
        n > 0) {
        requests.start = true;
    }
    ImGui::PopID();
}

}  // namespace

bool batch_stopping(const ConverterState& page) {
    return page.converting && page.batch_cancel && page.batch_cancel->load(std::memory_order_relaxed);
}

std::string batch_stopping_text(uint8_t language, const ConverterState& page) {
    if (!page.batch_encoding) return tr(language, "正在停止…", "Stopping…");
    return strf(tr(language, "正在完成 {}，之后停止…", "Finishing {}, then stopping…"),
                path_text(page.batch_encoding->filename()));
}

void run_area_ui(uint8_t language, const ConverterState& page, ConverterRequests& requests) {
    if (page.converting) {
        progress_ui(language, page, requests);
    } else if (!page.input_files.empty()) {
        start_row_ui(language, page, requests);
    } else {
        ui::label_sized(tr(language, "请先添加需要转换的图片文件", "Please add images to convert"), 14.0f,
                        ui::rgb(120, 120, 120));
    }
}

}  // namespace qpx::app

// The conversion summary's body.
#include "ui/batch_summary.h"

#include <algorithm>
#include <array>
#include <climits>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_widgets.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Draws the conversion summary from the rows, counts and totals kept in ConverterState, and
// prepares the texts it shows. batch_summary_ui lays the parts out from top to bottom inside the
// current ImGui window: counts, success rate, averages, results table, buttons. Everything is
// drawn anew on each call, and the one thing written back to the page is show_batch_summary,
// cleared by Close. The table depends on a fixed row height shared by its size, its clipper and
// its rows.
const ImU32 kGreen = ui::rgb(76, 175, 80);
const ImU32 kRed = ui::rgb(244, 67, 54);
constexpr double kMiB = 1024.0 * 1024.0;
constexpr float kCellPadY = 1.0f;

void grey_label(std::string_view text) {
    ui::label_sized(text, 11.0f, ui::rgb(160, 160, 160));
}

// Up to 1 MiB "{:.0}KB", above that "{:.1}MB".
std::string size_text(uint64_t bytes) {
    // Both units count in 1024s: 524288 bytes give "512KB", exactly 1 MiB still gives "1024KB",
    // and 1572864 bytes give "1.5MB".
    if (bytes <= 1024 * 1024) return strf("{:.0}KB", static_cast<double>(bytes) / 1024.0);
    return strf("{:.1}MB", static_cast<double>(bytes) / kMiB);
}

// Negative when the file shrank. The casts come before the subtraction because the unsigned sizes
// would wrap: 500 - 800 has to give -300.
int64_t signed_change(const BatchFileResult& r) {
    return static_cast<int64_t>(r.compressed_size) - static_cast<int64_t>(r.original_size);
}

void batch_counts_ui(uint8_t language, uint64_t ok, uint64_t failed) {
    ui::label_sized(strf(tr(language, "✅ 成功: {}", "✅ Success: {}"), ok), 16.0f, kGreen);
    ImGui::SameLine(0.0f, 20.0f);
    ui::label_sized(strf(tr(language, "❌ 失败: {}", "❌ Failed: {}"), failed), 16.0f, kRed);
}

// From the sums the rows keep as they arrive: no walk over every row.
void averages_ui(uint8_t language, const BatchTotals& totals) {
    const uint64_t n = totals.counted;
    const int64_t delta = totals.size_change;
    // Without counted rows there is no average, and the division below would have a zero divisor.
    if (n == 0) return;
    // The sign is part of the text, so a saving is negated first: -5242880 bytes print as 5.0
    // after the minus. No change at all takes the plus branch.
    const std::string space = delta < 0 ? strf("-{:.1} MB 节约", static_cast<double>(-delta) / kMiB)
                                        : strf("+{:.1} MB", static_cast<double>(delta) / kMiB);
    ui::label_sized(
        strf(tr(language, "平均压缩比: {:.1}x | 空间变化: {}", "Avg ratio: {:.1}x | Space delta: {}"),
             totals.ratio_sum / static_cast<double>(n), space),
        13.0f, ui::rgb(255, 200, 100));
    ui::gap(8);
}

struct Header {
    const char* zh;
    const char* en;
};
// The order must match the order in which row_cells fills its cells, since nothing else ties a
// caption to its value.
constexpr std::array<Header, 9> kHeaders = {{{"文件名", "File"},
                                             {"分辨率", "Size"},
                                             {"原大小", "Orig"},
                                             {"压缩后", "QPX"},
                                             {"压缩比", "Ratio"},
                                             {"增减", "Δ"},
                                             {"模式", "Mode"},
                                             {"耗时", "Time"},
                                             {"完成时间", "At"}}};
// One more than the captions, for the leading column with the success or failure mark: 1 + 9 = 10.
constexpr int kColumns = 1 + static_cast<int>(kHeaders.size());

// An invisible item across the whole row that senses the pointer: true when it is over the row.
bool row_hovered(float height) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Transparent colours keep the item unseen when it is hovered or pressed; the table's own row
    // background stays as it is.
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
    const ImGuiSelectableFlags flags = ImGuiSelectableFlags_SpanAllColumns;
    // The flag without half spacing keeps the item from growing by the item spacing, which would
    // make it reach into the neighbouring rows.
    ImGui::Selectable("##row", false, flags | ImGuiSelectableFlags_NoPadWithHalfSpacing, ImVec2(0.0f, height));
    ImGui::PopStyleColor(2);
    // Asks about the item submitted last, so nothing else may be drawn between the Selectable and
    // this call.
    const bool hovered = ImGui::IsItemHovered();
    // Back to where the item began, so the mark is drawn over it in the same cell and not below
    // it.
    ImGui::SetCursorScreenPos(start);
    return hovered;
}

void row_cells(uint8_t language, const BatchRow& row, float content_h) {
    const BatchFileResult& r = row.result;
    ImGui::TableNextColumn();
    // Hovering the row anywhere shows which file it was and, for a failure, why.
    if (row_hovered(content_h)) ui::tooltip(result_hover_text(language, r));
    ui::label_sized(r.ok ? "✅" : "❌", 12.0f, r.ok ? kGreen : kRed);
    ImGui::TableNextColumn();
    ui::label_sized(summary_name(r.file_name), 11.0f, ui::kStrongText);
    // A failed file has only its mark and name; the other eight columns stay blank, and the reason
    // is in the hover text.
    if (!r.ok) return;
    const auto cell = [](const std::string& text, float size, ImU32 color) {
        ImGui::TableNextColumn();
        ui::label_sized(text, size, color);
    };
    const ImU32 normal = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 weak = ui::rgb(150, 150, 150);
    cell(strf("{}x{}", r.width, r.height), 10.0f, ui::rgb(180, 180, 180));
    cell(size_text(r.original_size), 11.0f, normal);
    cell(size_text(r.compressed_size), 11.0f, normal);
    cell(strf("{:.1}x", r.ratio), 11.0f, normal);
    const int64_t d = signed_change(r);
    // A negative number brings its own minus sign, while growth gets its plus by hand: -1572864
    // bytes show "-1.5MB" in green, 1572864 show "+1.5MB" in red. An unchanged size counts as
    // green.
    cell(d <= 0 ? strf("{:.1}MB", static_cast<double>(d) / kMiB)
                : strf("+{:.1}MB", static_cast<double>(d) / kMiB),
         11.0f, d <= 0 ? kGreen : kRed);
    cell(r.mode_text, 10.0f, weak);
    // 1000 ms still shows as "1000ms", 1500 ms as "1.5s".
    cell(r.elapsed_ms <= 1000 ? strf("{}ms", r.elapsed_ms)
                              : strf("{:.1}s", static_cast<double>(r.elapsed_ms) / 1000.0),
         10.0f, weak);
    cell(row.finished_at, 10.0f, ui::rgb(130, 130, 130));
}

// Only the rows in view are built (the clipper); the columns fit what those rows show.
void batch_results_table_ui(uint8_t language, const BatchRows& rows) {
    // Pushed before BeginTable, which reads the padding, and popped after the if, because the push
    // happens even when the table is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, kCellPadY));
    // The height of every row, padding included: a font 12 high gives 12 + 2 * 1 = 14. No cell may
    // be taller, or the clipper's positions drift from the real rows.
    const float row_h = font_of_size(12.0f)->FontSize + 2 * kCellPadY;
    // Room for the header, the rows and a horizontal scrollbar, at most 200. With rows of 14 and a
    // scrollbar of 14, three files need 4 * 14 + 4 + 14 = 74, while twenty would need 312 and
    // scroll within 200.
    const float height = std::min(
        200.0f, static_cast<float>(rows.size() + 1) * row_h + 4.0f + ImGui::GetStyle().ScrollbarSize);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("batch_rows", kColumns, flags, ImVec2(0.0f, height))) {
        // Keeps the caption row in place while the results scroll under it; it has to be set
        // before the first row.
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        grey_label("");
        for (const Header& h : kHeaders) {
            ImGui::TableNextColumn();
            grey_label(tr(language, h.zh, h.en));
        }
        ImGuiListClipper clipper;
        // Begins after the caption row, so index 0 is the first result. The clipper counts in int,
        // hence the cap on the size.
        clipper.Begin(static_cast<int>(std::min<size_t>(rows.size(), INT_MAX)), row_h);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                // The minimum height keeps rows made of smaller text as tall as the clipper
                // assumes.
                ImGui::TableNextRow(0, row_h);
                // Each row's hover item has the same label, so the index is what makes their ids
                // differ.
                ImGui::PushID(i);
                // The cell padding is added around the content, so it is taken off here to make
                // the hover item fit the row exactly.
                row_cells(language, rows[static_cast<size_t>(i)], row_h - 2 * kCellPadY);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// Lengths are in bytes, not characters. Names under 19 bytes stay whole; longer ones keep their
// last 15 bytes or slightly fewer, and so the extension: "holiday_photo_0042.png" has 22 bytes, is
// cut at 7 and becomes "..._photo_0042.png".
std::string summary_name(std::string_view name) {
    if (name.size() < 19) return std::string(name);
    // The cut may land inside a UTF-8 character, whose later bytes all have the form 10xxxxxx.
    // Moving forward drops the broken character: from the second byte of a three-byte one it takes
    // two steps and leaves 13 bytes.
    size_t cut = name.size() - 15;
    while (cut < name.size() && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) ++cut;  // next boundary
    return "..." + std::string(name.substr(cut));
}

// The full path, or the bare file name when no path is kept, followed by one note a line. A
// failure adds its reason; a converted file can have both the log note and the transparency note.
std::string result_hover_text(uint8_t language, const BatchFileResult& r) {
    std::string text = r.input_path.empty() ? r.file_name : path_text(r.input_path);
    if (!r.ok && !r.error_text.empty()) text += "\n" + r.error_text;
    if (r.ok && !r.log_error.empty()) text += "\n" + log_failed_note(language, r.log_error);
    if (r.ok && r.transparency_dropped)
        text += tr(language, "\n透明度未保留: .qpx 文件只保存颜色",
                   "\nTransparency dropped: a .qpx file keeps colour only");
    return text;
}

// The folder of the first converted file wins, so a batch that wrote next to sources in several
// folders opens just one of them. The batch's custom folder serves when no row names an output
// folder.
std::optional<std::filesystem::path> summary_folder(
    std::span<const BatchRow> rows, const std::optional<std::filesystem::path>& batch_output_dir) {
    for (const BatchRow& row : rows) {
        if (row.result.ok && row.result.output_path.has_parent_path())
            return row.result.output_path.parent_path();
    }
    // No folder is known, and the caller then opens nothing.
    if (!batch_output_dir || batch_output_dir->empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(*batch_output_dir, ec);
    // If the absolute path cannot be formed, the folder is used as it was given.
    return ec ? *batch_output_dir : folder;
}

void batch_summary_ui(uint8_t language, ConverterState& page, platform::Launcher* launcher) {
    ui::gap(8);
    batch_counts_ui(language, page.batch_ok, page.batch_failed);
    // Counts the files that have a result, not batch_total: 3 converted and 1 failed give 4 files
    // and 75.0%.
    const uint64_t total = page.batch_ok + page.batch_failed;
    const double rate =
        total == 0 ? 0.0 : static_cast<double>(page.batch_ok) / static_cast<double>(total) * 100.0;
    ui::label_sized(
        strf(tr(language, "共处理 {} 文件，{:.1}% 成功率", "Processed {} files, {:.1}% success rate"), total,
             rate),
        12.0f, ui::rgb(150, 150, 150));
    ui::gap(8);
    ImGui::Separator();
    ui::gap(6);
    averages_ui(language, page.batch_rows.totals());
    ui::gap(4);
    batch_results_table_ui(language, page.batch_rows);
    ui::gap(12);

    const ui::ButtonLook open{
        .font_size = 14.0f, .fill = ui::rgb(50, 110, 200), .rounding = 6.0f, .min_size = {160, 32}};
    const ui::ButtonLook close{
        .font_size = 14.0f, .fill = ui::rgb(60, 60, 70), .rounding = 6.0f, .min_size = {100, 32}};
    const bool open_clicked =
        ui::styled_button(tr(language, "📂 打开输出文件夹", "📂 Open Output Folder"), open);
    const char* close_caption = tr(language, "关闭", "Close");
    // Measured with the same caption and look as the button drawn next, so its right edge meets
    // the content's edge in either language. The content region is relative to the window, hence
    // the added window position.
    ui::place_at_right(ui::styled_button_size(close_caption, close).x,
                       ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);
    const bool close_clicked = ui::styled_button(close_caption, close);

    // Clicks are acted on after both buttons are drawn. Without a launcher the open button has no
    // effect.
    if (open_clicked && launcher) {
        if (const std::optional<std::filesystem::path> folder =
                summary_folder(page.batch_rows.rows(), page.batch_output_dir)) {
            (void)launcher->open_path(*folder);  // a failure to start the file manager is not reported
        }
    }
    if (close_clicked) page.show_batch_summary = false;
}

}  // namespace qpx::app

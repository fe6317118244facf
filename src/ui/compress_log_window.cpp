// The compression log window's body.
#include "ui/compress_log_window.h"

#include <algorithm>

#include "common/file_io.h"
#include "logic/compress_log.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_widgets.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// The toolkit's tables hold at most this many columns; fields beyond are not laid out.
constexpr size_t kMaxColumns = IMGUI_TABLE_MAX_COLUMNS;
// Longer fields are elided at this width, so one long value cannot stretch its fixed-fit column.
constexpr float kMaxCellWidth = 180.0f;
constexpr size_t kChangeField = 6;  // "增减KB": green when the file shrank, red when it grew
constexpr float kButtonGap = 8.0f;   // between the table and the buttons
constexpr float kMaxTableHeight = 320.0f;

// Takes the smaller of the two counts: a record with fewer fields leaves its last cells blank, and
// fields beyond the table's columns are not drawn.
void header_row(const std::vector<std::string>& fields, size_t columns) {
    ImGui::TableNextRow();
    for (size_t c = 0; c < std::min(columns, fields.size()); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        ui::FontScope f(11.0f);
        ui::elided_label(fields[c], kMaxCellWidth, ui::rgb(160, 160, 160));
    }
}

// `row_h` has to be the height given to the clipper, or the rows would drift from the scroll
// position it computes.
void record_row(const std::vector<std::string>& fields, size_t columns, float row_h) {
    ImGui::TableNextRow(0, row_h);
    const ImU32 normal = ImGui::GetColorU32(ImGuiCol_Text);
    for (size_t c = 0; c < std::min(columns, fields.size()); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        ImU32 color = normal;
        // The sign alone picks the colour: "-12" is green, "+12" red, and "12" keeps the normal
        // text colour. The empty test comes first because [0] is read next.
        if (c == kChangeField && !fields[c].empty()) {
            if (fields[c][0] == '-') color = ui::rgb(76, 175, 80);
            if (fields[c][0] == '+') color = ui::rgb(244, 67, 54);
        }
        ui::FontScope f(11.0f);
        ui::elided_label(fields[c], kMaxCellWidth, color);
    }
}

// The records under the header, in a striped table that scrolls: as high as its rows need, at most 320
// and leaving `below` free under it in the window (at least the header and one row show). Only the
// rows in view are split into fields (their shown part: shown_csv_fields) and laid out.
void compress_log_rows_ui(const LogRows& rows, float below) {
    // At least one column, because the toolkit refuses a table with none.
    const size_t columns = std::clamp<size_t>(rows.columns(), 1, kMaxColumns);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(3.0f, 1.0f));
    // The 2 is the cell padding of 1 above and below the text, pushed on the line before; change
    // both together, as the clipper relies on this height.
    const float row_h = font_of_size(11.0f)->FontSize + 2.0f;
    // Height beyond the rows: the horizontal scrollbar's, plus a little slack.
    const float chrome = 4.0f + ImGui::GetStyle().ScrollbarSize;
    const float wanted = static_cast<float>(rows.size()) * row_h + chrome;
    const float room = ImGui::GetContentRegionAvail().y - below;
    // With rows of 13 and a chrome of 18, 101 rows want 1331 and get 320, or 250 when the room is
    // 250. A room of 10, or a negative one, still gives 2 * 13 + 18 = 44, even if the buttons are
    // then pushed down.
    const float height = std::max(std::min({wanted, kMaxTableHeight, room}), 2.0f * row_h + chrome);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("compress_log", static_cast<int>(columns), flags, ImVec2(0.0f, height))) {
        for (size_t c = 0; c < columns; ++c) {
            // The "##" keeps the caption hidden while the number gives each column its own ID.
            ImGui::TableSetupColumn(strf("##col{}", c).c_str(), ImGuiTableColumnFlags_WidthFixed);
        }
        // Freezes no column and one row, so the header stays in view; it must be set before the
        // first row is begun.
        ImGui::TableSetupScrollFreeze(0, 1);
        header_row(shown_csv_fields(rows.record(0), columns), columns);
        // The reader holds at most LogLimits::max_records rows, far below the clipper's int.
        ImGuiListClipper clipper;
        // The header is not the clipper's: with 101 records it gets 100 items, and item 0 is
        // record 1. The caller has made sure of at least two records, so the count is never zero
        // or wrapped.
        clipper.Begin(static_cast<int>(rows.size() - 1), row_h);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                ImGui::PushID(i);
                record_row(shown_csv_fields(rows.record(static_cast<uint64_t>(i) + 1), columns), columns,
                           row_h);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

struct LogButtons {
    bool open = false;
    bool clear = false;
};

// The two buttons' captions and looks.
struct LogButtonLooks {
    const char* open_caption;
    const char* clear_caption;
    ui::ButtonLook open{.font_size = 13.0f, .fill = ui::rgb(50, 110, 200), .rounding = 6.0f};
    ui::ButtonLook clear{.font_size = 13.0f, .fill = ui::rgb(200, 60, 50), .rounding = 6.0f};

    explicit LogButtonLooks(uint8_t language)
        : open_caption(tr(language, "📂 打开日志文件", "📂 Open Log File")),
          clear_caption(tr(language, "清空日志", "Clear Log")) {}
    // Asked before the table is drawn, so that its height can leave room for buttons that come
    // after it.
    float row_height() const {
        return std::max(ui::styled_button_size(open_caption, open).y,
                        ui::styled_button_size(clear_caption, clear).y);
    }
};

// Right to left: Open Log File at the right edge, Clear Log to its left.
LogButtons compress_log_buttons_ui(const LogButtonLooks& looks) {
    // Bound by order of declaration: swapping the two captions or the two looks in LogButtonLooks
    // would compile and mix up the buttons.
    const auto& [open_caption, clear_caption, open, clear] = looks;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float open_w = ui::styled_button_size(open_caption, open).x;
    const float clear_w = ui::styled_button_size(clear_caption, clear).x;
    // With the right edge at 400, widths of 150 and 80 and a spacing of 8, the pair starts at 162.
    // In a window too narrow for both it starts at the cursor and runs over the right edge instead
    // of the left.
    const float left = std::max(ImGui::GetCursorScreenPos().x, right - open_w - spacing - clear_w);
    LogButtons pressed;
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    // Drawn first because it stands on the left; SameLine then adds the same spacing that was
    // counted in `left`.
    pressed.clear = ui::styled_button(clear_caption, clear);
    ImGui::SameLine();
    pressed.open = ui::styled_button(open_caption, open);
    return pressed;
}

}  // namespace

// Polls the reader on each call, then draws from its snapshot by status. Only an oversized log and
// a table with records reach the buttons; the other states show their text and return.
void compress_log_window_ui(uint8_t language, CompressLogReader& view, const std::filesystem::path& path,
                            platform::Launcher* launcher) {
    (void)view.poll(path);
    const LogSnapshot& log = view.snapshot();
    const LogButtonLooks buttons(language);
    // Called last on both paths, after the snapshot has been drawn, so a clear shows only through
    // a later poll. Without a launcher the open button does nothing.
    const auto apply = [&](const LogButtons& pressed) {
        if (pressed.open && launcher) (void)launcher->open_path(path);
        if (pressed.clear) (void)clear_compress_log(path);
    };
    const ImU32 weak = ui::rgb(150, 150, 150);
    switch (log.status) {
        case LogStatus::Reading:
            ui::label(tr(language, "正在读取日志…", "Reading the log…"));
            return;
        case LogStatus::NotRegular:
            ui::label(
                tr(language, "日志不是常规文件（是文件夹、FIFO 或其他），无法读取",
                   "The log is not a regular file (but a folder, a FIFO or the like): it cannot be read"));
            ui::elided_label(path_text(path), 0.0f, weak);
            return;
        case LogStatus::Unreadable:
            ui::label(tr(language, "无法读取日志", "The log cannot be read"));
            ui::elided_label(log.reason, 0.0f, weak);
            return;
        case LogStatus::TooLarge: {
            const LogLimits& limits = view.limits();
            const double mib = 1024.0 * 1024.0;
            ui::label(tr(language, "日志文件太大，无法在此显示", "The log is too large to show here"));
            ui::label(strf(tr(language, "{:.1} MB，此窗口最多显示 {:.1} MB、{} 条记录",
                              "{:.1} MB; this window shows at most {:.1} MB and {} records"),
                           static_cast<double>(log.file_bytes) / mib,
                           static_cast<double>(limits.max_bytes) / mib, limits.max_records),
                      weak);
            ui::label(tr(language, "可打开日志文件查看，或清空日志",
                         "Open the log file in another program, or clear it"),
                      weak);
            ui::gap(kButtonGap);
            apply(compress_log_buttons_ui(buttons));
            return;
        }
        // A missing log goes the same way as one that was read: the rows below decide what is
        // shown.
        case LogStatus::Missing:
        case LogStatus::Ready:
            break;
    }
    // The first record is the header, so a log holding just that one counts as empty. The table
    // relies on this check for its record 0 and its row count.
    if (!log.rows || log.rows->size() < 2) {
        ui::label(tr(language, "暂无压缩记录", "No compression records yet"));
        return;
    }
    ui::gap(4);
    ui::label_sized(strf(tr(language, "共 {} 条压缩记录", "Total {} records"), log.records), 12.0f, weak);
    ui::gap(4);
    // The table scrolls in what the window leaves above the buttons, so they always show.
    compress_log_rows_ui(*log.rows, ImGui::GetStyle().ItemSpacing.y + kButtonGap + buttons.row_height());
    ui::gap(kButtonGap);
    apply(compress_log_buttons_ui(buttons));
}

}  // namespace qpx::app

// Top bar, tab bar and status line.
#include "ui/top_bar.h"

#include <algorithm>
#include <array>

#include "logic/app_dirs.h"
#include "logic/version.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Lays out and draws the top panel as one wrapping row of items followed by a right-aligned group.
// The measuring step turns the language and log count into item sizes, and the flow step turns
// those into positions and a total height. The height query and the drawing both go through these
// two steps, so the space reserved and the rows drawn come from the same arithmetic. Clicks write
// straight into the application state, so items drawn later in the same frame already see the
// change.
constexpr const char* kCaptureCaption = "📷 截图";
const ImU32 kGreen = ui::rgb(76, 175, 80);
const ImU32 kLogGrey = ui::rgb(140, 140, 140);

struct TabCaption {
    Tab tab;
    const char* zh;
    const char* en;
};
// This order is the order on screen and also the index into the measured sizes and positions; the
// capture button takes the index just after the last tab.
constexpr std::array<TabCaption, 4> kTabs = {{
    {Tab::Viewer, "📷  查看照片", "📷  Viewer"},
    {Tab::ToQpx, "🔄  转为 QPX", "🔄  To QPX"},
    {Tab::Changelog, "📋 更新日志", "📋 Changelog"},
    {Tab::Diagnostics, "🔬 功能检测", "🔬 Diagnostics"},
}};

std::string log_caption(uint8_t language, uint64_t records) {
    if (records == kLogCountUnknown) return language == 0 ? "📊 日志 …" : "📊 Log …";  // the first count runs
    return language == 0 ? strf("📊 日志 {}条", records) : strf("📊 Log {}", records);
}

// Measures under the font size the item is drawn with, since a button's size follows the current
// font; the scope restores the font on return.
ImVec2 sized_button_size(std::string_view caption, float font_size) {
    ui::FontScope f(font_size);
    return ui::button_size(caption);
}

// Positions of one wrapping row of items, each centred on its row's middle.
struct Flow {
    std::vector<ImVec2> pos;  // relative to the panel's content origin
    float right_group_x = 0;  // left edge of the right-hand group
    float right_group_row_centre = 0;
    float height = 0;
};

// Works in two passes, because an item can be centred only once the tallest item of its row is
// known. With width 300, gap 8 and three items 100 wide, the third would end at 216 + 100 = 316,
// so it starts a second row.
Flow flow_layout(const std::vector<ImVec2>& sizes, float right_width, float right_height, float width) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float row_gap = ImGui::GetStyle().ItemSpacing.y;
    Flow flow;
    // Assign rows.
    std::vector<int> row_of(sizes.size());
    // One row exists from the start, so back() is valid even with no items.
    std::vector<float> row_height(1, 0.0f);
    float x = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The x > 0 test keeps an item wider than the whole panel on the row it starts, instead of
        // leaving an empty row above it.
        if (x > 0 && x + sizes[i].x > width) {
            row_height.push_back(0.0f);
            x = 0;
        }
        row_of[i] = static_cast<int>(row_height.size()) - 1;
        row_height.back() = std::max(row_height.back(), sizes[i].y);
        x += sizes[i].x + gap;
    }
    // The right-hand group takes the rest of the last row, or a row of its own.
    if (x > 0 && x + right_width > width) {
        row_height.push_back(0.0f);
    }
    // The group counts towards its row's height, so the items sharing that row are centred against
    // it too.
    row_height.back() = std::max(row_height.back(), right_height);
    std::vector<float> row_top(row_height.size(), 0.0f);
    for (size_t r = 1; r < row_height.size(); ++r) row_top[r] = row_top[r - 1] + row_height[r - 1] + row_gap;
    x = 0;
    int row = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (row_of[i] != row) {
            row = row_of[i];
            x = 0;
        }
        // In a row 30 high, an item 20 high is placed 5 below the row's top.
        flow.pos.push_back(ImVec2(x, row_top[row] + (row_height[row] - sizes[i].y) * 0.5f));
        x += sizes[i].x + gap;
    }
    const size_t last = row_height.size() - 1;
    flow.right_group_x = width - right_width;
    flow.right_group_row_centre = row_top[last] + row_height[last] * 0.5f;
    flow.height = row_top[last] + row_height[last];
    return flow;
}

struct TopBarItems {
    // The tabs in table order, then the capture button; drawing looks them up by that order.
    std::vector<ImVec2> sizes;
    float right_width = 0;
    float right_height = 0;
};

TopBarItems measure(const AppState& state, uint64_t records) {
    TopBarItems m;
    for (const TabCaption& t : kTabs) m.sizes.push_back(ui::button_size(tr(state.language, t.zh, t.en)));
    m.sizes.push_back(sized_button_size(kCaptureCaption, 16.0f));
    m.right_width = top_bar_right_width(state.language, records);
    m.right_height = ui::button_size("EN").y;
    return m;
}

}  // namespace

// Must list the same items, font sizes and gaps as show_top_bar_right draws, or the wrapping
// decision no longer fits what appears. Widths of 60, 40, 30 and 50 with a gap of 8 give 180 + 24
// = 204.
float top_bar_right_width(uint8_t language, uint64_t records) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    return sized_button_size(log_caption(language, records), 11.0f).x + gap +
           ui::text_size(kVersion, 12.0f).x + gap + ui::button_size(language == 0 ? "EN" : "中文").x + gap +
           ui::button_size(tr(language, "设置", "Settings")).x;
}

float tab_bar_height(AppState& state, float width) {
    const TopBarItems m = measure(state, state.log_counter.count(compress_log_path()));
    // The layout works on the inner width, so an outer 800 is laid out at 784; the vertical
    // padding is added back to the height.
    return flow_layout(m.sizes, m.right_width, m.right_height, width - 2 * kPanelPadX).height + 2 * kPanelPadY;
}

void show_tab_bar(AppState& state) {
    // Read once, so the measured width and the caption drawn use the same number.
    const uint64_t records = state.log_counter.count(compress_log_path());
    state.log_records_shown = records;
    const TopBarItems m = measure(state, records);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const Flow flow = flow_layout(m.sizes, m.right_width, m.right_height, width);

    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    for (size_t i = 0; i < kTabs.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + flow.pos[i].x, origin.y + flow.pos[i].y));
        ImGui::PushID(static_cast<int>(i));
        if (ui::selectable(tr(state.language, kTabs[i].zh, kTabs[i].en), state.tab == kTabs[i].tab, m.sizes[i])) {
            // The clicked tab was already drawn with the old selection, so its highlight follows
            // on the next frame.
            state.tab = kTabs[i].tab;
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();

    const ImVec2 capture_pos = flow.pos[kTabs.size()];
    ImGui::SetCursorScreenPos(ImVec2(origin.x + capture_pos.x, origin.y + capture_pos.y));
    bool capture = false;
    {
        ui::FontScope f(16.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, kGreen);
        capture = ui::button(kCaptureCaption);
        ImGui::PopStyleColor();
    }
    // Acted on after the font and text colour are restored, so neither carries over into the call.
    if (capture) start_screenshot(state);

    show_top_bar_right(state.language, state.settings_page.show_settings,
                       state.settings_page.settings_dialog.window_open, state.show_log, records, origin.x + width,
                       origin.y + flow.right_group_row_centre);
    // Leave the cursor below the laid-out rows.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + flow.height));
    // Submitting an empty item at the moved cursor makes ImGui count the laid-out rows in the
    // window's content size.
    ImGui::Dummy(ImVec2(0, 0));
}

void show_top_bar_right(uint8_t& language, bool& show_settings, bool& window_open, bool& show_log,
                        uint64_t records, float right_x, float centre_y) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float x = right_x;
    // Turns the running right edge into the item's left edge, then steps over the gap. With
    // right_x 800 and gap 8, a 60 wide item starts at 740 and the next one ends at 732.
    const auto place = [&](ImVec2 size) {
        x -= size.x;
        ImGui::SetCursorScreenPos(ImVec2(x, centre_y - size.y * 0.5f));
        x -= gap;
    };

    // 1. Compression log button with its record count.
    {
        const std::string caption = log_caption(language, records);
        ui::FontScope f(11.0f);
        place(ui::button_size(caption));
        ImGui::PushStyleColor(ImGuiCol_Text, kLogGrey);
        if (ui::button_frameless(caption)) show_log = !show_log;
        ImGui::PopStyleColor();
    }
    // 2. Version label.
    place(ui::text_size(kVersion, 12.0f));
    ui::label_weak(kVersion, 12.0f);
    // 3. Language button: names the other language.
    {
        const char* caption = language == 0 ? "EN" : "中文";
        place(ui::button_size(caption));
        if (ui::button(caption)) language = language == 0 ? 1 : 0;
    }
    // 4. Settings button, in the language just chosen.
    {
        const char* caption = tr(language, "设置", "Settings");
        place(ui::button_size(caption));
        if (ui::button(caption)) {
            // Sets the flags rather than toggling them as the log button does, so a press with
            // both already true changes nothing.
            show_settings = true;
            window_open = true;
        }
    }
}

// Long texts (paths) are shortened in the middle; hovering shows the whole text.
void show_status_bar(const std::string& status) { ui::elided_label(status); }

float status_bar_height() { return ImGui::GetTextLineHeight() + 2 * kPanelPadY; }

}  // namespace qpx::app

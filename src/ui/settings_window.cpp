// The settings window's body.
#include "ui/settings_window.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "common/utf8.h"
#include "logic/app_dirs.h"
#include "logic/hotkey.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/drawn_text.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// An entry has two texts: `shown` is drawn in the opened list, `stored` is what the dialog keeps
// and is compared with. Picking "Max Quality" puts "Max" in the setting, so changing a `stored`
// text leaves values kept earlier without a matching entry.
struct PresetChoice {
    const char* shown;
    const char* stored;
};
constexpr PresetChoice kPresetChoices[] = {
    {"Max Quality", "Max"}, {"Balanced", "Balanced"}, {"Fast", "Fast"}, {"Turbo", "Turbo"}};

struct CategoryCaption {
    SettingsCategory category;
    const char* zh;
    const char* en;
};
// Array order is the order on screen, top to bottom. A category left out here could not be picked,
// even with a case for it in show_settings_page.
constexpr CategoryCaption kCategories[] = {{SettingsCategory::General, "通用", "General"},
                                           {SettingsCategory::Output, "输出", "Output"},
                                           {SettingsCategory::View, "查看", "View"},
                                           {SettingsCategory::Advanced, "高级", "Advanced"}};

void page_heading(const char* text) {
    ui::heading(text);
    ImGui::Separator();
    ui::space(8.0f);
}

// The button padding of the program's style (12 x 6) is for buttons: the pages' check boxes, sliders and
// drop-down boxes keep the toolkit's own frame padding while the scope lives, so every page fits the
// window's default size.
class CompactFrames {
public:
    // Applies to all frames drawn until the end of the enclosing block, so where the object is
    // declared decides which widgets become compact.
    CompactFrames() { ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 3.0f)); }
    ~CompactFrames() { ImGui::PopStyleVar(); }
    // A copy would pop a second style variable for a single push and unbalance the toolkit's style
    // stack.
    CompactFrames(const CompactFrames&) = delete;
    CompactFrames& operator=(const CompactFrames&) = delete;
};

// Makes the next slider leave room for its caption on the same line inside the page column.
void fit_slider_with_caption(const char* caption) {
    // The toolkit draws a slider's caption to its right, outside the item width. With 340
    // available, a caption 30 wide and a spacing of 4, the slider gets 306. The width holds for
    // the next item only, so call this directly before the slider.
    const float caption_w = ui::text_size(caption).x;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - caption_w - ImGui::GetStyle().ItemInnerSpacing.x);
}

bool slider_u64(const char* id, uint64_t& value, uint64_t lo, uint64_t hi, const std::string& format = "%llu") {
    // AlwaysClamp also holds a number typed with Ctrl+Click within lo..hi; without it only
    // dragging is limited. The bounds are passed by address and must have the type the data type
    // names.
    return ImGui::SliderScalar(id, ImGuiDataType_U64, &value, &lo, &hi, format.c_str(),
                               ImGuiSliderFlags_AlwaysClamp);
}

void general_page(uint8_t language, SettingsDialog& d) {
    page_heading(tr(language, "通用设置", "General Settings"));
    CompactFrames compact;
    ui::checkbox(tr(language, "深色主题", "Dark Theme"), &d.dark_theme);
    ui::checkbox(tr(language, "双击文件自动打开查看器", "Auto-open viewer on file"), &d.auto_open_viewer);
    ui::checkbox(tr(language, "删除前确认", "Confirm before delete"), &d.confirm_delete);
    ui::space(8.0f);
    ui::label(tr(language, "最近文件数量:", "Max recent files:"));
    slider_u64("##max_recent_files", d.max_recent_files, 5, 100);
    ui::space(12.0f);
    ImGui::Separator();
    ui::space(8.0f);
    ui::label(tr(language, "截图快捷键:", "Screenshot shortcut:"));
    shortcut_choices(d.screenshot_shortcut);
    // Tested after the drop-down box, so picking a listed shortcut hides the row in the same
    // frame. Typing a text that equals a listed one hides it too.
    if (!is_listed_shortcut(d.screenshot_shortcut)) shortcut_custom_row(d.screenshot_shortcut, language);
}

void output_page(uint8_t language, SettingsDialog& d, bool& pick_folder) {
    page_heading(tr(language, "输出设置", "Output Settings"));
    ui::label(tr(language, "默认输出目录:", "Default output dir:"));
    // Drawn before CompactFrames begins, so Browse keeps the normal button padding, which the
    // row's width calculation also reads.
    directory_row(d.default_output_dir, language, pick_folder);
    ui::space(8.0f);
    ui::label(tr(language, "默认压缩质量:", "Default compression:"));
    CompactFrames compact;
    uint8_t lo = 0, hi = 100;
    fit_slider_with_caption(tr(language, "质量", "Quality"));
    ImGui::SliderScalar(ui::titled(tr(language, "质量", "Quality"), "compression").c_str(), ImGuiDataType_U8,
                        &d.default_compression, &lo, &hi, "%u", ImGuiSliderFlags_AlwaysClamp);
    ui::space(8.0f);
    ui::label(tr(language, "默认预设:", "Default preset:"));
    default_preset_choices(d.default_preset);
}

void view_page(uint8_t language, SettingsDialog& d) {
    page_heading(tr(language, "查看设置", "View Settings"));
    CompactFrames compact;
    ui::checkbox(tr(language, "显示网格线", "Show grid"), &d.show_grid);
    ui::checkbox(tr(language, "显示 FPS", "Show FPS"), &d.show_fps);
    ui::space(8.0f);
    ui::label(tr(language, "幻灯片默认间隔:", "Slideshow interval:"));
    int interval = 3;  // shown only; not kept from frame to frame
    fit_slider_with_caption(tr(language, "秒", "sec"));
    ImGui::SliderInt(ui::titled(tr(language, "秒", "sec"), "interval").c_str(), &interval, 1, 30);
    ui::space(8.0f);
    ui::label(tr(language, "鼠标滚轮方向:", "Scroll wheel:"));
    ui::selectable(tr(language, "正常", "Normal"), true, ui::text_size(tr(language, "正常", "Normal")));
    ImGui::SameLine();
    ui::selectable(tr(language, "反转", "Inverted"), false, ui::text_size(tr(language, "反转", "Inverted")));
}

void advanced_page(uint8_t language, SettingsDialog& d) {
    page_heading(tr(language, "高级设置", "Advanced Settings"));
    ui::label(tr(language, "并行处理线程数:", "Parallel threads:"));
    {
        // The block ends the compact padding right after the slider, so the reset button further
        // down is drawn with the button padding.
        CompactFrames compact;
        slider_u64("##parallel_threads", d.parallel_threads, 1, 16);
    }
    ui::space(8.0f);
    ui::label(tr(language, "语言:", "Language:"));
    // Both names are fixed texts rather than tr() pairs, so a user can find their own language
    // whichever one is active. 0 is Chinese and any other value counts as English. The captions of
    // this frame keep following the `language` argument.
    if (ui::selectable("中文", d.language == 0, ui::text_size("中文"))) d.language = 0;
    ImGui::SameLine();
    if (ui::selectable("English", d.language != 0, ui::text_size("English"))) d.language = 1;
    ui::space(12.0f);
    ImGui::Separator();
    ui::space(8.0f);
    // Only the dialog's values are handed over; the settings in use are not reached from here.
    if (ui::button(tr(language, "重置所有设置为默认值", "Reset all settings"))) reset_settings_dialog(d);
    ui::space(8.0f);
    ui::label(tr(language, "缓存目录:", "Cache directory:"));
    const std::optional<AppDataDirs> dirs = project_dirs(kPhotoApp);
    // Without known directories a fixed text stands in for the path. It is for display only.
    ui::elided_label(dirs ? utf8_lossy(dirs->cache.native()) : std::string("~/.qpx-photo"));
}

}  // namespace

bool is_listed_shortcut(std::string_view text) {
    for (std::string_view s : kShortcutChoices) {
        if (s == text) return true;
    }
    return false;
}

void show_settings_categories(uint8_t language, SettingsCategory& category) {
    ImGui::BeginGroup();
    // An item without height that keeps the column 110 wide. The group around it makes the list
    // one item, so the caller's SameLine continues beside the whole column.
    ImGui::Dummy(ImVec2(110.0f, 0.0f));
    for (const CategoryCaption& c : kCategories) {
        if (ui::selectable(tr(language, c.zh, c.en), category == c.category, ImVec2(110.0f, 0.0f))) {
            category = c.category;
        }
    }
    ImGui::EndGroup();
}

void shortcut_choices(std::string& shortcut) {
    // A text outside the list is marked as custom: "X" is shown as "X (自定义)". The suffix is only
    // in the drawn face, never in the stored shortcut.
    const std::string face =
        is_listed_shortcut(shortcut) ? shortcut : strf("{} (自定义)", shortcut);
    if (ImGui::BeginCombo("##screenshot_shortcut", drawn_text(face).c_str())) {
        for (std::string_view s : kShortcutChoices) {
            if (ui::selectable(s, shortcut == s)) shortcut = std::string(s);
        }
        ImGui::Separator();
        if (ui::selectable("自定义...", false)) {
            // Stores the current text itself: nothing changes.
        }
        ImGui::EndCombo();
    }
}

void shortcut_custom_row(std::string& shortcut, uint8_t language) {
    ui::label("  ➜ ");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160.0f);
    // Pads the field to a height of 24 whatever the font: a text line of 14 gives 5 above and 5
    // below. The horizontal padding stays as the caller set it.
    const float pad_y = (24.0f - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
    // The field edits the shortcut string itself, so partly typed text is already in the dialog;
    // nothing here checks that it names a valid key combination. The hint shows while the string
    // is empty.
    ImGui::InputTextWithHint("##custom_shortcut", drawn_text(tr(language, "输入快捷键", "Type shortcut")).c_str(),
                             &shortcut);
    ImGui::PopStyleVar();
    ImGui::SameLine();
    ui::label_sized(tr(language, "如: Ctrl+Shift+Q", "e.g.: Ctrl+Shift+Q"), 12.0f, ui::rgb(160, 160, 160));
}

void default_preset_choices(std::string& preset) {
    if (ImGui::BeginCombo("##default_preset", drawn_text(preset).c_str())) {
        for (const PresetChoice& p : kPresetChoices) {
            // Compared by the stored text. A preset matching no entry is still drawn on the closed
            // box, with no entry marked, and stays until another is picked.
            if (ui::selectable(p.shown, preset == p.stored)) preset = p.stored;
        }
        ImGui::EndCombo();
    }
}

void directory_row(const std::string& dir, uint8_t language, bool& pick_folder) {
    // The folder takes what the button leaves of the line, shortened in the middle when longer.
    const char* browse = tr(language, "浏览", "Browse");
    const float label_w = ImGui::GetContentRegionAvail().x - ui::button_size(browse).x - ImGui::GetStyle().ItemSpacing.x;
    ImGui::AlignTextToFramePadding();
    // The minimum of 1 keeps the width positive when the column is narrower than the button and
    // its spacing.
    ui::elided_label(dir, std::max(label_w, 1.0f));
    ImGui::SameLine();
    // Only ever raised here; whoever answers the request has to lower it.
    if (ui::button(browse)) pick_folder = true;
}

void settings_buttons(uint8_t language, SettingsDialog& d, AppSettings& settings, bool& close_request,
                      SettingsWindowIo& io) {
    const char* save_caption = tr(language, "保存并关闭", "Save && Close");
    const char* cancel_caption = tr(language, "取消", "Cancel");
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The content region's edge is relative to the window, while the cursor is set in screen
    // coordinates, hence the added window position. With the edge at 582, a save button 120 wide
    // starts at 462; with a gap of 8, a cancel button 60 wide starts at 394.
    const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    // Read before the first button, since drawing it moves the cursor to the next line; both
    // buttons need the same height.
    const float y = ImGui::GetCursorScreenPos().y;
    const ImVec2 save_size = ui::button_size(save_caption);
    const ImVec2 cancel_size = ui::button_size(cancel_caption);
    ImGui::SetCursorScreenPos(ImVec2(right - save_size.x, y));
    if (ui::button(save_caption)) {
        // The error is written on failure only; a successful save leaves an earlier one in place.
        if (Status s = settings_save_and_close(d, settings, close_request, io.save); !s) io.save_error = s.error();
    }
    ImGui::SetCursorScreenPos(ImVec2(right - save_size.x - gap - cancel_size.x, y));
    if (ui::button(cancel_caption)) settings_cancel(close_request);
}

void show_settings_page(uint8_t language, SettingsDialog& d, AppSettings& settings, bool& close_request,
                        SettingsWindowIo& io) {
    switch (d.category) {
        case SettingsCategory::General: general_page(language, d); break;
        case SettingsCategory::Output: output_page(language, d, io.pick_folder); break;
        case SettingsCategory::View: view_page(language, d); break;
        case SettingsCategory::Advanced: advanced_page(language, d); break;
    }
    ui::space(12.0f);
    ImGui::Separator();
    // Comes after the page, so a value changed in this frame is already in the dialog when the
    // save runs.
    settings_buttons(language, d, settings, close_request, io);
}

void show_settings_window(uint8_t language, SettingsDialog& d, AppSettings& settings, bool& close_request,
                          SettingsWindowIo& io) {
    // Runs before the page is drawn, so a click on a category shows its page in the same frame.
    show_settings_categories(language, d.category);
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::BeginGroup();
    // Keeps the page column at least 340 wide, so pages with short content do not make it
    // narrower.
    ui::reserve_width(340.0f);
    ui::space(8.0f);
    show_settings_page(language, d, settings, close_request, io);
    ImGui::EndGroup();
}

}  // namespace qpx::app

// The strategy block of the To QPX page: Auto or Custom, the delta and raw zlib levels, the entropy
// coder, the hint line, and the saved strategy presets.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_pieces.h"
#include "ui/converter_widgets.h"
#include "ui/drawn_text.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Draws the strategy block afresh in each frame, with strategy_block_ui as the way in. The mode,
// both levels, the coder and the name being typed are edited straight in the page, so a widget
// drawn later in the same frame already sees the new value. Saving, loading and removing presets
// only set fields of ConverterRequests. Below the mode buttons everything depends on
// custom_strategy, and the chips also need a preset to show. A level of 0 means off throughout.
const ImU32 kCurrentMode = ui::rgb(60, 120, 200);
const ImU32 kOtherMode = ui::rgb(40, 40, 45);

// Each button assigns its own mode instead of toggling, so a click on the mode already in force
// changes nothing.
void strategy_mode_ui(uint8_t language, bool& custom_strategy) {
    const auto look = [](bool current) {
        return ui::ButtonLook{.font_size = 13.0f,
                              .fill = current ? kCurrentMode : kOtherMode,
                              .rounding = 6.0f,
                              .min_size = {100, 30}};
    };
    if (ui::styled_button(tr(language, "🔄 自动", "🔄 Auto"), look(!custom_strategy))) custom_strategy = false;
    ImGui::SameLine();
    if (ui::styled_button(tr(language, "⚙️ 自定义", "⚙️ Custom"), look(custom_strategy)))
        custom_strategy = true;
}

// One level group: its label, the level button (Lv{}/OFF) and, while on, "-" and "+".
void level_group(const char* id, const char* caption, uint8_t& level) {
    // Both groups hold buttons with the same captions ("-", "+", "OFF"), and a styled button takes
    // its id from its caption. Without this scope the Delta and Raw buttons would share ids.
    ImGui::PushID(id);
    const float top = ImGui::GetCursorScreenPos().y;
    const ui::ButtonLook level_look{.font_size = 13.0f,
                                    .fill = level != 0 ? ui::rgb(40, 80, 40) : ui::rgb(80, 30, 30),
                                    .rounding = 4.0f,
                                    .min_size = {50, 26},
                                    .pad_y = 4.0f};
    // Measured with the level button's own look, so the 12-point caption can be centred on it
    // before the button is drawn: with a row of 26 it starts (26 - 12) / 2 = 7 below top.
    const float row_h = ui::styled_button_size("Lv", level_look).y;
    ui::label_at(caption, 12.0f, ui::rgb(180, 180, 180), top + (row_h - 12.0f) * 0.5f);
    ImGui::SameLine();
    // The caption was placed lower than the row's top, so the button's y is set back to top.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    if (ui::styled_button(level != 0 ? strf("Lv{}", level) : std::string("OFF"), level_look)) {
        // The old level is not remembered: 5 goes to 0, and the next click gives 3.
        level = level != 0 ? 0 : 3;
    }
    // Tests the level after the click above, so the step buttons come and go in the same frame as
    // the switch.
    if (level != 0) {
        const ui::ButtonLook step{.rounding = 4.0f, .min_size = {24, 24}, .pad_y = 4.0f};
        // Both steps test and count from this one value, whatever the other has just written to
        // level.
        const uint8_t seen = level;
        ImGui::SameLine();
        // One point down centres a step button of 24 in a row of 26.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + 1.0f));
        // The button stands before the && so that it is drawn even when the step is refused. At 1
        // it does nothing: "-" takes 2 to 1 but never reaches 0, which is left to the level
        // button.
        if (ui::styled_button("-", step) && seen != 1) level = static_cast<uint8_t>(seen - 1);
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + 1.0f));
        if (ui::styled_button("+", step) && seen < kMaxStrategyLevel) level = static_cast<uint8_t>(seen + 1);
    }
    ImGui::PopID();
}

// The two levels are independent; either or both may be 0, and strategy_hint has a text for each
// case.
void strategy_levels_ui(uint8_t& delta_lv, uint8_t& raw_lv) {
    level_group("delta", "Delta:", delta_lv);
    ImGui::SameLine(0.0f, 16.0f);
    level_group("raw", "Raw:", raw_lv);
}

void entropy_toggle_ui(uint8_t language, bool& use_rans) {
    // The fill, the caption and the description all follow the value from before the click, so
    // they agree within a frame and change together in the next one.
    const bool rans = use_rans;
    const float top = ImGui::GetCursorScreenPos().y;
    const ui::ButtonLook look{.font_size = 13.0f,
                              .fill = rans ? ui::rgb(80, 60, 120) : ui::rgb(40, 60, 80),
                              .rounding = 4.0f,
                              .min_size = {90, 26},
                              .pad_y = 4.0f};
    const float row_h = ui::styled_button_size("zlib", look).y;
    ui::label_at("熵编码器:", 12.0f, ui::rgb(180, 180, 180), top + (row_h - 12.0f) * 0.5f);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    if (ui::styled_button(rans ? "🔬 rANS" : "📦 zlib", look)) use_rans = !use_rans;
    ImGui::SameLine();
    ui::label_at(
        rans ? tr(language, "🔬 自研rANS熵编码器 — 压缩比更高，大数据量较慢",
                  "🔬 rANS — better ratio, slower for large data")
             : tr(language, "📦 zlib标准压缩 — 速度快，兼容性好", "📦 zlib — faster, good compatibility"),
        10.0f, ui::rgb(140, 140, 140), top + (row_h - 11.0f) * 0.5f);
}

// Both levels are tested together first, so each later test means that only that one is on. Levels
// 3 and 0 give the Delta-only text with 3, 0 and 3 the Raw-only one, and 0 and 0 fall through to
// the last line.
std::string strategy_hint(uint8_t language, uint8_t delta_lv, uint8_t raw_lv) {
    if (delta_lv != 0 && raw_lv != 0) {
        return strf(tr(language, "✅ Delta Lv{} + Raw Lv{} — 双压缩对比选最优",
                       "✅ Delta Lv{} + Raw Lv{} — compare both, pick best"),
                    delta_lv, raw_lv);
    }
    if (delta_lv != 0) {
        return strf(tr(language, "⚡ 仅 Delta Lv{} — 快速，可能膨胀", "⚡ Delta Lv{} only — fast, may expand"),
                    delta_lv);
    }
    if (raw_lv != 0) {
        return strf(
            tr(language, "📦 仅 Raw Lv{} — 最安全但压缩比最低", "📦 Raw Lv{} only — safest, lowest ratio"),
            raw_lv);
    }
    return tr(language, "⚠️ 两者都关 = 不压缩", "⚠️ Both OFF = no compression");
}

void preset_editor_ui(uint8_t language, ConverterState& page, ConverterRequests& requests) {
    ImGui::SetNextItemWidth(120.0f);
    // The toolkit draws the hint itself, so it has to go through drawn_text first; the string must
    // also outlive the call below, as only its pointer is passed.
    const std::string hint = drawn_text(tr(language, "策略名称...", "Strategy name..."));
    // Edits the page's string in place, so the name stays there between frames and is what
    // save_preset refers to.
    ImGui::InputTextWithHint("##preset_name", hint.c_str(), &page.preset_name_input);
    ui::probe_last_item("##preset_name");
    ImGui::SameLine();
    const ui::ButtonLook save{.fill = ui::rgb(50, 100, 50), .rounding = 4.0f, .min_size = {80, 24}};
    // An empty name raises no request, though the button is still drawn and takes the click.
    if (ui::styled_button("💾 保存", save) && !page.preset_name_input.empty()) requests.save_preset = true;
    if (!page.presets.empty()) {
        ImGui::SameLine();
        const ui::ButtonLook clear{.fill = ui::rgb(80, 40, 40), .rounding = 4.0f, .min_size = {60, 24}};
        if (ui::styled_button("🗑️ 清空", clear)) requests.clear_presets = true;
    }
}

// One chip per preset, wrapping at the right edge; a primary click loads, a secondary or middle click
// removes.
void preset_chips_ui(const std::vector<StrategyPreset>& presets, ConverterRequests& requests) {
    const ui::ButtonLook look{.font_size = 11.0f,
                              .fill = ui::rgb(50, 50, 60),
                              .rounding = 4.0f,
                              .min_size = {60, 22},
                              .pad_y = 4.0f};
    // The right edge of the content in screen coordinates, to compare with the item rectangles
    // below.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    for (size_t i = 0; i < presets.size(); ++i) {
        const StrategyPreset& p = presets[i];
        const std::string caption =
            strf("{} {} D{} R{}", p.use_rans ? "🔬" : "📦", p.name, p.delta_lv, p.raw_lv);
        // The width is needed before the chip is drawn, to decide on its line; the same look must
        // be used for both.
        const float w = ui::styled_button_size(caption, look).x;
        if (i > 0) {
            // The last item is still the previous chip. If it ends at 400 with a spacing of 8, a
            // chip 100 wide stays on the line only when right is at least 508; otherwise the
            // layout's own line break stands.
            const float x = ImGui::GetItemRectMax().x + spacing;
            if (x + w <= right) ImGui::SameLine();
        }
        // Presets with equal name, coder and levels have equal captions; the index keeps their ids
        // apart.
        ImGui::PushID(static_cast<int>(i));
        if (ui::styled_button(caption, look)) requests.load_preset = i;
        // The button itself answers only the primary click, so the other two are asked of the
        // item. They count on the press, not on the release.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right) || ImGui::IsItemClicked(ImGuiMouseButton_Middle)) {
            requests.remove_preset = i;
        }
        ImGui::PopID();
    }
}

}  // namespace

void strategy_block_ui(uint8_t language, ConverterState& page, ConverterRequests& requests) {
    ui::gap(8);
    ui::label_sized(
        tr(language, "⚙️ 压缩策略（大图 >3MB 生效）", "⚙️ Strategy (for images >3MB)"),
        13.0f, ui::rgb(255, 200, 100));
    ui::gap(4);
    strategy_mode_ui(language, page.custom_strategy);
    // A click on Custom opens the rest in this same frame. In Auto the levels and the coder are
    // hidden but keep their values.
    if (!page.custom_strategy) return;
    ui::gap(4);
    strategy_levels_ui(page.delta_lv, page.raw_lv);
    ui::gap(8);
    entropy_toggle_ui(language, page.use_rans);
    ui::gap(4);
    // Drawn after the level buttons, so it already tells of a level changed in this frame.
    ui::label_sized(strategy_hint(language, page.delta_lv, page.raw_lv), 11.0f, ui::rgb(150, 150, 150));
    ui::gap(6);
    ImGui::Separator();
    ui::gap(4);
    preset_editor_ui(language, page, requests);
    if (page.presets.empty()) return;
    ui::gap(4);
    preset_chips_ui(page.presets, requests);
    ui::label_sized(tr(language, "左键加载，右键删除", "Left click to load, right to delete"), 9.0f,
                    ui::rgb(120, 120, 120));
}

}  // namespace qpx::app

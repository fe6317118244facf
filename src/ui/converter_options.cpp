// The Conversion Settings of the To QPX page: where outputs go, how they are named, the six preset
// cards, and the quality row of the lossy DCT preset.
#include <algorithm>
#include <array>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/converter_pieces.h"
#include "ui/converter_widgets.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

// Each text comes as a Chinese and English pair, and tr picks one of the two as the card is drawn.
// The tables fill these fields by position and all six are const char*, so a swapped pair still
// compiles and merely shows the wrong text.
struct CardTexts {
    const char* name_zh;
    const char* name_en;
    const char* rating_zh;
    const char* rating_en;
    const char* text_zh;
    const char* text_en;
};

// The tag is what a click stores in convert_mode and what decides whether the card is drawn as
// selected. The identifier is shown untranslated and also becomes the card's widget ID, so it must
// differ from that of the other cards, "LossyDCT" included.
struct PresetCard {
    PresetTag tag;
    const char* identifier;
    CardTexts texts;
};

// clang-format off
constexpr std::array<PresetCard, 5> kPresetCards = {{
    {PresetTag::LosslessOnly,
     "LosslessOnly",
     {"基础无损", "Basic", "速度★★★★★ 压缩率★☆☆☆☆", "Speed ★★★★★ Ratio ★☆☆☆☆",
      "只做最基础的无损处理，不额外优化，速度最快但压缩率最低",
      "Minimal lossless processing, no extra optimization. Fastest speed, lowest compression ratio"}},
    {PresetTag::Turbo,
     "Turbo",
     {"极速", "Turbo", "速度★★★★☆ 压缩率★★☆☆☆", "Speed ★★★★☆ Ratio ★★☆☆☆",
      "速度优先，只使用最快的编码算法，适合实时预览和快速批量处理",
      "Speed-first mode using only the fastest algorithms. Ideal for real-time preview and batch processing"}},
    {PresetTag::Fast,
     "Fast",
     {"快速", "Fast", "速度★★★☆☆ 压缩率★★★☆☆", "Speed ★★★☆☆ Ratio ★★★☆☆",
      "速度与压缩率的平衡，比Turbo多了一些轻量优化，日常使用推荐",
      "Balanced speed and compression with lightweight optimizations. Recommended for daily use"}},
    {PresetTag::Balanced,
     "Balanced",
     {"均衡", "Balanced", "速度★★☆☆☆ 压缩率★★★★☆", "Speed ★★☆☆☆ Ratio ★★★★☆",
      "速度与压缩率的折中方案，使用完整基础优化+部分高级策略",
      "Sweet spot between speed and ratio. Full baseline optimization plus selected advanced strategies"}},
    {PresetTag::Max,
     "Max",
     {"极限", "Max", "速度★☆☆☆☆ 压缩率★★★★★", "Speed ★☆☆☆☆ Ratio ★★★★★",
      "压缩率优先，开启所有优化，文件最小但速度最慢，适合离线归档",
      "Maximum compression ratio with all optimizations enabled. Smallest files but slowest. For archival use"}},
}};

// Kept out of kPresetCards because choosing it needs a quality: its click goes through
// EncodePreset::lossy_dct, while the loop over the array builds a preset from the tag and a zero.
constexpr CardTexts kDctCard = {"DCT有损", "LossyDCT", "速度★★★☆☆ 压缩率★★★★★", "Speed ★★★☆☆ Ratio ★★★★★",
                                "DCT有损压缩，可调质量1-100，文件更小但画质有损",
                                "DCT lossy compression with adjustable quality (1-100)"};
// clang-format on

constexpr float kCardRowFont = 16.0f;

// One bool backs both buttons, so exactly one of them shows as chosen, and clicking the chosen one
// stores the value it already has.
void output_dir_choice_ui(uint8_t language, bool& same_as_source) {
    if (ui::radio(tr(language, "与源文件相同", "Same as Source"), same_as_source)) same_as_source = true;
    ImGui::SameLine();
    if (ui::radio(tr(language, "自定义目录", "Custom Directory"), !same_as_source)) same_as_source = false;
}

// The chosen folder (elided in the middle when long) and the folder button after it.
void custom_output_dir_ui(uint8_t language, const std::filesystem::path& folder, float right_x,
                          ConverterRequests& requests) {
    const char* button = tr(language, "选择目录...", "Select Folder...");
    // The button is measured before the text is drawn, since its width decides what is left for
    // the folder. With right_x 600, the cursor at 100, a button of 90 and a spacing of 8, the room
    // is 402: a path 250 wide keeps its width with the button right after it, one 500 wide is
    // elided to 402.
    const float button_w = ui::button_size(button).x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const std::string text = folder.empty() ? std::string("（未选择）") : path_text(folder);
    const float top = ImGui::GetCursorScreenPos().y;
    const float room = right_x - ImGui::GetCursorScreenPos().x - button_w - spacing;
    // Lowers the smaller text by the frame padding, towards the height of the button's caption.
    // SameLine would keep that lowered position, so the cursor goes back to top before the button
    // is drawn.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + ImGui::GetStyle().FramePadding.y));
    {
        ui::FontScope f(12.0f);
        // The width is measured inside the font scope, at the size the text is drawn in. The outer
        // max keeps it at 1 or more when a narrow page leaves no room or a negative one.
        ui::elided_label(text, std::max(std::min(ui::text_size(text).x, room), 1.0f), ui::rgb(150, 150, 150));
    }
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    // Just records the click; apply_requests opens the dialog once the widgets are done.
    if (ui::button(button)) requests.pick_folder = true;
}

// Works like the directory pair: a single bool, read by start_batch_ui when the job is made.
void output_naming_ui(uint8_t language, bool& add_suffix) {
    if (ui::radio(tr(language, "保持原名 (.qpx)", "Keep Name (.qpx)"), !add_suffix)) add_suffix = false;
    ImGui::SameLine();
    if (ui::radio(tr(language, "添加 _qpx 后缀", "Add _qpx suffix"), add_suffix)) add_suffix = true;
}

// Colours of the frame alone; the card functions choose their text colours themselves.
struct CardLook {
    ImU32 fill;
    ImU32 stroke;
};

// The description under a card's row, wrapped at the card's right edge.
void card_description(const char* text, float right_x) {
    ui::gap(2);
    // The toolkit wants the wrap position relative to the window's content, while right_x is a
    // screen coordinate. With the window at x 200, no scrolling and right_x 700, the text wraps at
    // 500. The push must be matched by the pop below, or later text in the window would wrap here
    // too.
    ImGui::PushTextWrapPos(right_x - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    ui::label_sized(text, 12.0f, ui::rgb(150, 150, 150));
    ImGui::PopTextWrapPos();
}

// A card in its frame, its content drawn by `content`, sensing clicks on its whole rectangle.
template <class Content>
bool card(const char* id, const CardLook& look, float width, Content content) {
    ui::FramedGroup::Look frame_look;
    // A small inner margin keeps the text off the rounded outline.
    frame_look.padding = ImVec2(8.0f, 4.0f);
    frame_look.fill = look.fill;
    frame_look.stroke = look.stroke;
    frame_look.stroke_width = 1.5f;
    frame_look.rounding = 8.0f;
    frame_look.min_width = width;
    ui::FramedGroup frame(frame_look);
    // The content is laid out before the click area exists, because the card's height depends on
    // how many lines the description wraps to.
    content(frame.content_right());
    const ImRect rect = frame.end();
    // Back to the card's corner, so that the invisible button lies exactly over what was just
    // drawn.
    ImGui::SetCursorScreenPos(rect.Min);
    // The button's own label is the same for all cards; the pushed ID is what tells them apart.
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##card", rect.GetSize());
    ImGui::PopID();
    ui::probe_last_item(strf("card {}", id));
    return clicked;
}

// Continues the card's first row 8 points after the previous item. row_top must be the cursor's y
// from before the row's mark was drawn, as texts of different sizes are aligned from it to the
// baseline of the kCardRowFont mark.
void card_row_text(const char* text, float row_top, float size, ImU32 color) {
    ImGui::SameLine(0.0f, 8.0f);
    ui::label_on_baseline(text, size, color, row_top, kCardRowFont);
}

// Measured at the same size 11 it is drawn in, so that its end meets the right edge.
void card_rating(const char* rating, float row_top, float right_x, ImU32 color) {
    ui::place_at_right(ui::text_size(rating, 11.0f).x, right_x);
    ui::label_on_baseline(rating, 11.0f, color, row_top, kCardRowFont);
}

// Returns the click and changes no state. The look follows `selected` as it was before the click,
// so a newly clicked card shows as chosen from the next frame on.
bool preset_card_ui(uint8_t language, const PresetCard& c, bool selected, float width) {
    const CardLook look = selected ? CardLook{ui::rgb(30, 55, 40), ui::rgb(60, 180, 100)}
                                   : CardLook{ui::rgb(20, 20, 20), ui::rgb(50, 50, 50)};
    return card(c.identifier, look, width, [&](float right_x) {
        const float top = ImGui::GetCursorScreenPos().y;
        // The mark opens the row in kCardRowFont, the size the other texts of the row are aligned
        // to.
        ui::label_sized(selected ? "✦" : "○", kCardRowFont,
                        selected ? ui::rgb(60, 220, 100) : ui::rgb(100, 100, 100));
        card_row_text(c.identifier, top, 16.0f, selected ? ui::rgb(80, 220, 120) : ui::kStrongText);
        card_row_text(tr(language, c.texts.name_zh, c.texts.name_en), top, 12.0f, ui::rgb(160, 160, 160));
        card_rating(tr(language, c.texts.rating_zh, c.texts.rating_en), top, right_x, ui::rgb(180, 180, 180));
        card_description(tr(language, c.texts.text_zh, c.texts.text_en), right_x);
    });
}

// Same layout as a preset card, but the translated name stands where the identifier would, and the
// mark stays blue whether or not the card is selected.
bool dct_card_ui(uint8_t language, bool selected, float width) {
    const CardLook look = selected ? CardLook{ui::rgb(30, 35, 55), ui::rgb(100, 150, 220)}
                                   : CardLook{ui::rgb(20, 20, 20), ui::rgb(50, 50, 50)};
    return card("LossyDCT", look, width, [&](float right_x) {
        const float top = ImGui::GetCursorScreenPos().y;
        ui::label_sized(selected ? "✦" : "○", kCardRowFont, ui::rgb(100, 150, 220));
        card_row_text(tr(language, kDctCard.name_zh, kDctCard.name_en), top, 14.0f, ui::kStrongText);
        card_rating(tr(language, kDctCard.rating_zh, kDctCard.rating_en), top, right_x,
                    ui::rgb(160, 160, 160));
        card_description(tr(language, kDctCard.text_zh, kDctCard.text_en), right_x);
    });
}

}  // namespace

// Writes the choices straight into the page; the folder dialog alone goes through requests.
// right_x is taken first, while the cursor is still at the left edge that width counts from.
void mode_cards_ui(uint8_t language, ConverterState& page, float width, ConverterRequests& requests) {
    const float right_x = ImGui::GetCursorScreenPos().x + width;
    ui::label_sized(tr(language, "保存位置", "Save Location"), 13.0f, ui::kStrongText);
    output_dir_choice_ui(language, page.same_as_source);
    // Hiding this row does not clear the folder, so switching back to the custom directory shows
    // the earlier one again.
    if (!page.same_as_source) custom_output_dir_ui(language, page.custom_output_dir, right_x, requests);
    ui::gap(8);
    ui::label_sized(tr(language, "文件命名", "File Naming"), 13.0f, ui::kStrongText);
    output_naming_ui(language, page.add_suffix);
    ui::gap(8);
    ui::label_sized(tr(language, "压缩模式（点击选择）", "Compression Mode (click to select)"), 14.0f,
                    ui::kStrongText);
    ui::gap(4);

    // A little narrower than the section and at least 1: a width of 500 gives 496, a width of 3
    // gives 1.
    const float card_width = std::max(width - 4.0f, 1.0f);
    for (const PresetCard& c : kPresetCards) {
        if (preset_card_ui(language, c, page.convert_mode.tag == c.tag, card_width)) {
            // dct_quality is left alone, so going back to the DCT card brings back the quality set
            // before.
            page.convert_mode = EncodePreset{c.tag, 0};
        }
    }
    if (dct_card_ui(language, page.convert_mode.tag == PresetTag::LossyDCT, card_width)) {
        page.convert_mode = EncodePreset::lossy_dct(page.dct_quality);
    }
}

// Drawn by convert_page_ui while the DCT preset is chosen. The caption comes before the slider, so
// during a drag it shows the value from before this frame's change.
void dct_quality_ui(uint8_t language, ConverterState& page) {
    const float top = ImGui::GetCursorScreenPos().y;
    const float frame_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (frame_h - 13.0f) * 0.5f));
    ui::label_sized(strf("{} {}", tr(language, "质量:", "Quality:"), page.dct_quality), 13.0f,
                    ui::kStrongText);
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    ImGui::SetNextItemWidth(200.0f);
    const uint8_t lo = 1, hi = 100;
    // The clamp flag also covers a number typed into the slider, which the toolkit would otherwise
    // accept outside 1 to 100.
    if (ImGui::SliderScalar("##dct_quality", ImGuiDataType_U8, &page.dct_quality, &lo, &hi, "%u",
                            ImGuiSliderFlags_AlwaysClamp)) {
        // convert_mode carries its own copy of the quality, so it is rebuilt whenever the slider
        // moves.
        page.convert_mode = EncodePreset::lossy_dct(page.dct_quality);
    }
    ui::probe_last_item("##dct_quality");
    for (const char* end : {"1", "100"}) {
        // end[1] tells the two texts apart: for "1" it is the terminating zero, giving a gap of 8,
        // and for "100" it is a digit, giving 4.
        ImGui::SameLine(0.0f, end[1] ? 4.0f : 8.0f);
        ui::label_at(end, 11.0f, ui::rgb(120, 120, 120), top + (frame_h - 11.0f) * 0.5f);
    }
}

}  // namespace qpx::app

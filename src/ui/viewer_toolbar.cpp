// The Viewer tab's toolbar row.
#include "ui/viewer_toolbar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/file_io.h"
#include "logic/viewer_saves.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/file_dialogs.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr float kButtonHeight = 26.0f;
constexpr float kCaptureMinWidth = 28.0f;
constexpr float kMinName = 80.0f;  // the least width the file name keeps beside the other labels
constexpr char kNoRuntime[] = "没有 ONNX Runtime";

// Places the row's items left to right. An item that does not fit in what is left of the line starts
// the next one, so no control is ever cut off at the window's edge (a narrow window or a long row,
// with its enhancement controls and full-resolution button, takes two lines); a separator asked for
// before an item that starts a line is left out.
class Flow {
  public:
    void separator() { separator_ = !first_; }
    // The next item starts a new line.
    void break_line() { break_ = !first_; }

    // Puts the cursor where an item of `width` goes.
    void place(float width) {
        if (first_) {
            first_ = false;
            return;
        }
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float separator_width = separator_ ? 1.0f + spacing : 0.0f;
        ImGui::SameLine();
        if (break_ || separator_width + width > ImGui::GetContentRegionAvail().x) {
            ImGui::NewLine();
        } else if (separator_) {
            ui::row_separator();
        }
        separator_ = false;
        break_ = false;
    }

    // The width left on the line of the next item (after its separator).
    float left() const {
        if (first_ || break_) return ImGui::GetContentRegionAvail().x;
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float used = ImGui::GetItemRectMax().x + spacing + (separator_ ? 1.0f + spacing : 0.0f);
        return ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x - used;
    }

  private:
    bool first_ = true;
    bool separator_ = false;
    bool break_ = false;
};

ImU32 ai_fill(bool active) {
    return active ? ui::rgb(0, 120, 200) : ui::rgb(40, 40, 45);
}

// A button of the row: text size, fill, and the row's 1-pixel border; its hover text as a tooltip.
bool toolbar_button(Flow& flow, std::string_view caption, std::string_view hover, float text_size, ImU32 fill,
                    float min_width = 0.0f) {
    ui::FontScope size(text_size);
    const float width = std::max(min_width, ui::button_size(caption).x);
    flow.place(width);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::rgb(220, 220, 220));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::rgb(60, 60, 68));
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    const bool clicked = ui::button(caption, ImVec2(width, kButtonHeight));
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
    ui::hover_text(hover);
    return clicked;
}

constexpr float kStandardTextSize = 13.0f;

bool standard_button(Flow& flow, std::string_view caption, std::string_view hover) {
    return toolbar_button(flow, caption, hover, kStandardTextSize, ui::rgb(40, 40, 45));
}

float standard_button_width(std::string_view caption) {
    ui::FontScope size(kStandardTextSize);
    return ui::button_size(caption).x;
}

void row_label(Flow& flow, std::string_view text, float font_size, ImU32 color) {
    flow.place(ui::text_size(text, font_size).x);
    ui::label_sized(text, font_size, color);
}

// The open dialog; its answer opens the file (in a later frame).
void open_dialog(AppState& state) {
    const platform::DialogRequest request{
        platform::DialogKind::OpenFile,
        {
            {"图片 (QPX/PNG/JPG/WebP)", {"qpx", "png", "jpg", "jpeg", "webp", "bmp", "gif"}},
            {"QPX Image", {"qpx"}},
            {"PNG", {"png"}},
            {"JPEG", {"jpg", "jpeg"}},
            {"WebP", {"webp"}},
            {"BMP", {"bmp"}},
            {"GIF", {"gif"}},
        }};
    ask_dialog(state, DialogQuestion(state.services.dialogs, request),
               [](AppState& s, const std::vector<std::string>& paths) {
                   if (!paths.empty()) open_file(s.viewer, paths.front());
               });
}

// Save HD's dialog for the picture on screen now; its answer starts the save of that picture, whatever
// the viewer shows by then.
void save_hd_dialog(AppState& state) {
    const ViewerState& v = state.viewer;
    ask_dialog(
        state, ask_hd_path(state.services.dialogs),
        [picture = v.enhanced, size = v.enhanced_size](AppState& s, const std::vector<std::string>& paths) {
            if (!paths.empty()) start_save_hd(s.viewer, paths.front(), picture, size, s.services.threads);
        });
}

// A fit button: the fitted picture whole and centred, whatever an earlier drag left.
void fit(ViewerState& v, FitMode mode) {
    v.fit_mode = mode;
    v.zoom = 1.0;
    v.pan = {};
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

// The turning mark of work on its way, at the row's text height. Standing in for a control, it keeps
// that control's width and height (`slot`), so the row does not wrap otherwise while it turns.
void row_spinner(Flow& flow, float turn, ImVec2 slot = ImVec2(0.0f, 0.0f)) {
    const float radius = ImGui::GetTextLineHeight() * 0.5f;
    const float size = 2.0f * radius;
    flow.place(std::max(size, slot.x));
    ui::spinner_at(radius, ui::rgb(255, 255, 0), turn);
    if (slot.x > size || slot.y > size) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::Dummy(ImVec2(std::max(slot.x - size, 0.0f), std::max(slot.y, size)));
    }
}

void full_resolution_control(Flow& flow, ViewerState& v, float spinner_turn) {
    if (!v.full_requested) {
        if (toolbar_button(flow, strf("📐 全分辨率 {}x{}", v.real_size.width, v.real_size.height),
                           "点击加载原始全分辨率", 12.0f, ui::rgb(0, 100, 50))) {
            request_full_resolution(v);
        }
        if (!v.full_error.empty()) {
            row_label(flow, "⚠ 全分辨率加载失败", 12.0f, ui::rgb(255, 80, 80));
            ui::hover_text(v.full_error);
        }
        return;
    }
    row_label(flow, "⏳ 加载中...", 12.0f, ui::rgb(255, 255, 0));
    if (loading_full(v)) row_spinner(flow, spinner_turn);
}

// The runtime's text for a hover: its version, or why there is none.
std::string runtime_text(const Upscaler* upscaler) {
    return upscaler ? upscaler->runtime_text() : std::string(kNoRuntime);
}

// A hover text with the runtime's absence on a second line when no runtime is present.
std::string with_runtime(std::string_view hover, const Upscaler* upscaler) {
    if (upscaler && upscaler->has_runtime()) return std::string(hover);
    return strf("{}\n{}", hover, runtime_text(upscaler));
}

const char* scene_icon(SceneKind scene) {
    switch (scene) {
        case SceneKind::TextScreenshot:
            return "📄";
        case SceneKind::Photo:
            return "📷";
        case SceneKind::Unknown:
            break;
    }
    return "❓";
}

// The AI switch, 2x, 4x, Save HD, the scene icon and the mode mark, and the runtime's absence. Drawn
// while a preview exists; each condition is tested as its control is drawn, so a click earlier in the
// row counts at once.
void enhancement_controls(Flow& flow, AppState& state) {
    ViewerState& v = state.viewer;
    const uint8_t lang = v.language;
    const std::shared_ptr<const Upscaler> upscaler = state.upscaler;
    const bool has_2x = upscaler && upscaler->has_2x_model(), has_4x = upscaler && upscaler->has_4x_model();

    flow.separator();
    if (toolbar_button(flow, v.ai_enabled ? "🔛" : "🔕", with_runtime("AI超分总开关", upscaler.get()), 12.0f,
                       ai_fill(v.ai_enabled))) {
        toggle_ai(v);
    }
    if (!v.ai_enabled) return;
    const bool had_picture = v.enhanced != nullptr;
    if (toolbar_button(flow, tr(lang, "🔍 2x超分", "🔍 2x Upscale"),
                       with_runtime(has_2x ? "AI 2倍超分" : "场景智能锐化 (2x)", upscaler.get()), 12.0f,
                       ai_fill(had_picture && v.enhance_mode == EnhanceMode::X2))) {
        enhance_with(v, EnhanceMode::X2, upscaler, state.services.threads);
    }
    if (toolbar_button(
            flow, tr(lang, "🔍 4x超分", "🔍 4x Upscale"),
            with_runtime(has_2x || has_4x ? "AI 4倍超分 (需 4x 模型或双次 2x)" : "场景智能锐化 (4x)",
                         upscaler.get()),
            12.0f, ai_fill(had_picture && v.enhance_mode == EnhanceMode::X4))) {
        enhance_with(v, EnhanceMode::X4, upscaler, state.services.threads);
    }
    // While a save runs its spinner stands in the button's place; frame_update takes the save's end.
    const std::string_view save_caption = tr(lang, "💾 另存高清", "💾 Save HD");
    if (saving_hd(v)) {
        row_spinner(flow, viewer_spinner_turn(state),
                    ImVec2(standard_button_width(save_caption), kButtonHeight));
    } else if (v.enhanced && v.enhanced_texture.whole() &&
               standard_button(flow, save_caption, "保存高清图片")) {
        save_hd_dialog(state);
    }
    if (v.enhanced) row_label(flow, scene_icon(v.scene), 14.0f, ImGui::GetColorU32(ImGuiCol_Text));
    if (had_picture && v.enhance_mode != EnhanceMode::Off) {
        row_label(flow, v.enhance_mode == EnhanceMode::X2 ? "2x" : "4x", 11.0f, ui::rgb(100, 200, 100));
    }
    if (!upscaler || !upscaler->has_runtime()) {
        row_label(flow, tr(lang, "⚠ 无 ONNX Runtime", "⚠ No ONNX Runtime"), 11.0f, ui::rgb(255, 152, 0));
        ui::hover_text(runtime_text(upscaler.get()));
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
// zoom leave on its line; when they do not fit beside a readable name they are left out here (the
// status row below the image shows both), so nothing is cut off at the window's edge.
void trailing_labels(Flow& flow, const ViewerState& v) {
    std::vector<std::string> sizes;
    if (v.preview) {
        const LoadedImage& p = *base_picture(v);
        if (v.real_size.width == 0 || v.real_size == ImageSize{p.width, p.height}) {
            sizes.push_back(strf("{}x{}", p.width, p.height));
        } else {
            sizes.push_back(strf("原图 {}x{}", v.real_size.width, v.real_size.height));
            sizes.push_back(strf("显示 {}x{}", p.width, p.height));
        }
        sizes.push_back(strf("{}%", zoom_percent(v.zoom)));
    }
    const bool has_name = v.current_path && !v.current_path->filename().empty();
    if (has_name) {
        const std::string name = path_text(v.current_path->filename());
        const float name_width = ui::text_size(name).x;
        const float least = std::min(kMinName, name_width);
        // The name moves to a new line when not even its least width is left on this one.
        if (flow.left() < least) flow.break_line();
        const float left = flow.left();
        if (left - row_width(sizes) < least) sizes.clear();
        const float width = std::max(least, left - row_width(sizes));
        flow.place(std::min(width, name_width));
        ui::elided_label(name, width);
    }
    for (const std::string& size : sizes) {
        flow.separator();
        flow.place(ui::text_size(size).x);
        ui::label(size);
    }
}

}  // namespace

void viewer_toolbar_ui(AppState& state) {
    ViewerState& v = state.viewer;
    const uint8_t lang = v.language;
    Flow flow;
    if (standard_button(flow, tr(lang, "📂 打开", "📂 Open"), tr(lang, "打开文件", "Open file")))
        open_dialog(state);
    flow.separator();
    if (standard_button(flow, tr(lang, "◀ 上一张", "◀ Prev"), tr(lang, "上一张 (←)", "Previous (←)")))
        request_step(v, -1);
    if (standard_button(flow, tr(lang, "▶ 下一张", "▶ Next"), tr(lang, "下一张 (→)", "Next (→)")))
        request_step(v, 1);
    flow.separator();
    // The buttons keep the zoom within the same bounds as the keys and the wheel.
    if (standard_button(flow, tr(lang, "🔍+ 放大", "🔍+ Zoom In"),
                        tr(lang, "放大 (+/滚轮上)", "Zoom In (+/scroll up)"))) {
        v.zoom = zoom_in(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    if (standard_button(flow, tr(lang, "🔍- 缩小", "🔍- Zoom Out"),
                        tr(lang, "缩小 (-/滚轮下)", "Zoom Out (-/scroll down)"))) {
        v.zoom = zoom_out(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    if (standard_button(flow, tr(lang, "⬜ 适应窗口", "⬜ Fit Win"),
                        tr(lang, "适应窗口大小", "Fit window size"))) {
        fit(v, FitMode::FitWindow);
    }
    if (standard_button(flow, tr(lang, "↔ 适应宽度", "↔ Fit Width"), tr(lang, "适应宽度", "Fit width"))) {
        fit(v, FitMode::FitWidth);
    }
    if (standard_button(flow, tr(lang, "1:1 原图", "1:1 Actual"),
                        tr(lang, "原图大小 1:1", "Actual size 1:1"))) {
        v.fit_mode = FitMode::Free;
        v.zoom = 1.0;
    }
    if (standard_button(flow, tr(lang, "🔄 旋转", "🔄 Rotate"), tr(lang, "旋转 90° (R)", "Rotate 90° (R)"))) {
        v.rotation = (v.rotation + 90) % 360;
    }
    flow.separator();
    if (standard_button(flow, tr(lang, "ℹ 信息", "ℹ Info"), tr(lang, "文件信息", "File info")))
        v.show_info = !v.show_info;
    if (standard_button(flow, tr(lang, "⛶ 全屏", "⛶ Fullscreen"),
                        tr(lang, "全屏 (F11)", "Fullscreen (F11)"))) {
        v.fullscreen = !v.fullscreen;
    }
    flow.separator();
    if (toolbar_button(flow, "📷", tr(lang, "截图 (Ctrl+Shift+S)", "Screenshot (Ctrl+Shift+S)"), 15.0f,
                       ui::rgb(40, 40, 45), kCaptureMinWidth)) {
        start_screenshot(state, CaptureEntry::ViewerToolbar);
    }
    if (v.preview) enhancement_controls(flow, state);
    if (v.preview_reduced && v.preview) {
        flow.separator();
        full_resolution_control(flow, v, viewer_spinner_turn(state));
    }
    trailing_labels(flow, v);
}

}  // namespace qpx::app

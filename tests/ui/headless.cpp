// Headless Dear ImGui frames.
#include "headless.h"

#include "platform/system_fonts.h"

namespace qpx::test {

void apply_program_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.FramePadding = ImVec2(12.0f, 6.0f);
}

HeadlessGui::HeadlessGui(bool real_fonts, ImVec2 display) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.UserData = &probe_;
    const auto files = [real_fonts](std::vector<platform::FontFile> f) {
        return real_fonts ? f : std::vector<platform::FontFile>{};
    };
    fonts_ = app::install_fonts(io, files(platform::latin_font_files()), files(platform::cjk_font_files()),
                                files(platform::symbol_font_files()));
    glyphs_ = std::make_unique<app::GlyphSourceAttachment>(*fonts_);
    // A texture id as a renderer gives one, so the toolkit's texture-stack checks run as in the program.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
    apply_program_style();
}

HeadlessGui::~HeadlessGui() {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().UserData = nullptr;
    glyphs_.reset();
    ImGui::DestroyContext(context_);
}

void HeadlessGui::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse_;
    io.MouseDown[0] = mouse_down_;
    probe_.items.clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    if (fonts_->update_atlas(io)) io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
}

bool HeadlessGui::click(std::string_view caption, const std::function<void()>& body) {
    const app::ui::ProbedItem* item = probe_.find(caption);
    if (!item) return false;
    click_at(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f), body);
    return true;
}

void HeadlessGui::click_at(ImVec2 point, const std::function<void()>& body) {
    mouse_ = point;
    frame(body);  // hover
    mouse_down_ = true;
    frame(body);  // press
    mouse_down_ = false;
    frame(body);  // release
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::hover_at(ImVec2 point, const std::function<void()>& body) {
    mouse_ = point;
    frame(body);
    mouse_ = ImVec2(-1, -1);
}

}  // namespace qpx::test

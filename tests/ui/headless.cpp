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
    fonts_ = app::install_fonts(io, real_fonts ? platform::cjk_font_files() : std::vector<platform::FontFile>{},
                                real_fonts ? platform::symbol_font_files() : std::vector<platform::FontFile>{});
    // A texture id as a renderer gives one, so the toolkit's texture-stack checks run as in the program.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
    apply_program_style();
}

HeadlessGui::~HeadlessGui() {
    ImGui::GetIO().UserData = nullptr;
    ImGui::DestroyContext(context_);
}

void HeadlessGui::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse_;
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = mouse_down_ && b == mouse_button_;
    probe_.items.clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
}

bool HeadlessGui::click(std::string_view caption, const std::function<void()>& body, int button) {
    const app::ui::ProbedItem* item = probe_.find(caption);
    if (!item) return false;
    click_at(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f), body, button);
    return true;
}

void HeadlessGui::click_at(ImVec2 point, const std::function<void()>& body, int button) {
    mouse_button_ = button;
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

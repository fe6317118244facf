// Headless Dear ImGui frames.
#include "headless.h"

#include <algorithm>
#include <chrono>

#include "platform/system_fonts.h"
#include "ui/app_shell.h"

namespace qpx::test {

// Drives Dear ImGui with no window or renderer, and reads back what was drawn. The constructor
// sets up a context and fonts; the input methods then store pointer, wheel or key state and call
// frame(), which passes it to the toolkit, runs the body and renders. Each frame refills the
// widget probe, and click() looks captions up there, so a frame must be drawn before a click. The
// two free functions turn the current context's last draw data into rectangles.
std::vector<ScreenRect> drawn_with_texture(ImTextureID texture) {
    std::vector<ScreenRect> rects;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return rects;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != texture || cmd.UserCallback) continue;
            for (unsigned q = 0; q + 6 <= cmd.ElemCount; q += 6) {  // two triangles a quad
                // Inverted bounds, so the first vertex replaces both corners.
                ScreenRect r{ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f)};
                for (unsigned k = 0; k < 6; ++k) {
                    // Index values count from the command's VtxOffset, and its own indices start
                    // at IdxOffset.
                    const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + q + k]].pos;
                    r.min = ImVec2(std::min(r.min.x, p.x), std::min(r.min.y, p.y));
                    r.max = ImVec2(std::max(r.max.x, p.x), std::max(r.max.y, p.y));
                }
                rects.push_back(r);
            }
        }
    }
    return rects;
}

std::vector<ScreenRect> drawn_with_tiles(const std::vector<uintptr_t>& tiles) {
    std::vector<ScreenRect> rects;
    for (const uintptr_t tile : tiles) {
        const std::vector<ScreenRect> own = drawn_with_texture(reinterpret_cast<ImTextureID>(tile));
        for (size_t n = 0; n < own.size(); ++n) {
            // rects grows by one at a time, so n is at most its size. Tiles spanning x 0 to 10 and
            // 10 to 20 merge into one rectangle from 0 to 20.
            if (n == rects.size()) {
                rects.push_back(own[n]);
                continue;
            }
            rects[n].min = ImVec2(std::min(rects[n].min.x, own[n].min.x), std::min(rects[n].min.y, own[n].min.y));
            rects[n].max = ImVec2(std::max(rects[n].max.x, own[n].max.x), std::max(rects[n].max.y, own[n].max.y));
        }
    }
    return rects;
}

HeadlessGui::HeadlessGui(bool real_fonts, ImVec2 display) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name the toolkit neither loads nor saves window positions, so no layout
    // passes between tests.
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.UserData = &probe_;
    // Without real_fonts the system lookups still run, but install_fonts gets empty lists.
    const auto files = [real_fonts](std::vector<platform::FontFile> f) {
        return real_fonts ? f : std::vector<platform::FontFile>{};
    };
    fonts_ = app::install_fonts(io, files(platform::latin_font_files()), files(platform::cjk_font_files()),
                                files(platform::symbol_font_files()));
    glyphs_ = std::make_unique<app::GlyphSourceAttachment>(*fonts_);
    // A texture id as a renderer gives one, so the toolkit's texture-stack checks run as in the program.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
    io.KeyMap[ImGuiKey_LeftArrow] = kLeft;
    io.KeyMap[ImGuiKey_RightArrow] = kRight;
    io.KeyMap[ImGuiKey_UpArrow] = kUp;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    app::apply_program_style();
}

HeadlessGui::~HeadlessGui() {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().UserData = nullptr;
    // The attachment refers to *fonts_, so it goes first; fonts_ itself is destroyed after this
    // body, once the context is gone.
    glyphs_.reset();
    ImGui::DestroyContext(context_);
}

void HeadlessGui::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse_;
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = mouse_down_ && b == mouse_button_;
    // Items found in an earlier frame must not be used after this.
    probe_.items.clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    if (after_render) after_render();
    if (fonts_->update_atlas(io)) io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));
}

bool HeadlessGui::click(std::string_view caption, const std::function<void()>& body, int button) {
    const app::ui::ProbedItem* item = probe_.find(caption);
    if (!item) return false;
    // The centre is worked out before the first of the three frames clears the probe; x from 100
    // to 140 gives 120.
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
    // Takes effect in the next frame: the items just recorded were still drawn with the pointer
    // over the point.
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::hover_at(ImVec2 point, const std::function<void()>& body) {
    mouse_ = point;
    frame(body);
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::press_at(ImVec2 point, const std::function<void()>& body) {
    mouse_button_ = 0;
    mouse_ = point;
    frame(body);  // hover
    mouse_down_ = true;
    frame(body);  // press
}

void HeadlessGui::release(const std::function<void()>& body) {
    mouse_down_ = false;
    frame(body);
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::drag(ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body) {
    mouse_ = from;
    frame(body);  // hover
    mouse_down_ = true;
    frame(body);  // press
    // Four steps from 0 to 100 stop at 25, 50, 75 and 100, so the release happens at the end
    // point. With zero steps it happens at the start.
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        mouse_ = ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
        frame(body);
    }
    mouse_down_ = false;
    frame(body);  // release
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::scroll_at(ImVec2 point, float notches, const std::function<void()>& body) {
    mouse_ = point;
    ImGui::SetCurrentContext(context_);
    // The toolkit clears the wheel when a frame ends, so this scrolls once.
    ImGui::GetIO().MouseWheel = notches;
    frame(body);
    mouse_ = ImVec2(-1, -1);
}

void HeadlessGui::press_key(int index, const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[index] = true;
    frame(body);
    io.KeysDown[index] = false;
    frame(body);
}

bool HeadlessGui::frames_until(const std::function<bool()>& done, const std::function<void()>& body) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Asked before the clock, so a condition met by the last frame counts even when time is up,
    // and one that already holds runs no frame.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        frame(body);
    }
    return true;
}

}  // namespace qpx::test

// Dear ImGui frames without a window or OpenGL: the font atlas is built in memory, input is set by
// hand each frame, and every widget's caption and rectangle is recorded so a test can click it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/widgets.h"

namespace qpx::test {

class HeadlessGui {
public:
    // real_fonts: the system's Chinese and symbol fonts, as the program uses them.
    explicit HeadlessGui(bool real_fonts, ImVec2 display = ImVec2(1200, 800));
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // One frame running body between NewFrame and Render.
    void frame(const std::function<void()>& body);

    // Hovers, presses and releases the widget captioned `caption` in the last frame (three frames),
    // with the mouse button given (0 primary, 1 secondary, 2 middle). Returns false when no such
    // widget was drawn.
    bool click(std::string_view caption, const std::function<void()>& body, int button = 0);
    // The same at a point of the display.
    void click_at(ImVec2 point, const std::function<void()>& body, int button = 0);
    // One frame with the pointer resting at a point (the button up).
    void hover_at(ImVec2 point, const std::function<void()>& body);

    const app::ui::ItemProbe& items() const { return probe_; }
    const app::FontSet& fonts() const { return *fonts_; }

private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<app::FontSet> fonts_;
    app::ui::ItemProbe probe_;
    ImVec2 mouse_{-1, -1};
    bool mouse_down_ = false;
    int mouse_button_ = 0;
};

// The program's style values set at start.
void apply_program_style();

}  // namespace qpx::test

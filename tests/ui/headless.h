// Dear ImGui frames without a window or OpenGL: the font atlas is built in memory, input is set by
// hand each frame, and every widget's caption and rectangle is recorded so a test can click it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/widgets.h"

namespace qpx::test {

class HeadlessGui {
public:
    // real_fonts: the system's Latin, Chinese and symbol fonts, as the program uses them. As in the
    // program, glyphs that drawn texts need are added to the atlas after the frame that met them.
    explicit HeadlessGui(bool real_fonts, ImVec2 display = ImVec2(1200, 800));
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // One frame running body between NewFrame and Render.
    void frame(const std::function<void()>& body);
    // Frames of body until `done` holds, asked before each frame; after two minutes it gives up, so a
    // stuck worker fails the test rather than hanging it. Returns whether `done` held.
    bool frames_until(const std::function<bool()>& done, const std::function<void()>& body);

    // Hovers, presses and releases the widget captioned `caption` in the last frame (three frames),
    // with the mouse button given (0 primary, 1 secondary, 2 middle). Returns false when no such
    // widget was drawn.
    bool click(std::string_view caption, const std::function<void()>& body, int button = 0);
    // The same at a point of the display.
    void click_at(ImVec2 point, const std::function<void()>& body, int button = 0);
    // One frame with the pointer resting at a point (the button up).
    void hover_at(ImVec2 point, const std::function<void()>& body);
    // Hovers a point and presses the primary button there (two frames); it stays down, over further
    // frames, until release() lets it go there (one frame) and the pointer leaves.
    void press_at(ImVec2 point, const std::function<void()>& body);
    void release(const std::function<void()>& body);
    // Presses the primary button at `from`, moves to `to` in `steps` frames and releases there.
    void drag(ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body);
    // One frame with `notches` of the mouse wheel (positive: up) at a point, then the pointer leaves.
    void scroll_at(ImVec2 point, float notches, const std::function<void()>& body);
    // One frame with the key of key-table index `index` going down, one with it up again.
    void press_key(int index, const std::function<void()>& body);

    // Key-table indices of the arrow keys (io.KeyMap), as a backend would set them.
    static constexpr int kLeft = 301, kRight = 302, kUp = 303, kDown = 304;

    const app::ui::ItemProbe& items() const { return probe_; }
    // Runs after every frame's Render, while its draw data is valid.
    std::function<void()> after_render;
    const app::FontSet& fonts() const { return *fonts_; }

private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<app::FontSet> fonts_;
    std::unique_ptr<app::GlyphSourceAttachment> glyphs_;
    app::ui::ItemProbe probe_;
    ImVec2 mouse_{-1, -1};
    bool mouse_down_ = false;
    int mouse_button_ = 0;
};

// The screen rectangles of the quads painted with `texture` in the last rendered frame, in draw order.
struct ScreenRect {
    ImVec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};
std::vector<ScreenRect> drawn_with_texture(ImTextureID texture);
// The same for a picture drawn in tiles: the n-th quads of all tiles together, for each n (the picture,
// then its minimap), when every tile has a part in the area.
std::vector<ScreenRect> drawn_with_tiles(const std::vector<uintptr_t>& tiles);

}  // namespace qpx::test

// Drawing the capture overlay with Xlib and Xft: the frozen picture and its dimmed copy live on the
// server as pixmaps, and every paint composes the overlay's state into a back buffer that is then
// copied to the window in one step (no flicker while dragging).
#pragma once

#include <memory>
#include <string>

#include "platform/overlay_model.h"
#include "qpx/result.h"
#include "x11/connection.h"

namespace qpx::platform {

class OverlayPainter {
public:
    // Uploads picture and its dimmed copy. Errors: a screen format the converters refuse, no memory
    // ("内存分配失败"), or an X error such as BadAlloc ("截图画面创建失败: {}").
    static Result<std::unique_ptr<OverlayPainter>> create(XConnection& connection, const BgraBuffer& picture);
    ~OverlayPainter();
    OverlayPainter(const OverlayPainter&) = delete;
    OverlayPainter& operator=(const OverlayPainter&) = delete;

    // Draws the whole overlay for state onto window (the picture's size).
    void paint(Window window, const SelectionState& state);

private:
    explicit OverlayPainter(XConnection& connection) : c_(connection) {}
    Status upload(const BgraBuffer& picture);
    void fill(const Rect& r, Rgb colour);
    void text(const TextPlace& place, XftFont* font);
    int text_width(const std::string& text, XftFont* font) const;  // its advance; 0 without a font

    XConnection& c_;
    int width_ = 0, height_ = 0;
    PixelLayout layout_;
    Pixmap frozen_ = 0, dimmed_ = 0, back_ = 0;
    GC gc_ = nullptr;
    XftDraw* draw_ = nullptr;
    XftFont* label_font_ = nullptr;    // null when no font opens: the overlay then shows no text
    XftFont* caption_font_ = nullptr;
    XftColor white_{};
    bool white_allocated_ = false;
};

}  // namespace qpx::platform

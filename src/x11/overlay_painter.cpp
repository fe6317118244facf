// The capture overlay's drawing: dimming, frame, size label and toolbar over the frozen picture.
#include "x11/overlay_painter.h"

#include <new>
#include <vector>

#include "qpx/strf.h"

namespace qpx::platform {
namespace {

// Fonts with Chinese glyphs, tried in this order; fontconfig falls back to any font for zh-cn.
constexpr const char* kFontFamilies[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC"};

// The argument list is triples of name, type and value, ended by nullptr. Both families go into
// one pattern, so a single match picks the font. pixels must stay a double: XftTypeDouble reads
// one from the variable arguments.
XftFont* open_at(Display* d, int screen, double pixels) {
    return XftFontOpen(d, screen, XFT_FAMILY, XftTypeString, kFontFamilies[0], XFT_FAMILY, XftTypeString,
                       kFontFamilies[1], FC_LANG, XftTypeString, "zh-cn", XFT_PIXEL_SIZE, XftTypeDouble,
                       pixels, nullptr);
}

// A font whose cell (ascent + descent) is about cell pixels high, as the overlay's layout assumes.
XftFont* open_font(Display* d, int screen, int cell) {
    // A first try at the cell's own size shows how tall the font really is; the size is then
    // corrected in proportion. With cell 20 and a font of height 25, the second size is 20 * 20 /
    // 25 = 16 pixels. If that one does not open, the first font is kept, so the caller gets one
    // open font or null.
    XftFont* font = open_at(d, screen, cell);
    const int height = font ? font->ascent + font->descent : 0;
    if (height <= 0 || height == cell) return font;
    if (XftFont* scaled = open_at(d, screen, double(cell) * cell / height)) {
        XftFontClose(d, font);
        return scaled;
    }
    return font;
}

// Tabulates f once for the 256 channel values, so pack_pixels does a lookup per channel. The
// counter is an int because a uint8_t would wrap before reaching 256.
std::array<uint8_t, 256> curve_of(uint8_t (*f)(uint8_t)) {
    std::array<uint8_t, 256> curve{};
    for (int i = 0; i < 256; ++i) curve[i] = f(static_cast<uint8_t>(i));
    return curve;
}

uint8_t identity(uint8_t c) { return c; }

}  // namespace

// Fills a half-built painter step by step; an early return destroys it, and the destructor frees
// what was made so far. The graphics context must exist before upload, which draws with it.
Result<std::unique_ptr<OverlayPainter>> OverlayPainter::create(XConnection& c, const BgraBuffer& picture) {
    std::unique_ptr<OverlayPainter> p(new OverlayPainter(c));
    Display* d = c.display();
    p->width_ = int(picture.width);
    p->height_ = int(picture.height);
    const unsigned depth = unsigned(DefaultDepth(d, c.screen()));
    p->frozen_ = XCreatePixmap(d, c.root(), picture.width, picture.height, depth);
    p->dimmed_ = XCreatePixmap(d, c.root(), picture.width, picture.height, depth);
    p->back_ = XCreatePixmap(d, c.root(), picture.width, picture.height, depth);
    p->gc_ = XCreateGC(d, c.root(), 0, nullptr);
    if (Status s = p->upload(picture); !s) return s.err();
    // Xlib hands out pixmap ids before the server has answered, so a failed creation or upload
    // shows up here, not at the calls above.
    if (std::optional<XFailure> f = c.sync_error()) return Error{"截图画面创建失败: " + f->text};

    Visual* visual = DefaultVisual(d, c.screen());
    const Colormap colormap = DefaultColormap(d, c.screen());
    // Fonts are freed when closed rather than cached: Xft frees cached ones while the connection
    // closes, which leaves Xrender's record of this connection behind for the next one opened at the
    // same address (its requests then go out with wrong codes).
    if (FcPattern* defaults = FcPatternCreate()) {
        FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, 0);
        XftDefaultSet(d, defaults);  // takes the pattern
    }
    // Bound to the back buffer, so text is composed there with the rest and not drawn straight on
    // the window.
    p->draw_ = XftDrawCreate(d, p->back_, visual, colormap);
    p->label_font_ = open_font(d, c.screen(), kLabelCellHeight);
    p->caption_font_ = open_font(d, c.screen(), kCaptionCellHeight);
    const XRenderColor white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    p->white_allocated_ = XftColorAllocValue(d, visual, colormap, &white, &p->white_) != 0;
    return p;
}

Status OverlayPainter::upload(const BgraBuffer& picture) {
    Display* d = c_.display();
    // With no data and a row length of 0, Xlib works out bytes_per_line itself, padding rows to 32
    // bits: 3 pixels of 24 bits take 9 bytes, padded to 12. The buffer can be sized only after
    // that.
    XImage* image = XCreateImage(d, DefaultVisual(d, c_.screen()), unsigned(DefaultDepth(d, c_.screen())),
                                 ZPixmap, 0, nullptr, picture.width, picture.height, 32, 0);
    if (!image) return Error{"内存分配失败"};
    layout_ = layout_of(*image);
    // pack_pixels does not check the layout itself, so it must pass here first. layout_ is also
    // kept for fill, which packs its colours with it.
    Status status = check_layout(layout_, picture.width);
    std::vector<uint8_t> pixels;
    if (status) {
        try {
            pixels.resize(size_t(image->bytes_per_line) * picture.height);
        } catch (const std::bad_alloc&) {
            status = Error{"内存分配失败"};
        }
    }
    if (status) {
        image->data = reinterpret_cast<char*>(pixels.data());
        pack_pixels(layout_, picture, curve_of(identity), pixels.data());
        XPutImage(d, frozen_, gc_, image, 0, 0, 0, 0, picture.width, picture.height);
        // The same buffer serves both copies: XPutImage has taken the pixels by the time it
        // returns, so they can be overwritten with the dimmed ones.
        pack_pixels(layout_, picture, curve_of(dim_channel), pixels.data());
        XPutImage(d, dimmed_, gc_, image, 0, 0, 0, 0, picture.width, picture.height);
        image->data = nullptr;  // ours, not the image's to free
    }
    XDestroyImage(image);
    return status;
}

// Also runs for a painter that create gave up on, hence the test before each release. The XftDraw
// goes before the back_ pixmap it draws on. The connection is only referenced and must outlive the
// painter.
OverlayPainter::~OverlayPainter() {
    Display* d = c_.display();
    if (white_allocated_) {
        XftColorFree(d, DefaultVisual(d, c_.screen()), DefaultColormap(d, c_.screen()), &white_);
    }
    if (label_font_) XftFontClose(d, label_font_);
    if (caption_font_) XftFontClose(d, caption_font_);
    if (draw_) XftDrawDestroy(draw_);
    if (gc_) XFreeGC(d, gc_);
    for (Pixmap p : {frozen_, dimmed_, back_}) {
        if (p) XFreePixmap(d, p);
    }
}

void OverlayPainter::fill(const Rect& r, Rgb colour) {
    const Rect c = clip_rect(r, width_, height_);
    // An empty clip is recognised by its width; a negative one would become a huge unsigned size
    // in the request.
    if (c.width <= 0) return;
    XSetForeground(c_.display(), gc_, pack_colour(layout_, colour.r, colour.g, colour.b));
    XFillRectangle(c_.display(), back_, gc_, c.x, c.y, unsigned(c.width), unsigned(c.height));
}

int OverlayPainter::text_width(const std::string& text, XftFont* font) const {
    if (!font) return 0;
    XGlyphInfo extents{};
    XftTextExtentsUtf8(c_.display(), font, reinterpret_cast<const FcChar8*>(text.data()), int(text.size()),
                       &extents);
    // The advance, not the inked width, so spaces at the ends count too.
    return extents.xOff;
}

void OverlayPainter::text(const TextPlace& place, XftFont* font) {
    if (!font || !draw_ || !white_allocated_) return;
    // place.y is the top of the text while Xft wants the baseline, so the ascent is added: top 100
    // with ascent 15 draws at 115.
    XftDrawStringUtf8(draw_, &white_, font, place.x, place.y + font->ascent,
                      reinterpret_cast<const FcChar8*>(place.text.data()), int(place.text.size()));
}

void OverlayPainter::paint(Window window, const SelectionState& state) {
    Display* d = c_.display();
    // Source and destination coordinates are the same, which keeps the copied parts aligned with
    // the picture.
    const auto copy = [&](Pixmap from, const Rect& r) {
        const Rect c = clip_rect(r, width_, height_);
        if (c.width > 0)
            XCopyArea(d, from, back_, gc_, c.x, c.y, unsigned(c.width), unsigned(c.height), c.x, c.y);
    };
    if (!selection_shown(state)) {
        copy(frozen_, {0, 0, width_, height_});
    } else {
        // Order matters, as later steps cover earlier ones: dimmed surroundings, the bright
        // selection, then the frame and the size label on top.
        const Rect r = selection_rect(state);
        for (const Rect& band : dim_bands(r, width_, height_)) copy(dimmed_, band);
        copy(frozen_, r);
        for (const Rect& dash : frame_dashes(r)) fill(dash, kFrameColour);
        text(size_label(r, text_width(size_label_text(r), label_font_), width_, height_), label_font_);
    }
    if (state.phase == OverlayPhase::Selected) {
        fill(toolbar_bar(width_, height_), kBarColour);
        fill(toolbar_top_line(width_, height_), kBarLineColour);
        for (const ToolbarButton& b : toolbar_buttons(width_, height_)) {
            const Rect& r = b.box;
            // A black box with the fill inset by one pixel leaves a one-pixel border: a box 60
            // wide gets a fill 58 wide.
            fill(r, {0, 0, 0});
            fill({r.x + 1, r.y + 1, r.width - 2, r.height - 2}, b.fill);
            text(b.caption, caption_font_);
        }
    }
    XCopyArea(d, back_, window, gc_, 0, 0, unsigned(width_), unsigned(height_), 0, 0);
    // Sends the buffered requests now, without waiting for the server to carry them out.
    XFlush(d);
}

}  // namespace qpx::platform

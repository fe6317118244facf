// The Viewer page: display and input.
#include "ui/viewer_page.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/file_io.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/file_dialogs.h"
#include "ui/viewer_empty_view.h"
#include "ui/viewer_error_dialog.h"
#include "ui/viewer_info_panel.h"
#include "ui/viewer_status_bar.h"
#include "ui/viewer_toolbar.h"
#include "ui/widgets.h"

namespace qpx::app {
namespace {

constexpr float kPointsPerWheelNotch = 50.0f;  // the scroll amount of one wheel notch
constexpr float kSliderStrip = 14.0f;
constexpr float kMinimapSide = 150.0f;
constexpr float kMinimapMargin = 8.0f;
constexpr float kMinimapShownAbove = 0.8f;  // of the area, in either dimension
constexpr float kViewStroke = 2.0f;         // the minimap's view rectangle
constexpr char kInfoWindowId[] = "viewer_info";
constexpr char kInfoWindowName[] = "###viewer_info";  // what the title is known by, in either language

ImVec2 to_im(Vec2f v) {
    return ImVec2(v.x, v.y);
}
ImTextureID im_texture(platform::TextureId id) {
    return reinterpret_cast<ImTextureID>(id);
}

// What a picture's texture is made from: its reduced copy when it has one (made by whatever made the
// picture), else its own pixels.
RgbaView source_of(const LoadedImage& image) {
    return image.texture_source ? RgbaView(*image.texture_source)
                                : RgbaView(*image.pixels, image.width, image.height);
}

RgbaView enhanced_source(const ViewerState& v) {
    return v.enhanced_texture_source ? RgbaView(*v.enhanced_texture_source)
                                     : RgbaView(*v.enhanced, v.enhanced_size.width, v.enhanced_size.height);
}

// Makes the next tiles of the planned `texture` from `source`: all of a picture of one tile, else at
// least one and more while the frame's bytes allow. Error: the store's; the tiles made stay in `texture`.
Status make_tiles(PictureTexture& texture, RgbaView source, uint64_t frame_bytes,
                  platform::TextureStore& textures) {
    if (texture.cell == 0) return Error{strf("Texture {}x{} has no pixels", source.width, source.height)};
    uint64_t made = 0;
    while (!texture.whole()) {
        const TextureTile t = texture.tile(texture.tiles.size());
        const uint64_t bytes = uint64_t{t.tx1 - t.tx0} * (t.ty1 - t.ty0) * 4;
        if (made > 0 && made + bytes > frame_bytes) break;
        Result<platform::TextureId> id =
            textures.upload_block(source.pixels, source.width, t.tx0, t.ty0, t.tx1 - t.tx0, t.ty1 - t.ty0);
        if (!id) return id.err();
        texture.tiles.push_back(*id);
        made += bytes;
    }
    return {};
}

// Frees a texture now: nothing of this frame has drawn it yet, and the frames that did have been rendered.
void give_back(PictureTexture& texture, platform::TextureStore& textures) {
    for (platform::TextureId id : texture.tiles) textures.release(id);
    texture = {};
}

// A texture that cannot be made is given back with whatever tiles it had, and its picture handled as
// below: a preview is dropped and the empty view says why; a full image is dropped, the preview stays and
// the button comes back; an enhanced picture is dropped and not made again for this picture.
void texture_failed(ViewerState& v, ShownPicture shown, const std::string& error,
                    platform::TextureStore& textures) {
    switch (shown) {
        case ShownPicture::None:
            return;
        case ShownPicture::Preview:
            give_back(v.preview->texture, textures);
            v.preview.reset();
            v.info_text = strf("显示失败: {}", error);
            return;
        case ShownPicture::FullImage:
            give_back(v.full_image->texture, textures);
            v.full_image.reset();
            v.full_error = error;
            v.preview_reduced = true;
            *v.log << strf("[viewer] 全分辨率加载失败: {}\n", error);
            return;
        case ShownPicture::Enhanced:
            give_back(v.enhanced_texture, textures);
            *v.log << strf("[viewer] 增强图显示失败: {}\n", error);
            drop_enhanced(v);
            v.enhancement.tried = true;
            return;
    }
}

// An enhanced picture of the same size as a covered picture's texture of one tile (a sharpened one) takes
// that texture over, written in place: a driver may free a released texture only after a later frame, so
// a new one beside it would hold both for a while.
void take_over_texture(ViewerState& v, platform::TextureStore& textures) {
    if (!v.enhanced || !v.enhanced_texture.empty() || v.enhanced_texture_source) return;
    const ImageSize size = v.enhanced_size;
    if (plan_texture(size.width, size.height, v.texture_bytes_per_frame, textures.max_texture_size())
            .tile_count() != 1) {
        return;
    }
    for (std::optional<LoadedImage>* covered : {&v.full_image, &v.preview}) {
        PictureTexture* texture = covered->has_value() ? &(*covered)->texture : nullptr;
        if (!texture || !texture->whole() || texture->tile_count() != 1 || texture->width != size.width ||
            texture->height != size.height) {
            continue;
        }
        if (!textures.replace(texture->tiles.front(), *v.enhanced, size.width, size.height)) continue;
        v.enhanced_texture = std::exchange(*texture, {});
        return;
    }
}

// Every texture of the viewer but the enhanced picture's (which is drawn whenever it is whole).
std::vector<PictureTexture*> other_textures(ViewerState& v) {
    std::vector<PictureTexture*> out;
    if (v.full_image) out.push_back(&v.full_image->texture);
    if (v.preview) out.push_back(&v.preview->texture);
    out.push_back(&v.kept_texture);
    return out;
}

// While the viewer switches files, the picture of the file left stays drawn (every other texture of it
// is given back) and the new file's preview, once it has come, has its texture made beside it, a few
// tiles a frame; once that is whole (at once for a picture of one tile, which replaces the picture left
// within its frame without two textures held) the new file takes the page and the textures of the file
// left are released before anything of this frame draws them. An arrival whose texture cannot be made
// takes the page too, and shows why. Run before the toolbar, so that the frame in which the new file
// takes the page draws its rows and its picture together (and starts its enhancement).
void hold_switch_textures(ViewerState& v, platform::TextureStore& textures) {
    PictureTexture* on_screen = nullptr;
    for (PictureTexture* t : {&v.enhanced_texture, v.full_image ? &v.full_image->texture : nullptr,
                              v.preview ? &v.preview->texture : nullptr, &v.kept_texture}) {
        if (!t) continue;
        if (!on_screen && t->whole()) {
            on_screen = t;
        } else {
            give_back(*t, textures);
        }
    }
    if (!v.switching->arrival) {
        if (!on_screen) finish_switch(v);  // nothing left to show: the new file shows it is loading
        return;
    }
    LoadedImage& arrival = v.switching->arrival->image;
    PictureTexture& target = arrival.texture;
    const RgbaView source = source_of(arrival);
    if (target.cell == 0) {
        target =
            plan_texture(source.width, source.height, v.texture_bytes_per_frame, textures.max_texture_size());
    }
    if (!on_screen || target.tile_count() == 1) {
        finish_switch(v);
        release_retired_textures(v, &textures);
        return;
    }
    if (Status made = make_tiles(target, source, v.texture_bytes_per_frame, textures); !made) {
        give_back(target, textures);
        finish_switch(v);
        release_retired_textures(v, &textures);
        v.preview.reset();
        v.info_text = strf("显示失败: {}", made.error());
        return;
    }
    if (!target.whole()) return;
    finish_switch(v);
    release_retired_textures(v, &textures);
}

// The picture shown holds its texture, made a few tiles a frame when it is large. Until that texture is
// whole the texture drawn before it stays (the stand-in: the full image's, the preview's or a dropped
// enhanced picture's), so the screen never goes blank nor waits; every other texture is given back
// (under software rendering a texture costs as much memory as its pixels) and made again when its picture
// shows. A picture of one tile is made within the frame after the others are given back, so no two
// textures are held for it. A picture whose texture cannot be made is dropped, and the one under it shown.
void hold_textures(ViewerState& v, platform::TextureStore* textures) {
    if (!textures || v.switching) return;  // a switch holds its textures itself (hold_switch_textures)
    for (ShownPicture shown = picture_shown(v); shown != ShownPicture::None; shown = picture_shown(v)) {
        if (shown == ShownPicture::Enhanced) take_over_texture(v, *textures);
        PictureTexture& target = shown == ShownPicture::Enhanced    ? v.enhanced_texture
                                 : shown == ShownPicture::FullImage ? v.full_image->texture
                                                                    : v.preview->texture;
        const RgbaView source = shown == ShownPicture::Enhanced    ? enhanced_source(v)
                                : shown == ShownPicture::FullImage ? source_of(*v.full_image)
                                                                   : source_of(*v.preview);
        if (target.cell == 0) {
            target = plan_texture(source.width, source.height, v.texture_bytes_per_frame,
                                  textures->max_texture_size());
        }
        PictureTexture* stand_in = nullptr;
        if (!target.whole() && target.tile_count() > 1) {
            for (PictureTexture* other : other_textures(v)) {
                if (other != &target && other->whole()) {
                    stand_in = other;
                    break;
                }
            }
        }
        for (PictureTexture* other : other_textures(v)) {
            if (other != &target && other != stand_in) give_back(*other, *textures);
        }
        if (Status made = make_tiles(target, source, v.texture_bytes_per_frame, *textures); !made) {
            texture_failed(v, shown, made.error(), *textures);
            continue;
        }
        if (stand_in && target.whole()) give_back(*stand_in, *textures);
        return;
    }
    for (PictureTexture* other : other_textures(v)) give_back(*other, *textures);
}

bool key_pressed(int index) {
    return index >= 0 && index < IM_ARRAYSIZE(ImGuiIO::KeysDown) && ImGui::IsKeyPressed(index, true);
}

bool arrow_pressed(ImGuiKey key) {
    return key_pressed(ImGui::GetKeyIndex(key));
}

// While a text field has the keyboard, keys are text, not commands.
bool typing_in_text_field() {
    const ImGuiID active = ImGui::GetActiveID();
    return ImGui::GetIO().WantTextInput || (active != 0 && ImGui::GetInputTextState(active) != nullptr);
}

// The arrows step through the folder as Previous and Next do: while the error dialog is up, the step
// is kept for its OK.
void step_keys(ViewerState& v) {
    if (arrow_pressed(ImGuiKey_LeftArrow)) request_step(v, -1);
    if (arrow_pressed(ImGuiKey_RightArrow)) request_step(v, 1);
}

void view_keys(ViewerState& v, const platform::ToolkitKeys& keys) {
    if (arrow_pressed(ImGuiKey_DownArrow) || key_pressed(keys.minus) || key_pressed(keys.keypad_subtract)) {
        v.zoom = zoom_out(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    if (arrow_pressed(ImGuiKey_UpArrow) || key_pressed(keys.equal) || key_pressed(keys.keypad_add)) {
        v.zoom = zoom_in(v.zoom);
        v.fit_mode = FitMode::Free;
    }
    if (key_pressed(keys.f) || key_pressed(keys.f11)) v.fullscreen = !v.fullscreen;
    if (key_pressed(keys.r)) v.rotation = (v.rotation + 90) % 360;
    step_keys(v);
}

// The wheel zooms the image wherever the pointer is on the page or the information window, not over
// another window (a list scrolled in the settings window leaves the image alone).
bool wheel_for_viewer(const ImGuiWindow* page_root) {
    const ImGuiWindow* hovered = GImGui->HoveredWindow;
    if (!hovered) return true;
    const ImGuiWindow* root = hovered->RootWindow;
    return root == page_root || root->ID == ImHashStr(kInfoWindowName);
}

// The picture drawn: its texture and its own size, which the layout uses (a reduced texture is drawn at
// the picture's size).
struct Shown {
    const PictureTexture* texture = nullptr;
    uint32_t width = 0, height = 0;
};

// The first picture with its texture whole, of the enhanced picture, the full image, the preview and a
// dropped enhanced picture kept on screen; none while the only texture is still being made.
Shown drawn_picture(const ViewerState& v) {
    if (v.enhanced_texture.whole()) {
        return {&v.enhanced_texture, v.enhanced_size.width, v.enhanced_size.height};
    }
    for (const std::optional<LoadedImage>* image : {&v.full_image, &v.preview}) {
        if (*image && (*image)->texture.whole()) {
            return {&(*image)->texture, (*image)->width, (*image)->height};
        }
    }
    if (v.kept_texture.whole()) return {&v.kept_texture, v.kept_size.width, v.kept_size.height};
    return {};
}

// The point at fraction `f` of the way from `lo` to `hi`, the ends exactly.
float between(float lo, float hi, float f) {
    return f <= 0.0f ? lo : f >= 1.0f ? hi : lo + f * (hi - lo);
}

// The picture drawn as the part of the rectangle [min, max] that lies in `clip`, turned by `rotation`:
// each tile paints its cell there, parts far outside the area left out, with texture coordinates that
// follow the visible part.
void paint_image(ImDrawList* dl, const Shown& img, ImVec2 min, ImVec2 max, ImVec2 clip_min, ImVec2 clip_max,
                 int32_t rotation) {
    const ImVec2 size(max.x - min.x, max.y - min.y);
    if (size.x <= 0.0f || size.y <= 0.0f) return;
    const PictureTexture& texture = *img.texture;
    const auto w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
    for (size_t i = 0; i < texture.tiles.size(); ++i) {
        const TextureTile c = texture.tile(i);
        // The cell's corners as fractions of the displayed (turned) picture: turned back by the rotation.
        const Vec2f p = turned_uv(c.x0 / w, c.y0 / h, 360 - rotation);
        const Vec2f q = turned_uv(c.x1 / w, c.y1 / h, 360 - rotation);
        const ImVec2 a(std::max(between(min.x, max.x, std::min(p.x, q.x)), clip_min.x),
                       std::max(between(min.y, max.y, std::min(p.y, q.y)), clip_min.y));
        const ImVec2 b(std::min(between(min.x, max.x, std::max(p.x, q.x)), clip_max.x),
                       std::min(between(min.y, max.y, std::max(p.y, q.y)), clip_max.y));
        if (a.x >= b.x || a.y >= b.y) continue;
        // A screen point's place in the tile: in the picture, then among the texels the tile holds.
        const auto uv = [&](float x, float y) {
            const Vec2f f = turned_uv((x - min.x) / size.x, (y - min.y) / size.y, rotation);
            if (texture.tile_count() == 1) return to_im(f);
            return ImVec2((f.x * w - static_cast<float>(c.tx0)) / static_cast<float>(c.tx1 - c.tx0),
                          (f.y * h - static_cast<float>(c.ty0)) / static_cast<float>(c.ty1 - c.ty0));
        };
        dl->AddImageQuad(im_texture(texture.tiles[i]), a, ImVec2(b.x, a.y), b, ImVec2(a.x, b.y), uv(a.x, a.y),
                         uv(b.x, a.y), uv(b.x, b.y), uv(a.x, b.y), IM_COL32_WHITE);
    }
}

// A slider without value text in a strip along the area's edge; the pan of that axis follows it.
void scroll_slider(const char* id, bool vertical, ImVec2 pos, ImVec2 size, float max_pan, float& pan) {
    float value = std::clamp(pan + max_pan, 0.0f, 2.0f * max_pan);
    ImGui::SetCursorScreenPos(pos);
    if (vertical) {
        ImGui::VSliderFloat(id, size, &value, 0.0f, 2.0f * max_pan, "");
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(4.0f, std::max(0.0f, (size.y - ImGui::GetFontSize()) * 0.5f)));
        ImGui::SetNextItemWidth(size.x);
        ImGui::SliderFloat(id, &value, 0.0f, 2.0f * max_pan, "");
        ImGui::PopStyleVar();
    }
    pan = value - max_pan;
}

// While an enhancement runs: a box at the area's top-right corner with a turning arc, what runs, and
// its cancel button.
void enhancement_badge(ViewerState& v, ImDrawList* dl, ImVec2 area_min, ImVec2 area_max) {
    if (!enhancing(v)) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string text = strf(tr(v.language, "AI {}x 增强中...", "AI {}x enhancing..."),
                                  v.enhance_mode == EnhanceMode::X2 ? 2 : 4);
    const char* cancel = tr(v.language, "✕ 取消", "✕ Cancel");
    const float line = ImGui::GetFrameHeight();
    const float gap = style.ItemSpacing.x, pad = 6.0f;
    const float width = line + gap + ui::text_size(text).x + gap + ui::button_size(cancel).x;
    const ImVec2 max(area_max.x - kSliderStrip - kMinimapMargin,
                     area_min.y + kMinimapMargin + line + 2 * pad);
    const ImVec2 min(max.x - width - 2 * pad, area_min.y + kMinimapMargin);
    dl->AddRectFilled(min, max, IM_COL32(0, 0, 0, 180), 4.0f);
    ImGui::SetCursorScreenPos(ImVec2(min.x + pad, min.y + pad));
    ui::spinner(line * 0.5f, ui::rgb(0, 200, 255));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ui::label(text);
    ImGui::SameLine();
    if (ui::button(cancel)) cancel_enhancement(v);
}

void minimap(ViewerState& v, ImDrawList* dl, const Shown& img, Vec2f turned, Vec2f d, Vec2f area,
             ImVec2 area_max) {
    const ImVec2 box_max(area_max.x - kMinimapMargin, area_max.y - kMinimapMargin);
    const ImVec2 box_min(box_max.x - kMinimapSide, box_max.y - kMinimapSide);
    dl->AddRectFilled(box_min, box_max, IM_COL32(0, 0, 0, 180), 4.0f);
    const float t = std::min(kMinimapSide / turned.x, kMinimapSide / turned.y) * 0.9f;
    const ImVec2 thumb(turned.x * t, turned.y * t);
    const ImVec2 thumb_min(box_min.x + (kMinimapSide - thumb.x) * 0.5f,
                           box_min.y + (kMinimapSide - thumb.y) * 0.5f);
    const ImVec2 thumb_max(thumb_min.x + thumb.x, thumb_min.y + thumb.y);
    paint_image(dl, img, thumb_min, thumb_max, thumb_min, thumb_max, v.rotation);
    // The area's view on the thumbnail, cut to the box: where the area is larger than the picture the
    // view would reach beyond it. The stroke stays inside the box.
    const ImVec2 r(thumb.x / d.x, thumb.y / d.y);
    const ImVec2 view_min(thumb_min.x + (d.x * 0.5f - v.pan.x - area.x * 0.5f) * r.x,
                          thumb_min.y + (d.y * 0.5f - v.pan.y - area.y * 0.5f) * r.y);
    const ImVec2 view_max(view_min.x + area.x * r.x, view_min.y + area.y * r.y);
    const float inset = kViewStroke * 0.5f;
    const ImVec2 cut_min(std::max(view_min.x, box_min.x + inset), std::max(view_min.y, box_min.y + inset));
    const ImVec2 cut_max(std::min(view_max.x, box_max.x - inset), std::min(view_max.y, box_max.y - inset));
    if (cut_min.x < cut_max.x && cut_min.y < cut_max.y) {
        dl->AddRect(cut_min, cut_max, ui::rgb(0, 200, 255), 0.0f, 0, kViewStroke);
    }
    ImGui::SetCursorScreenPos(box_min);
    ImGui::InvisibleButton("##minimap", ImVec2(kMinimapSide, kMinimapSide));
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        v.pan = centre_on(Vec2f{(p.x - thumb_min.x) / thumb.x, (p.y - thumb_min.y) / thumb.y}, d);
    }
}

// The image area of `avail` points at the cursor: sliders, wheel, dragging, pan limits, the picture,
// the minimap, then the keys (which act on the next frame's drawing) unless `keys_held`. While Save HD
// runs it takes no input: its items are disabled, and the wheel and the keys, read here, are left alone.
void image_area(ViewerState& v, const Shown& img, ImVec2 avail, const platform::Services& services,
                const ImGuiWindow* page_root, bool keys_held) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool saving = saving_hd(v);
    if (saving) ImGui::BeginDisabled();
    const Vec2f area{avail.x, avail.y};
    const Vec2f turned = turned_size(img.width, img.height, v.rotation);
    const float fit = fit_scale(v.fit_mode, area, turned);
    const auto zoom = static_cast<float>(v.zoom);
    Vec2f d{turned.x * fit * zoom, turned.y * fit * zoom};

    ImGui::BeginChild(
        "##image_area", avail, false,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove);
    const ImVec2 r_min = ImGui::GetCursorScreenPos();
    const ImVec2 r_max(r_min.x + avail.x, r_min.y + avail.y);
    const ImVec2 centre(r_min.x + avail.x * 0.5f, r_min.y + avail.y * 0.5f);
    ImGui::InvisibleButton("##area", avail);
    ImGui::SetItemAllowOverlap();  // the sliders and the minimap above it take the pointer first
    const bool dragged = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(2);  // 0: background and picture; 1: sliders and minimap above them
    dl->ChannelsSetCurrent(1);

    Vec2f m = max_pan(d, area);
    if (d.y > area.y && m.y > 0.0f) {
        scroll_slider("##vscroll", true, ImVec2(r_max.x - kSliderStrip, r_min.y),
                      ImVec2(kSliderStrip, avail.y), m.y, v.pan.y);
    }
    if (d.x > area.x && m.x > 0.0f) {
        scroll_slider("##hscroll", false, ImVec2(r_min.x, r_max.y - kSliderStrip),
                      ImVec2(avail.x, kSliderStrip), m.x, v.pan.x);
    }
    const float dy = saving ? 0.0f : io.MouseWheel * kPointsPerWheelNotch;
    if (dy != 0.0f && wheel_for_viewer(page_root)) {
        v.zoom = clamp_zoom(v.zoom * wheel_zoom_factor(dy));
        v.fit_mode = FitMode::Free;
        const Vec2f after{turned.x * static_cast<float>(v.zoom), turned.y * static_cast<float>(v.zoom)};
        if (ImGui::IsMousePosValid()) {
            v.pan =
                zoom_anchor_pan(Vec2f{io.MousePos.x - centre.x, io.MousePos.y - centre.y}, v.pan, d, after);
        }
        d = after;
        m = max_pan(d, area);
    }
    if (dragged) {
        v.pan.x += io.MouseDelta.x;
        v.pan.y += io.MouseDelta.y;
    }
    v.pan = clamp_pan(v.pan, d, area);

    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(r_min, r_max, ui::rgb(20, 20, 20));
    ImVec2 img_min(centre.x + v.pan.x - d.x * 0.5f, centre.y + v.pan.y - d.y * 0.5f);
    // At scale 1 the picture's corner goes on a whole pixel, so each pixel of it covers one of the
    // screen's instead of blending two.
    if (d.x == turned.x && d.y == turned.y) {
        img_min = ImVec2(std::floor(img_min.x + 0.5f), std::floor(img_min.y + 0.5f));
    }
    paint_image(dl, img, img_min, ImVec2(img_min.x + d.x, img_min.y + d.y), r_min, r_max, v.rotation);
    dl->ChannelsSetCurrent(1);
    if (d.x > kMinimapShownAbove * area.x || d.y > kMinimapShownAbove * area.y) {
        minimap(v, dl, img, turned, d, area, r_max);
    }
    enhancement_badge(v, dl, r_min, r_max);
    dl->ChannelsMerge();
    ImGui::EndChild();
    if (saving) ImGui::EndDisabled();
    if (!saving && !keys_held && !typing_in_text_field()) view_keys(v, services.keys);
}

// The file-information window. It opens just below the toolbar's last row, so it covers none of its
// items, and follows that row while the row grows or shrinks (it wraps when an enhancement adds its
// controls, or in English); once the user has moved the window it stays where it was put, also when
// it is shown again.
void info_window(ViewerState& v, ImVec2 area_min) {
    if (!v.show_info || !v.preview) return;
    const ImVec2 below_toolbar(area_min.x + 10.0f, area_min.y + 10.0f);
    // Where the window was last put, kept in its own storage; a window found elsewhere was moved.
    const ImGuiID placed_x = ImHashStr("placed_x"), placed_y = ImHashStr("placed_y");
    const ImGuiWindow* before = ImGui::FindWindowByName(kInfoWindowName);
    const bool follow = !before || (before->Pos.x == before->StateStorage.GetFloat(placed_x, NAN) &&
                                    before->Pos.y == before->StateStorage.GetFloat(placed_y, NAN));
    if (follow) ImGui::SetNextWindowPos(below_toolbar, ImGuiCond_Always);
    if (ui::begin_window(ui::titled(tr(v.language, "文件信息", "File Info"), kInfoWindowId), nullptr,
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoCollapse)) {
        info_panel_ui(v);
    }
    if (follow) {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        storage->SetFloat(placed_x, ImGui::GetWindowPos().x);
        storage->SetFloat(placed_y, ImGui::GetWindowPos().y);
    }
    ImGui::End();
}

// A failed enhancement: its text in the status row and an Error toast; the picture stays as it was.
void report_enhancement_failure(AppState& state) {
    std::optional<std::string> failure = std::exchange(state.viewer.enhancement.failure, std::nullopt);
    if (failure) show_error(state, strf(tr(state.language, "增强失败: {}", "Enhancement failed: {}"), *failure));
}

void viewer_page(AppState& state) {
    ViewerState& v = state.viewer;
    const platform::Services& services = state.services;
    release_retired_textures(v, services.textures);
    // While the program closes nothing new starts: no decode is taken or started, no enhancement.
    if (!state.closing) {
        advance_viewer(v, services.threads, services.textures ? services.textures->max_texture_size() : 0);
        if (services.clock) watch_switch(v, services.clock->now());
        if (v.switching && services.textures) hold_switch_textures(v, *services.textures);
        take_enhancement(v);
        // Every opened picture is enhanced while the switch is on in 4x, and a full image that replaced
        // an enhanced preview in the mode chosen; the run goes on a worker.
        if (v.ai_enabled && v.enhance_mode != EnhanceMode::Off && !v.enhanced && v.preview) {
            auto_enhance(v, state.upscaler, services.threads);
        }
    }

    // While a file dialog is up the page takes no input: its cover takes the pointer, and the keys the
    // page reads itself are left alone.
    const bool keys_held = dialog_up(state);
    // While Save HD runs the toolbar takes no input.
    const bool saving = saving_hd(v);
    if (saving) ImGui::BeginDisabled();
    viewer_toolbar_ui(state);
    if (saving) ImGui::EndDisabled();
    ImGui::Separator();
    error_dialog_ui(v, services.clock ? services.clock->now() : platform::MonotonicTime{});
    hold_textures(v, services.textures);

    const Shown shown = drawn_picture(v);
    if (!shown.texture) {
        if (v.preview && !services.textures) return;  // no texture store: nothing to draw with
        // No picture on screen (the file opening names itself until its first texture is whole, or once it
        // is slow to come). The arrows still step on: while a picture loads (its load is then stopped),
        // after a file that could not be opened, and under the error dialog.
        empty_view_ui(v, viewer_spinner_turn(state));
        if (!saving_hd(v) && !keys_held && !typing_in_text_field()) step_keys(v);
        return;
    }

    // The status row's line is kept free below the image area, so the row shows.
    const float status_height = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    avail.x = std::max(avail.x, 1.0f);
    avail.y = std::max(avail.y - status_height, 1.0f);
    const ImGuiWindow* page_root = ImGui::GetCurrentWindow()->RootWindow;
    const ImVec2 area_min = ImGui::GetCursorScreenPos();
    image_area(v, shown, avail, services, page_root, keys_held);
    info_window(v, area_min);
    viewer_status_bar_ui(v);
}

}  // namespace

void viewer_ui(AppState& state) {
    viewer_page(state);
    // Whatever opened it (the toolbar, a key, the error dialog) and whatever came of it.
    if (std::optional<std::filesystem::path> opened = std::exchange(state.viewer.opened, std::nullopt)) {
        state.status = strf("Opened: {}", path_text(*opened));
    }
    report_enhancement_failure(state);
}

}  // namespace qpx::app

// GPU textures made from RGBA pixels, for pictures the pages draw (the viewer's images).
#pragma once

#include <cstdint>
#include <span>

#include "qpx/result.h"

namespace qpx::platform {

// A texture as the GUI toolkit's renderer names it; 0 is no texture.
using TextureId = uintptr_t;

class TextureStore {
public:
    virtual ~TextureStore() = default;
    // Uploads width x height RGBA pixels (rgba.size() == width x height x 4, rows top to bottom). Error:
    // a side of 0 or above max_texture_size(), a size mismatch, or the driver's refusal.
    virtual Result<TextureId> upload(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) = 0;
    // Uploads the width x height block at (x, y) of a picture `stride` pixels wide (`rgba`: its rows, top
    // to bottom): one tile of a picture too large to upload in one frame. Error: as upload's, or a block
    // outside the picture.
    virtual Result<TextureId> upload_block(std::span<const uint8_t> rgba, uint32_t stride, uint32_t x,
                                           uint32_t y, uint32_t width, uint32_t height) = 0;
    // Writes new pixels of the texture's own size into it, in place: a texture that changes its picture
    // needs no second one beside it. Error: a size other than the texture's, or the driver's refusal.
    virtual Status replace(TextureId id, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) = 0;
    // Frees a texture. Callers release a texture only after the last frame that drew it was rendered.
    virtual void release(TextureId id) = 0;
    // The largest side a texture may have.
    virtual uint32_t max_texture_size() const = 0;
};

}  // namespace qpx::platform

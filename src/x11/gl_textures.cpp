// RGBA textures through OpenGL 1.1 calls (linear filtering, clamped edges).
#include "x11/gl_textures.h"

#include <GL/gl.h>

#include <limits>

#include "qpx/strf.h"

namespace qpx::platform {
namespace {

// Each texture is one GL name handed out as a TextureId. Whole pictures and blocks of a larger
// picture take the same upload path, which checks sizes before any GL call; replace rewrites the
// pixels of an existing texture of the same size, and release deletes it. The store keeps no list
// of its textures and its destructor deletes none, so each id must be released by its holder.
// Calls leave GL_TEXTURE_2D bound to the texture they touched.
class GlTextures final : public TextureStore {
public:
    GlTextures() {
        // Stays 0 if the query writes nothing, which selects the fallback below.
        GLint max_size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        max_size_ =
            max_size > 0 ? static_cast<uint32_t>(max_size) : 2048;  // 2048: the minimum GL 3 guarantees
    }

    Result<TextureId> upload(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) override {
        // Widened to 64 bits because a 32-bit product can wrap: 32768 x 32768 x 4 is 2^32, which
        // would become 0.
        if (rgba.size() != uint64_t{width} * height * 4) {
            return Error{strf("Texture {}x{} needs {} bytes, got {}", width, height,
                              uint64_t{width} * height * 4, rgba.size())};
        }
        return upload_block(rgba, width, 0, 0, width, height);
    }

    Result<TextureId> upload_block(std::span<const uint8_t> rgba, uint32_t stride, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0 || width > max_size_ || height > max_size_) {
            return Error{strf("Texture {}x{} outside 1..{} a side", width, height, max_size_)};
        }
        // Whole rows only; a partial last row does not count. A stride of 0 gives 0 rows, so the
        // check below refuses it without a division by zero.
        const uint64_t rows = stride == 0 ? 0 : rgba.size() / (uint64_t{stride} * 4);
        // The sums are 64-bit, so a large x or y cannot wrap past the limits. With stride 100 and
        // 6000 bytes there are 15 rows: a block 10 high fits at y = 5 but not at y = 6.
        if (uint64_t{x} + width > stride || uint64_t{y} + height > rows ||
            stride > uint32_t{std::numeric_limits<GLint>::max()}) {
            return Error{strf("Texture block {}x{} at ({}, {}) outside a picture {} wide of {} bytes", width,
                              height, x, y, stride, rgba.size())};
        }
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return Error{"glGenTextures gave no texture"};
        glBindTexture(GL_TEXTURE_2D, id);
        // The default minifying filter needs mipmaps; with only level 0 supplied, the texture
        // would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride));
        // The row length makes GL step a full picture row between block rows. At stride 100, a
        // block at (30, 5) starts at byte (5 * 100 + 30) * 4 = 2120.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, rgba.data() + (uint64_t{y} * stride + x) * 4);
        // Unpack state belongs to the context, so a leftover stride would skew later uploads that
        // expect packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            glDeleteTextures(1, &id);
            return Error{strf("glTexImage2D failed for {}x{} (GL error 0x{:X})", width, height, error)};
        }
        return TextureId{id};
    }

    Status replace(TextureId id, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) override {
        const GLuint name = static_cast<GLuint>(id);
        glBindTexture(GL_TEXTURE_2D, name);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        // The size comes from GL itself, since none is stored per texture.
        if (name == 0 || w != static_cast<GLint>(width) || h != static_cast<GLint>(height) ||
            rgba.size() != uint64_t{width} * height * 4) {
            return Error{strf("Texture {}x{} cannot take a {}x{} picture", w, h, width, height)};
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, rgba.data());
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            return Error{strf("glTexSubImage2D failed for {}x{} (GL error 0x{:X})", width, height, error)};
        }
        return {};
    }

    void release(TextureId id) override {
        const GLuint name = static_cast<GLuint>(id);
        if (name != 0) glDeleteTextures(1, &name);
    }

    uint32_t max_texture_size() const override { return max_size_; }

private:
    uint32_t max_size_ = 0;
};

}  // namespace

// The constructor queries GL, so the context must already be current here.
std::unique_ptr<TextureStore> make_gl_textures() {
    return std::make_unique<GlTextures>();
}

}  // namespace qpx::platform

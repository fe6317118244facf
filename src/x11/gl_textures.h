// Textures on the OpenGL context of the main window.
#pragma once

#include <memory>

#include "platform/textures.h"

namespace qpx::platform {

// Uses the OpenGL context current on the calling thread; call it on the thread that renders.
std::unique_ptr<TextureStore> make_gl_textures();

}  // namespace qpx::platform

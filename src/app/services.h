// The platform services the application uses, handed in at start so tests can replace each one.
#pragma once

#include <imgui.h>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/keyboard.h"
#include "platform/threads.h"

namespace qpx::app {

// Non-owning: the objects belong to whoever runs the window (or the test) and outlive AppState.
struct Services {
    platform::FileDialogs* dialogs = nullptr;
    platform::KeyboardState* keyboard = nullptr;
    platform::MonotonicClock* clock = nullptr;
    platform::ThreadSpawner* threads = nullptr;
    // A draw-list callback that switches the renderer to premultiplied-alpha blending until the next
    // ImDrawCallback_ResetRenderState; null when there is no renderer (headless frames).
    ImDrawCallback premultiplied_blend = nullptr;
};

}  // namespace qpx::app

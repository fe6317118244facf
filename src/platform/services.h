// The platform services the application uses, handed to it by whoever runs the window (the X11 runner,
// or a test with fakes), so every one of them can be replaced.
#pragma once

#include "platform/capture_gate.h"
#include "platform/capture_overlay.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/keyboard.h"
#include "platform/launcher.h"
#include "platform/screen_grab.h"
#include "platform/shared_library.h"
#include "platform/textures.h"
#include "platform/threads.h"

// The GUI toolkit's draw-list types, named here only so that a renderer callback can be passed through.
struct ImDrawList;
struct ImDrawCmd;

namespace qpx::platform {

// A callback the toolkit's renderer runs inside a draw list (the toolkit's ImDrawCallback).
using DrawCallback = void (*)(const ImDrawList*, const ImDrawCmd*);

// Non-owning: the objects belong to whoever runs the window (or the test) and outlive the application.
// A null member means the facility is absent (headless frames have no renderer).
struct Services {
    FileDialogs* dialogs = nullptr;
    KeyboardState* keyboard = nullptr;
    MonotonicClock* clock = nullptr;
    ThreadSpawner* threads = nullptr;
    TextureStore* textures = nullptr;
    LibraryLoader* libraries = nullptr;
    Launcher* launcher = nullptr;
    // Switches the renderer to premultiplied-alpha blending until the toolkit resets its render state.
    DrawCallback premultiplied_blend = nullptr;
    // Where the toolkit's backend puts the keys it has no name for.
    ToolkitKeys keys;
    // Region capture: the screen grab, the overlay, the clipboard owner (which keeps serving a copied
    // region after the capture that copied it has ended) and the gate that lets one capture run at a time.
    ScreenGrabber* screen_grabber = nullptr;
    CaptureOverlay* capture_overlay = nullptr;
    Clipboard* clipboard = nullptr;
    CaptureGate* capture_gate = nullptr;
};

}  // namespace qpx::platform

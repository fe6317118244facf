// The main window: opens it, runs the GUI toolkit's frames on the calling thread until it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/services.h"
#include "qpx/result.h"

namespace qpx::platform {

struct WindowOptions {
    std::string title;
    std::string app_name;
    int width = 0;  // inner size at opening
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

struct FrameEvents {
    std::vector<std::string> dropped_paths;  // files dropped on the window since the last frame
};

// The application the runner drives: one update per frame, between the toolkit's NewFrame and Render.
//
// The runner draws frames at up to 60 per second while anything changes: after input (and a few frames
// more, so the toolkit's layout settles), while the last frame drew something different from the one
// before (not after the close: an animation on the page would keep every frame different), and while
// needs_redraw() says so. Otherwise it draws nothing and waits for input, calling idle_poll() about
// every 16 ms; input wakes it at once.
class GuiApp {
public:
    virtual ~GuiApp() = default;
    virtual void update(const FrameEvents& events) = 0;
    // Asked after each frame: true while something changes without input (a fading toast, a running
    // worker, a held widget), so the next frame follows at the full rate. The default draws continuously.
    virtual bool needs_redraw() { return true; }
    // Called about every 16 ms while no frame is drawn, outside any frame: polls what must be watched
    // without input (the global hotkey, files on disk). True when a frame should be drawn.
    virtual bool idle_poll() { return false; }
    // After Render, before the next NewFrame (the only time the font atlas may change). True when the
    // atlas changed: the runner uploads the font texture again and draws another frame.
    virtual bool between_frames() { return false; }
    // The user closed the window (the window manager's close). Called once, at the first close: the
    // application stops what need not finish and shows what it still finishes. From then on the
    // window takes no input (the toolkit is given no pointer, button, wheel, key or text, no drops
    // are passed on, and later closes are ignored) and frames are drawn as before, but only when
    // needs_redraw(), idle_poll() or input asks, until may_end().
    virtual void close_requested() {}
    // After the close, asked on every turn of the loop (after each frame, and about every 16 ms while
    // idle): true once nothing the program must finish is left, and the runner ends. The default ends
    // at the close.
    virtual bool may_end() { return true; }
};

// Called once, before the first frame, with the toolkit context current: installs fonts and style
// and returns the application. The services live as long as the window.
using AppCreator = std::function<std::unique_ptr<GuiApp>(ImGuiIO& io, const Services& services)>;

// Opens the window, runs frames (capped at 60 per second) until the user has closed it and the
// application may end (GuiApp::close_requested, may_end), then drops the application and closes the
// window. A write past the file-size limit fails instead of ending the process (SIGXFSZ is ignored
// from the start, for the whole process). The window is shown once the application exists and is
// drawn at once. With QPX_REPORT_FRAMES=1 in the environment the window carries the number of frames
// drawn so far in its property _QPX_FRAME_COUNT (32-bit CARDINAL), updated after each frame has been
// shown, and the number of idle polls in _QPX_IDLE_POLLS: tests wait on them. When the clipboard is
// still making a copied region's formats once the window has closed (an encode cannot be stopped), the
// process ends there with status 0 (std::_Exit, after flushing the standard streams) rather than wait
// for it. Error: the description of what could not be set up (no display, a root window property that
// the window system library cannot cope with, no OpenGL context).
Status run_main_window(const WindowOptions& options, const AppCreator& create);

}  // namespace qpx::platform

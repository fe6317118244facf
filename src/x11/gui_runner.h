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
class GuiApp {
public:
    virtual ~GuiApp() = default;
    virtual void update(const FrameEvents& events) = 0;
};

// Called once, before the first frame, with the toolkit context current: installs fonts and style
// and returns the application. The services live as long as the window.
using AppCreator = std::function<std::unique_ptr<GuiApp>(ImGuiIO& io, const Services& services)>;

// Opens the window, runs frames (capped at 60 per second) until the user closes it, then drops the
// application and closes the window. Error: the description of what could not be set up (no display,
// no OpenGL context).
Status run_main_window(const WindowOptions& options, const AppCreator& create);

}  // namespace qpx::platform

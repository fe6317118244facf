// The main window on GLFW with OpenGL, driving Dear ImGui through its GLFW and OpenGL3 backends.
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <thread>

#include "x11/dl_library.h"
#include "x11/gl_textures.h"
#include "x11/gui_runner.h"
#include "x11/x11_capture.h"
#include "x11/x11_keyboard.h"
#include "x11/xdg_launcher.h"
#include "x11/zenity_dialogs.h"

namespace qpx::platform {
namespace {

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown GLFW error";
}

struct DropQueue {
    std::vector<std::string> paths;
};

void on_drop(GLFWwindow* window, int count, const char** paths) {
    auto* queue = static_cast<DropQueue*>(glfwGetWindowUserPointer(window));
    for (int i = 0; i < count; ++i) {
        if (paths[i]) queue->paths.emplace_back(paths[i]);
    }
}

// Premultiplied-alpha blending for the draw commands that follow (until the backend resets state).
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

// The GLFW backend indexes the toolkit's key table by GLFW key codes.
ToolkitKeys glfw_toolkit_keys() {
    return ToolkitKeys{.f = GLFW_KEY_F,
                       .r = GLFW_KEY_R,
                       .f11 = GLFW_KEY_F11,
                       .minus = GLFW_KEY_MINUS,
                       .equal = GLFW_KEY_EQUAL,
                       .keypad_add = GLFW_KEY_KP_ADD,
                       .keypad_subtract = GLFW_KEY_KP_SUBTRACT};
}

// 60 frames per second, whatever the driver does with vsync (Xvfb ignores it).
constexpr std::chrono::nanoseconds kFramePeriod{1'000'000'000 / 60};

}  // namespace

Status run_main_window(const WindowOptions& options, const AppCreator& create) {
    if (!glfwInit()) return Error{glfw_error_text()};
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "qpx");
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        Error error{glfw_error_text()};
        glfwTerminate();
        return error;
    }
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    DropQueue drops;
    glfwSetWindowUserPointer(window, &drops);
    glfwSetDropCallback(window, on_drop);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    {
        std::unique_ptr<FileDialogs> dialogs = make_zenity_dialogs();
        std::unique_ptr<KeyboardState> keyboard = make_x11_keyboard();
        std::unique_ptr<TextureStore> textures = make_gl_textures();
        std::unique_ptr<LibraryLoader> libraries = make_dl_loader();
        std::unique_ptr<Launcher> launcher = make_xdg_launcher();
        SteadyClock clock;
        StdThreadSpawner threads;
        // Created before the application and dropped after it: the clipboard owner outlives every capture.
        std::unique_ptr<ScreenGrabber> screen_grabber = make_x11_screen_grabber();
        std::unique_ptr<CaptureOverlay> capture_overlay = make_x11_capture_overlay();
        std::unique_ptr<Clipboard> clipboard = make_x11_clipboard();
        CaptureGate capture_gate;
        const Services services{.dialogs = dialogs.get(),
                                .keyboard = keyboard.get(),
                                .clock = &clock,
                                .threads = &threads,
                                .textures = textures.get(),
                                .libraries = libraries.get(),
                                .launcher = launcher.get(),
                                .premultiplied_blend = &premultiplied_blend,
                                .keys = glfw_toolkit_keys(),
                                .screen_grabber = screen_grabber.get(),
                                .capture_overlay = capture_overlay.get(),
                                .clipboard = clipboard.get(),
                                .capture_gate = &capture_gate};
        std::unique_ptr<GuiApp> app = create(io, services);

        auto next_frame = std::chrono::steady_clock::now();
        while (!glfwWindowShouldClose(window)) {
            glfwPollEvents();
            FrameEvents events;
            events.dropped_paths.swap(drops.paths);

            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            app->update(events);
            ImGui::Render();

            int fb_width = 0, fb_height = 0;
            glfwGetFramebufferSize(window, &fb_width, &fb_height);
            glViewport(0, 0, fb_width, fb_height);
            glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);

            next_frame += kFramePeriod;
            const auto now = std::chrono::steady_clock::now();
            if (next_frame < now - 4 * kFramePeriod) next_frame = now;  // after a modal dialog: no catch-up burst
            std::this_thread::sleep_until(next_frame);
        }
        // The application (and with it every worker thread) goes while the window still exists.
        app.reset();
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace qpx::platform

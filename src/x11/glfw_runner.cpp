// The main window on GLFW with OpenGL, driving Dear ImGui through its GLFW and OpenGL3 backends.
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <thread>

#include "common/file_io.h"
#include "x11/dl_library.h"
#include "x11/frame_report.h"
#include "x11/gl_textures.h"
#include "x11/gui_runner.h"
#include "x11/key_queue.h"
#include "x11/key_resync.h"
#include "x11/wm_check.h"
#include "x11/x11_capture.h"
#include "x11/x11_keyboard.h"
#include "x11/xdg_launcher.h"
#include "x11/zenity_dialogs.h"

namespace qpx::platform {
namespace {

using Clock = std::chrono::steady_clock;

// 60 frames per second, whatever the driver does with vsync (Xvfb ignores it).
constexpr std::chrono::nanoseconds kFramePeriod{1'000'000'000 / 60};
// While idle: how often idle_poll runs (a short key tap lasts longer than this).
constexpr std::chrono::milliseconds kIdlePollPeriod{16};
// Frames drawn after any input: the toolkit needs a frame or two to settle a change (a window's size
// on its first frame, hover state after a release).
constexpr int kSettleFrames = 3;

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown GLFW error";
}

// What the window's callbacks collect between frames.
struct WindowEvents {
    std::vector<std::string> dropped_paths;
    KeyQueue keys;       // the keys and characters, for the toolkit a frame at a time
    bool input = false;  // anything that can change what the window shows
};

WindowEvents& events_of(GLFWwindow* window) { return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window)); }

void on_drop(GLFWwindow* window, int count, const char** paths) {
    WindowEvents& events = events_of(window);
    for (int i = 0; i < count; ++i) {
        if (paths[i]) events.dropped_paths.emplace_back(paths[i]);
    }
    events.input = true;
}

// The toolkit's backend installs its own input callbacks after these and calls them first. The keys,
// the characters and the focus are queued (queue_key_callbacks), which wakes the loop too.
void install_wake_callbacks(GLFWwindow* window) {
    const auto wake = [](GLFWwindow* w) { events_of(w).input = true; };
    glfwSetDropCallback(window, on_drop);
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { events_of(w).input = true; });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { events_of(w).input = true; });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { events_of(w).input = true; });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { events_of(w).input = true; });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { events_of(w).input = true; });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { events_of(w).input = true; });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { events_of(w).input = true; });
    glfwSetWindowRefreshCallback(window, wake);
}

// Takes the keys, the characters and the focus changes from the toolkit's backend, which would write
// each key's state at once: they wait in the window's key queue, and feed_keys hands them on before each
// frame.
void queue_key_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        WindowEvents& events = events_of(w);
        KeyEvent e;
        e.kind = KeyEvent::Kind::Key;
        e.action = action == GLFW_PRESS     ? KeyEvent::Action::Press
                   : action == GLFW_RELEASE ? KeyEvent::Action::Release
                                            : KeyEvent::Action::Repeat;
        e.key = key;
        e.scancode = scancode;
        e.mods = mods;
        events.keys.push(e);
        events.input = true;
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
        WindowEvents& events = events_of(w);
        KeyEvent e;
        e.kind = KeyEvent::Kind::Char;
        e.codepoint = codepoint;
        events.keys.push(e);
        events.input = true;
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        WindowEvents& events = events_of(w);
        KeyEvent e;
        e.kind = KeyEvent::Kind::Focus;
        e.focused = focused != 0;
        events.keys.push(e);
        events.input = true;
    });
}

// Hands the toolkit this frame's share of the queued keys, characters and focus changes, through the
// backend's own handlers, so that its key table and modifiers are set as the backend sets them.
void feed_keys(GLFWwindow* window, KeyQueue& keys) {
    for (const KeyEvent& e : keys.next_frame()) {
        if (e.kind == KeyEvent::Kind::Char) {
            ImGui_ImplGlfw_CharCallback(window, e.codepoint);
            continue;
        }
        if (e.kind == KeyEvent::Kind::Focus) {
            ImGui_ImplGlfw_WindowFocusCallback(window, e.focused ? GLFW_TRUE : GLFW_FALSE);
            continue;
        }
        const int action = e.action == KeyEvent::Action::Press     ? GLFW_PRESS
                           : e.action == KeyEvent::Action::Release ? GLFW_RELEASE
                                                                   : GLFW_REPEAT;
        ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, action, e.mods);
    }
}

// The capture overlay, telling the window's loop each time a run has ended (however it ended): the
// overlay's keyboard grab took the releases of keys pressed in the window, which the loop then gives
// back. The run may be on a worker thread; the loop does the resync on its own.
class KeyResyncOverlay final : public CaptureOverlay {
public:
    KeyResyncOverlay(std::unique_ptr<CaptureOverlay> overlay, std::atomic<bool>& ended)
        : overlay_(std::move(overlay)), ended_(ended) {}

    Result<OverlayOutcome> run(const BgraBuffer& picture, const std::atomic<bool>& stop) override {
        Result<OverlayOutcome> outcome = overlay_->run(picture, stop);
        ended_.store(true);
        glfwPostEmptyEvent();  // wakes an idle loop at once; callable from any thread
        return outcome;
    }

private:
    std::unique_ptr<CaptureOverlay> overlay_;
    std::atomic<bool>& ended_;
};

// A fingerprint of what a frame draws: equal fingerprints, equal pictures.
size_t draw_data_hash(const ImDrawData* data) {
    size_t h = 0;
    const auto mix = [&h](std::string_view bytes) {
        h ^= std::hash<std::string_view>{}(bytes) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    const auto bytes_of = [](const auto& vec) {
        return std::string_view(reinterpret_cast<const char*>(vec.Data), sizeof(vec.Data[0]) * size_t(vec.Size));
    };
    if (!data) return h;
    mix(std::string_view(reinterpret_cast<const char*>(&data->DisplaySize), sizeof data->DisplaySize));
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(bytes_of(list->VtxBuffer));
        mix(bytes_of(list->IdxBuffer));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const uintptr_t fields[] = {reinterpret_cast<uintptr_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset,
                                        cmd.ElemCount, reinterpret_cast<uintptr_t>(cmd.UserCallback)};
            mix(std::string_view(reinterpret_cast<const char*>(fields), sizeof fields));
            mix(std::string_view(reinterpret_cast<const char*>(&cmd.ClipRect), sizeof cmd.ClipRect));
        }
    }
    return h;
}

// Once the window is closing it takes no input: after the backend has written this frame's input, the
// toolkit is left with the pointer gone and no button, wheel, key, modifier or text.
void withhold_input(ImGuiIO& io) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    io.MouseWheel = io.MouseWheelH = 0.0f;
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    io.InputQueueCharacters.resize(0);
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

}  // namespace

Status run_main_window(const WindowOptions& options, const AppCreator& create) {
    app::ignore_file_size_signal();
    // GLFW 3.3 aborts inside glfwInit on a window-manager property that names a vanished window.
    Result<WmCheck> wm = check_wm_property();
    if (!wm) return wm.err();
    if (*wm == WmCheck::RemovedStale) {
        std::fprintf(stderr, "[x11] removed the root window's stale _NET_SUPPORTING_WM_CHECK (its window manager is gone)\n");
    }

    if (!glfwInit()) return Error{glfw_error_text()};
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "qpx");
    // Shown once the application exists, so it is drawn as soon as it appears.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        Error error{glfw_error_text()};
        glfwTerminate();
        return error;
    }
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    WindowEvents window_events;
    glfwSetWindowUserPointer(window, &window_events);
    install_wake_callbacks(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    queue_key_callbacks(window);
    ImGui_ImplOpenGL3_Init("#version 130");

    bool clipboard_still_making = false;  // at the end: a copy's stream or PNG was still being made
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
        std::atomic<bool> overlay_ended{false};
        std::unique_ptr<CaptureOverlay> capture_overlay =
            std::make_unique<KeyResyncOverlay>(make_x11_capture_overlay(), overlay_ended);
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
        FrameReport report(window);
        // Set at the first close of the window; the loop then ends once the application may end.
        bool closing = false;
        // One frame: the application's update, then the picture (shown when `show`).
        const auto draw_frame = [&](FrameEvents events, bool show) {
            feed_keys(window, window_events.keys);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            if (closing) withhold_input(io);
            ImGui::NewFrame();
            app->update(events);
            ImGui::Render();
            int fb_width = 0, fb_height = 0;
            glfwGetFramebufferSize(window, &fb_width, &fb_height);
            glViewport(0, 0, fb_width, fb_height);
            glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (!show) {
                glFinish();
                return;
            }
            glfwSwapBuffers(window);
            report.frame_shown();
        };
        // A first frame while the window is still hidden: the renderer's shaders, the font texture and
        // the toolkit's first layout are ready before it appears, so it is drawn as soon as it does.
        draw_frame({}, false);
        if (app->between_frames()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        glfwShowWindow(window);

        int frames_due = kSettleFrames;
        size_t last_hash = 0;
        Clock::time_point next_frame = Clock::now();
        Clock::time_point next_poll = Clock::now();
        while (true) {
            if (frames_due == 0) {
                // Idle: sleep until input arrives or the next poll is due.
                const auto wait = std::max(Clock::duration::zero(), next_poll - Clock::now());
                glfwWaitEventsTimeout(std::chrono::duration<double>(wait).count());
                if (Clock::now() >= next_poll) {
                    next_poll = Clock::now() + kIdlePollPeriod;
                    if (app->idle_poll()) frames_due = 1;
                    report.idle_polled();
                }
            } else {
                std::this_thread::sleep_until(next_frame);
                glfwPollEvents();
            }
            // Before the next frame, so the toolkit sees the keys as they are; the releases wake it.
            if (overlay_ended.exchange(false) && release_keys_up_on_the_server(window) > 0) glfwPollEvents();
            // A close is the application's to take: the first one is handed on, later ones change nothing.
            if (glfwWindowShouldClose(window)) {
                glfwSetWindowShouldClose(window, GLFW_FALSE);
                if (!closing) {
                    closing = true;
                    app->close_requested();
                    frames_due = std::max(frames_due, 1);
                }
            }
            if (closing && app->may_end()) break;
            if (closing) {
                window_events.dropped_paths.clear();
                window_events.keys.clear();
            }
            // Keys still queued (a tap's release waits a frame) are handed on in the next frames.
            if (!window_events.keys.empty()) frames_due = std::max(frames_due, 1);
            if (window_events.input) {
                window_events.input = false;
                frames_due = std::max(frames_due, kSettleFrames);
            }
            if (frames_due == 0) continue;
            --frames_due;
            // After a pause (idle, or a modal dialog) the next frame is one period from now: no catch-up burst.
            const Clock::time_point start = Clock::now();
            next_frame = start - next_frame > 4 * kFramePeriod ? start + kFramePeriod : next_frame + kFramePeriod;

            FrameEvents events;
            events.dropped_paths.swap(window_events.dropped_paths);
            draw_frame(std::move(events), true);

            // One more frame while the picture still changes or the application asks for it. While
            // closing only the application asks: a spinner left on the page changes every frame.
            const size_t hash = draw_data_hash(ImGui::GetDrawData());
            if ((hash != last_hash && !closing) || app->needs_redraw()) frames_due = std::max(frames_due, 1);
            last_hash = hash;
            if (app->between_frames()) {
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
                frames_due = std::max(frames_due, 1);
            }
            next_poll = Clock::now() + kIdlePollPeriod;
        }
        // The application (and with it every worker thread) goes while the window still exists.
        app.reset();
        clipboard_still_making = clipboard->making();
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    if (clipboard_still_making) {
        // A copied region's stream still being encoded cannot be stopped and is not waited for: the
        // process ends here rather than tear its static objects down beside a thread that encodes.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return {};
}

}  // namespace qpx::platform

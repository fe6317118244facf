// The window runner under a virtual X server, with applications of the test's own: the font set's
// Latin text from the vector font at 13, 16 and 20 points (kept as a picture), frames only while
// something changes, the idle poll, input waking the window, a texture written again in place, the
// keys held in the window given back after a capture overlay's grab, key taps shorter than a frame;
// and the program's own application closed during a Save HD.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "app/fakes.h"
#include "app/latch.h"
#include "common/file_io.h"
#include "image_files/image_decoders.h"
#include "platform/system_fonts.h"
#include "qpx/strf.h"
#include "ui/app_shell.h"
#include "ui/fonts.h"
#include "ui/widgets.h"
#include "x11/gui_runner.h"
#include "x11_harness.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

constexpr int kDeadlineMs = 60000;
constexpr float kSampleSizes[] = {13.0f, 16.0f, 20.0f};
constexpr float kLineTop = 20.0f, kLineStep = 40.0f;

// Draws one line of Latin text at each sample size, and nothing that moves.
class SampleApp final : public platform::GuiApp {
public:
    explicit SampleApp(ImGuiIO& io)
        : io_(io),
          fonts_(app::install_fonts(io, platform::latin_font_files(), platform::cjk_font_files(),
                                    platform::symbol_font_files())),
          glyphs_(*fonts_) {}

    void update(const platform::FrameEvents&) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("sample", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        for (size_t i = 0; i < std::size(kSampleSizes); ++i) {
            ImGui::SetCursorScreenPos(ImVec2(10.0f, kLineTop + kLineStep * static_cast<float>(i)));
            app::ui::label_sized(strf("{} points: The quick brown fox jumps over the lazy dog, 0123456789 (QPX).",
                                      kSampleSizes[i]),
                                 kSampleSizes[i], IM_COL32(255, 255, 255, 255));
        }
        ImGui::End();
    }
    bool needs_redraw() override { return false; }
    bool idle_poll() override {
        ++polls;
        return wake.exchange(false);
    }
    bool between_frames() override { return fonts_->update_atlas(io_); }

    std::atomic<int> polls{0};
    std::atomic<bool> wake{false};
    std::string latin_path() const { return fonts_->latin_path; }

private:
    ImGuiIO& io_;
    std::unique_ptr<app::FontSet> fonts_;
    app::GlyphSourceAttachment glyphs_;
};

// Drives this process's window from a second thread: `drive` once the window appears, then a close
// request, so that the window loop on the main thread ends however the checks end.
std::thread drive_window(std::function<void(X11Session&, const WindowInfo&)> drive) {
    return std::thread([drive = std::move(drive)] {
        X11Session x;
        std::optional<WindowInfo> w = x.connected() ? x.wait_for_window(getpid(), kDeadlineMs) : std::nullopt;
        if (!w) {
            std::fprintf(stderr, "no window appeared\n");
            std::_Exit(1);  // the window loop on the main thread would never end
        }
        drive(x, *w);
        x.request_close(*w);
    });
}

TEST(Runner, DrawsOnlyWhileSomethingChangesAndShowsTheVectorFont) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::atomic<SampleApp*> app{nullptr};
    const auto drive = [&](X11Session& x, const WindowInfo& w) {
        ASSERT_TRUE(x.wait_for_frame(w, 0, kDeadlineMs));
        SampleApp& a = *app.load();
        EXPECT_FALSE(a.latin_path().empty()) << "DejaVu Sans (fonts-dejavu-core) is not installed";

        // Each line drawn: ink across most of its length.
        const PictureWait sample = x.wait_for_picture(
            w,
            [](const RgbImage& img) {
                for (size_t i = 0; i < std::size(kSampleSizes); ++i) {
                    const int top = static_cast<int>(kLineTop + kLineStep * static_cast<float>(i));
                    int right = 0;
                    for (int y = top; y < top + static_cast<int>(kSampleSizes[i]) + 4; ++y) {
                        for (int xx = 0; xx < img.width; ++xx) {
                            if (ink(img.at(xx, y))) right = std::max(right, xx);
                        }
                    }
                    if (right < static_cast<int>(kSampleSizes[i]) * 20) return false;
                }
                return true;
            },
            kDeadlineMs);
        ASSERT_TRUE(sample) << "the sample lines were not drawn";
        save_screenshot("latin_13_16_20.png", sample.image);

        // Idle: polls go on (about every 16 ms) while no frame is drawn.
        ASSERT_TRUE(wait_until([&] { return a.polls.load() >= 5; }, kDeadlineMs)) << "never idle";
        const unsigned long idle_frames = x.frame_count(w).value_or(0);
        const int polls = a.polls.load();
        ASSERT_TRUE(wait_until([&] { return a.polls.load() >= polls + 30; }, kDeadlineMs)) << "the polls stopped";
        EXPECT_EQ(x.frame_count(w).value_or(0), idle_frames) << "frames drawn while nothing changes";

        // A poll that asks for a frame gets one; so does input.
        a.wake = true;
        EXPECT_TRUE(x.wait_for_frame(w, idle_frames, kDeadlineMs)) << "the poll's request drew no frame";
        ASSERT_TRUE(wait_until([&] { return a.polls.load() >= polls + 35; }, kDeadlineMs)) << "not idle again";
        const unsigned long before_input = x.frame_count(w).value_or(0);
        const std::string px = std::to_string(w.x + 300), py = std::to_string(w.y + 100);
        ASSERT_TRUE(xdotool({"mousemove", px, py}));
        EXPECT_TRUE(x.wait_for_frame(w, before_input, kDeadlineMs)) << "input drew no frame";
    };
    std::thread driver = drive_window(drive);

    const platform::WindowOptions options{.title = "runner test", .app_name = "runner test", .width = 900,
                                          .height = 200, .min_width = 100, .min_height = 100};
    const Status result = platform::run_main_window(options, [&](ImGuiIO& io, const platform::Services&) {
        auto sample = std::make_unique<SampleApp>(io);
        app = sample.get();
        return sample;
    });
    driver.join();
    EXPECT_TRUE(result.ok()) << result.error();
}

// Draws one texture enlarged; when asked, writes a picture of another colour into it in place.
class TextureApp final : public platform::GuiApp {
public:
    static constexpr uint32_t kWidth = 16, kHeight = 8;
    static constexpr float kLeft = 10.0f, kTop = 10.0f, kScale = 10.0f;

    explicit TextureApp(platform::TextureStore& textures) : textures_(textures) {
        Result<platform::TextureId> id = textures_.upload(filled(200, 0, 0), kWidth, kHeight);
        if (id) id_ = *id;
    }
    ~TextureApp() override {
        if (id_ != 0) textures_.release(id_);
    }

    void update(const platform::FrameEvents&) override {
        if (repaint.exchange(false)) {
            wrong_size_refused = !textures_.replace(id_, filled(0, 0, 0), kWidth / 2, kHeight);
            replaced = textures_.replace(id_, filled(0, 200, 0), kWidth, kHeight).ok();
        }
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("texture", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(kLeft, kTop));
        ImGui::Image(reinterpret_cast<ImTextureID>(id_), ImVec2(kWidth * kScale, kHeight * kScale));
        ImGui::End();
    }
    bool needs_redraw() override { return false; }
    bool idle_poll() override { return wake.exchange(false); }

    std::atomic<bool> repaint{false}, wake{false}, replaced{false}, wrong_size_refused{false};
    bool uploaded() const { return id_ != 0; }

private:
    static std::vector<uint8_t> filled(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgba;
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
        return rgba;
    }

    platform::TextureStore& textures_;
    platform::TextureId id_ = 0;
};

TEST(Runner, ATextureIsWrittenAgainInPlace) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::atomic<TextureApp*> app{nullptr};
    // Whether the middle of the drawn texture has the colour.
    const auto middle_is = [](int r, int g, int b) {
        return [=](const RgbImage& img) {
            const uint8_t* px =
                img.at(static_cast<int>(TextureApp::kLeft + TextureApp::kWidth * TextureApp::kScale / 2),
                       static_cast<int>(TextureApp::kTop + TextureApp::kHeight * TextureApp::kScale / 2));
            return std::abs(px[0] - r) < 8 && std::abs(px[1] - g) < 8 && std::abs(px[2] - b) < 8;
        };
    };
    std::thread driver = drive_window([&](X11Session& x, const WindowInfo& w) {
        ASSERT_TRUE(x.wait_for_frame(w, 0, kDeadlineMs));
        TextureApp& a = *app.load();
        ASSERT_TRUE(a.uploaded());
        ASSERT_TRUE(x.wait_for_picture(w, middle_is(200, 0, 0), kDeadlineMs)) << "the texture was not drawn";
        a.repaint = true;
        a.wake = true;
        const PictureWait green = x.wait_for_picture(w, middle_is(0, 200, 0), kDeadlineMs);
        EXPECT_TRUE(green) << "the texture was not written again";
        EXPECT_TRUE(a.replaced.load());
        EXPECT_TRUE(a.wrong_size_refused.load());
    });

    const platform::WindowOptions options{.title = "texture test", .app_name = "texture test", .width = 400,
                                          .height = 200, .min_width = 100, .min_height = 100};
    const Status result = platform::run_main_window(options, [&](ImGuiIO&, const platform::Services& services) {
        auto texture_app = std::make_unique<TextureApp>(*services.textures);
        app = texture_app.get();
        return texture_app;
    });
    driver.join();
    EXPECT_TRUE(result.ok()) << result.error();
}

// Starts a capture (the screen grab and the runner's own overlay) on a worker thread when
// Ctrl+Shift+S goes down, as the program's hotkey does, and records in every frame which keys the
// toolkit and GLFW hold. Draws nothing; asks for frames while `frames_wanted` is above 0.
class HotkeyCaptureApp final : public platform::GuiApp {
public:
    explicit HotkeyCaptureApp(const platform::Services& services) : services_(services) {}
    ~HotkeyCaptureApp() override {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }

    void update(const platform::FrameEvents&) override {
        const ImGuiIO& io = ImGui::GetIO();
        GLFWwindow* window = glfwGetCurrentContext();
        bool any_key = false;
        for (bool down : io.KeysDown) any_key = any_key || down;
        ctrl = io.KeyCtrl;
        shift = io.KeyShift;
        toolkit_any_key = any_key;
        glfw_ctrl = glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS;
        glfw_shift = glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS;
        glfw_s = glfwGetKey(window, GLFW_KEY_S) == GLFW_PRESS;
        if (ctrl) ctrl_seen = true;
        if (frames_wanted > 0) --frames_wanted;
        poll_hotkey();
    }
    bool needs_redraw() override { return frames_wanted > 0; }
    bool idle_poll() override {
        poll_hotkey();
        return frames_wanted > 0;
    }

    std::atomic<bool> ctrl{false}, shift{false}, toolkit_any_key{false};
    std::atomic<bool> glfw_ctrl{false}, glfw_shift{false}, glfw_s{false};
    std::atomic<bool> ctrl_seen{false};
    std::atomic<int> frames_wanted{0}, captures_ended{0};

private:
    void poll_hotkey() {
        platform::KeyboardState& keys = *services_.keyboard;
        const bool held = keys.is_down(platform::Key::Ctrl) && keys.is_down(platform::Key::Shift) &&
                          keys.is_down(platform::Key::S);
        const bool pressed = held && !held_;
        held_ = held;
        if (!pressed || running_) return;
        if (worker_.joinable()) worker_.join();
        running_ = true;
        worker_ = std::thread([this] {
            Result<BgraBuffer> screen = services_.screen_grabber->grab_primary();
            if (screen) (void)services_.capture_overlay->run(*screen, stop_);
            running_ = false;
            ++captures_ended;
        });
    }

    platform::Services services_;
    std::thread worker_;
    std::atomic<bool> running_{false}, stop_{false};
    bool held_ = false;
};

// Each way of ending a capture started by the hotkey with the pointer over the window (without a
// window manager the keys go to the window under the pointer, so the window sees them pressed and
// the overlay's grab takes their releases): afterwards neither GLFW nor the toolkit holds a key, and
// a later Ctrl press is seen as held.
TEST(Runner, NoKeyStaysHeldAfterACapture) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::atomic<HotkeyCaptureApp*> app{nullptr};
    std::thread driver = drive_window([&](X11Session& x, const WindowInfo& w) {
        ASSERT_TRUE(x.wait_for_frame(w, 0, kDeadlineMs));
        HotkeyCaptureApp& a = *app.load();
        TestDisplay screen;
        ASSERT_TRUE(screen.connected());
        const std::string over_x = std::to_string(w.x + w.width / 2);
        const std::string over_y = std::to_string(w.y + w.height / 2);
        const platform::Rect copy = platform::toolbar_buttons(screen.width(), screen.height())[1].box;
        ASSERT_EQ(platform::toolbar_buttons(screen.width(), screen.height())[1].action,
                  platform::OverlayAction::Copy);
        const std::pair<const char*, std::vector<std::string>> endings[] = {
            {"Enter", {"key", "Return"}},
            {"Copy",
             {"mousemove", "1000", "300", "mousedown", "1", "mousemove", "1300", "500", "mouseup", "1",
              "mousemove", std::to_string(copy.x + copy.width / 2), std::to_string(copy.y + copy.height / 2),
              "click", "1"}},
            {"Esc", {"key", "Escape"}},
        };
        for (const auto& [name, ending] : endings) {
            SCOPED_TRACE(name);
            const int ended = a.captures_ended.load();
            a.ctrl_seen = false;
            ASSERT_TRUE(xdotool({"mousemove", over_x, over_y}));
            ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+s"}));
            const bool up = wait_until(
                [&] { return screen.overlay_window() && screen.input_grabbed_elsewhere(); }, kDeadlineMs);
            ASSERT_TRUE(xdotool({"keyup", "ctrl+shift+s"}));
            ASSERT_TRUE(up) << "no overlay";
            // The window saw the hotkey pressed: its releases are what the grab took.
            EXPECT_TRUE(wait_until([&] { return a.ctrl_seen.load(); }, kDeadlineMs));
            ASSERT_TRUE(xdotool(ending));
            ASSERT_TRUE(wait_until([&] { return a.captures_ended.load() > ended; }, kDeadlineMs));
            // Two frames after the end: the second one's loop began after the overlay had ended.
            a.frames_wanted = 2;
            ASSERT_TRUE(wait_until([&] { return a.frames_wanted.load() == 0; }, kDeadlineMs));
            EXPECT_FALSE(a.ctrl.load());
            EXPECT_FALSE(a.shift.load());
            EXPECT_FALSE(a.toolkit_any_key.load());
            EXPECT_FALSE(a.glfw_ctrl.load());
            EXPECT_FALSE(a.glfw_shift.load());
            EXPECT_FALSE(a.glfw_s.load());

            ASSERT_TRUE(xdotool({"mousemove", over_x, over_y}));
            ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
            EXPECT_TRUE(wait_until([&] { return a.ctrl.load() && a.glfw_ctrl.load(); }, kDeadlineMs))
                << "a later Ctrl press was not seen as held";
            ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
            EXPECT_TRUE(wait_until([&] { return !a.ctrl.load() && !a.glfw_ctrl.load(); }, kDeadlineMs));
        }
    });

    const platform::WindowOptions options{.title = "keys test", .app_name = "keys test", .width = 600,
                                          .height = 300, .min_width = 100, .min_height = 100};
    const Status result = platform::run_main_window(options, [&](ImGuiIO&, const platform::Services& services) {
        auto keys_app = std::make_unique<HotkeyCaptureApp>(services);
        app = keys_app.get();
        return keys_app;
    });
    driver.join();
    EXPECT_TRUE(result.ok()) << result.error();
}

// Counts what the toolkit saw of the keys, frame by frame: presses of the keys the program acts on,
// Ctrl+S, and the text typed. A frame can be held on a latch (each latch once), so that every event a
// test sends lands within that frame.
class KeyTapApp final : public platform::GuiApp {
  public:
    void update(const platform::FrameEvents&) override {
        if (const int latch = hold_next.exchange(0); latch > 0) held[latch - 1].hold();
        const ImGuiIO& io = ImGui::GetIO();
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            if (ImGui::IsKeyPressed(kKeys[i], false)) ++presses[i];
        }
        if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_S, false)) ++ctrl_s;
        bool down = false;
        for (bool k : io.KeysDown) down = down || k;
        any_down = down;
        std::lock_guard lock(mutex_);
        for (ImWchar c : io.InputQueueCharacters) text_ += static_cast<char>(c);
    }
    bool needs_redraw() override { return false; }
    bool idle_poll() override { return hold_next.load() > 0; }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

    static constexpr int kKeys[] = {GLFW_KEY_RIGHT, GLFW_KEY_LEFT, GLFW_KEY_ESCAPE, GLFW_KEY_ENTER,
                                    GLFW_KEY_F11};
    std::atomic<int> presses[std::size(kKeys)] = {};
    std::atomic<int> ctrl_s{0};
    std::atomic<bool> any_down{false};
    std::atomic<int> hold_next{0};  // the latch (from 1) the next frame holds on; 0: none
    Latch held[2];

  private:
    std::mutex mutex_;
    std::string text_;
};

// Taps shorter than a frame: every key event sent while one frame is held arrives in the window
// between two frames, each key pressed and released back to back. Each tap is still seen as a press
// in a frame of its own (and the key up again after it), with its modifiers, and the text typed
// arrives whole and in order. A tap just before the window loses the focus still counts.
TEST(Runner, AKeyTapWithinOneFrameIsNeverLost) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::atomic<KeyTapApp*> app{nullptr};
    std::thread driver = drive_window([&](X11Session& x, const WindowInfo& w) {
        ASSERT_TRUE(x.wait_for_frame(w, 0, kDeadlineMs));
        KeyTapApp& a = *app.load();
        // Without a window manager the keys go to the window under the pointer.
        ASSERT_TRUE(
            xdotool({"mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + w.height / 2)}));
        // However the checks end, the held frames are let go, so that the window's loop can end.
        struct LetGo {
            Latch* latches;
            ~LetGo() {
                for (int i = 0; i < 2; ++i) latches[i].open();
            }
        } let_go{a.held};
        a.hold_next = 1;
        ASSERT_TRUE(wait_until([&] { return a.held[0].arrivals() > 0; }, kDeadlineMs)) << "no frame was held";
        const bool sent = xdotool({"key", "Right", "Right", "Left", "Right", "Escape", "Return", "F11",
                                   "ctrl+s", "q", "shift+p", "x"});
        a.held[0].open();
        ASSERT_TRUE(sent);
        const auto all_seen = [&] {
            return a.presses[0] == 3 && a.presses[1] == 1 && a.presses[2] == 1 && a.presses[3] == 1 &&
                   a.presses[4] == 1 && a.ctrl_s == 1 && a.text() == "qPx" && !a.any_down;
        };
        EXPECT_TRUE(wait_until(all_seen, kDeadlineMs))
            << "→ " << a.presses[0] << ", ← " << a.presses[1] << ", Esc " << a.presses[2] << ", Enter "
            << a.presses[3] << ", F11 " << a.presses[4] << ", Ctrl+S " << a.ctrl_s << ", text \"" << a.text()
            << "\", a key still down: " << a.any_down;

        // A tap, then the window loses the focus, within one frame: the toolkit releases every key at
        // the frame that takes the loss, which comes after the tap's press.
        a.hold_next = 2;
        ASSERT_TRUE(wait_until([&] { return a.held[1].arrivals() > 0; }, kDeadlineMs)) << "no frame was held";
        const bool tapped = xdotool({"key", "Right"});
        x.focus_root(true);
        a.held[1].open();
        ASSERT_TRUE(tapped);
        EXPECT_TRUE(wait_until([&] { return a.presses[0] == 4; }, kDeadlineMs)) << "→ " << a.presses[0];
        x.focus_root(false);
    });

    const platform::WindowOptions options{.title = "key taps",
                                          .app_name = "key taps",
                                          .width = 400,
                                          .height = 200,
                                          .min_width = 100,
                                          .min_height = 100};
    const Status result = platform::run_main_window(options, [&](ImGuiIO&, const platform::Services&) {
        auto taps = std::make_unique<KeyTapApp>();
        app = taps.get();
        return taps;
    });
    driver.join();
    EXPECT_TRUE(result.ok()) << result.error();
}

// The program's application shell, with what a test needs: work run on the window's thread before
// the next frame, and what the frames saw after the close.
class ShellApp final : public platform::GuiApp {
public:
    ShellApp(ImGuiIO& io, const platform::Services& services) : shell_(io, services, std::nullopt) {}

    void update(const platform::FrameEvents& events) override {
        if (closes > 0 && saw_input(events)) ++inputs_after_close;
        std::function<void(app::AppState&)> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        if (work) work(shell_.state());
        shell_.update(events.dropped_paths);
        const app::AppState& state = shell_.state();
        opened = state.viewer.current_path.has_value();
        converter_tab = state.tab == app::Tab::ToQpx;
    }
    bool needs_redraw() override { return shell_.needs_redraw(); }
    bool idle_poll() override {
        std::lock_guard lock(mutex_);
        return shell_.idle_poll() || work_;
    }
    bool between_frames() override { return shell_.between_frames(); }
    void close_requested() override {
        ++closes;
        shell_.close_requested();
    }
    bool may_end() override { return shell_.may_end(); }

    // Runs `work` on the window's thread before the next frame.
    void run_on_window(std::function<void(app::AppState&)> work) {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
    }

    std::atomic<int> closes{0}, inputs_after_close{0};
    std::atomic<bool> opened{false}, converter_tab{false};

private:
    // Any input in this frame: a pointer over the window, a button, the wheel, a key, text or a drop.
    static bool saw_input(const platform::FrameEvents& events) {
        const ImGuiIO& io = ImGui::GetIO();
        bool any = !events.dropped_paths.empty() || ImGui::IsMousePosValid() || io.MouseWheel != 0.0f ||
                   io.MouseWheelH != 0.0f || !io.InputQueueCharacters.empty();
        for (bool down : io.MouseDown) any = any || down;
        for (bool down : io.KeysDown) any = any || down;
        return any;
    }

    app::AppShell shell_;
    std::mutex mutex_;
    std::function<void(app::AppState&)> work_;
};

// The close of the program's window during a Save HD held on a latch: frames keep coming with the
// note centred over the page, input (pointer, clicks, wheel, keys, text, a drop) reaches nothing, a
// second close changes nothing, and the window's loop ends once the save is let go, its file whole.
TEST(Runner, ACloseDuringASaveShowsTheNoteAndEndsWhenTheFileIsWritten) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    test::TempHome home;
    Latch latch;
    std::atomic<bool> released{false};
    const std::filesystem::path target = home.dir() / "held.png";
    const std::filesystem::path dropped = home.dir() / "dropped.png";
    write_text(dropped, "not looked at");
    Bytes picture(61 * 47 * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = i % 4 == 3 ? 255 : uint8_t(i * 29 + (i >> 6));

    std::atomic<ShellApp*> app{nullptr};
    std::thread driver = drive_window([&](X11Session& x, const WindowInfo& w) {
        // However the checks end, the save is let go, so that the window's loop can end.
        struct LetGo {
            Latch& latch;
            ~LetGo() { latch.open(); }
        } let_go{latch};
        ASSERT_TRUE(x.wait_for_frame(w, 0, kDeadlineMs));
        ShellApp& a = *app.load();
        a.run_on_window([&](app::AppState& state) {
            app::ViewerState& v = state.viewer;
            v.enhanced = std::make_shared<const Bytes>(picture);
            v.enhanced_size = {61, 47};
            v.hd_save.encode = [&](const std::filesystem::path& path, ByteSpan rgba, uint32_t width,
                                   uint32_t height) {
                latch.hold();
                return app::encode_hd(path, rgba, width, height);
            };
            app::start_save_hd(v, target, v.enhanced, v.enhanced_size, state.services.threads);
        });
        latch.wait_arrival();
        ASSERT_TRUE(a.converter_tab.load());

        x.request_close(w);
        ASSERT_TRUE(wait_until([&] { return a.closes.load() == 1; }, kDeadlineMs))
            << "the close was not seen";
        const unsigned long at_close = x.frame_count(w).value_or(0);
        ASSERT_TRUE(x.wait_for_frame(w, at_close + 10, kDeadlineMs)) << "no frames after the close";
        // The note's box (its blue edge) across the window's middle, its text inside.
        const PictureWait note = x.wait_for_picture(
            w,
            [](const RgbImage& img) {
                const int cx = img.width / 2, cy = img.height / 2;
                int left = -1, right = -1;
                for (int xx = 0; xx < img.width; ++xx) {
                    const uint8_t* p = img.at(xx, cy);
                    if (std::abs(p[0] - 80) < 16 && std::abs(p[1] - 160) < 16 && p[2] > 235) {
                        if (left < 0) left = xx;
                        right = xx;
                    }
                }
                if (left < 0 || left > cx - 100 || right < cx + 100) return false;
                return count_pixels(img, {left, cy - 12, right, cy + 12}, [](const uint8_t* p) {
                           return p[0] > 200 && p[1] > 200 && p[2] > 200;
                       }) > 50;
            },
            kDeadlineMs);
        save_screenshot("closing_during_save.png", note.image);
        EXPECT_TRUE(note) << "the note was not drawn";

        // Input over the tab bar's first tab (the converter's) and the page: none of it arrives.
        const std::string left = std::to_string(w.x + 60), top = std::to_string(w.y + 20);
        const std::string mid_x = std::to_string(w.x + w.width / 2),
                          mid_y = std::to_string(w.y + w.height / 2);
        ASSERT_TRUE(xdotool({"mousemove", left, top, "click", "1", "mousemove", mid_x, mid_y, "click", "4",
                             "key", "Right", "type", "qpx"}));
        EXPECT_TRUE(x.drop_files(w, {dropped.string()}, w.width / 2, w.height / 2));
        x.request_close(w);
        const unsigned long after_input = x.frame_count(w).value_or(0);
        ASSERT_TRUE(x.wait_for_frame(w, after_input + 10, kDeadlineMs)) << "the frames stopped";
        EXPECT_EQ(a.inputs_after_close.load(), 0);
        EXPECT_EQ(a.closes.load(), 1);
        EXPECT_FALSE(a.opened.load());
        EXPECT_TRUE(a.converter_tab.load());
        EXPECT_FALSE(std::filesystem::exists(target));
        released = true;
    });

    const platform::WindowOptions options{.title = "closing test",
                                          .app_name = "closing test",
                                          .width = 900,
                                          .height = 600,
                                          .min_width = 100,
                                          .min_height = 100};
    const Status result =
        platform::run_main_window(options, [&](ImGuiIO& io, const platform::Services& services) {
            auto shell = std::make_unique<ShellApp>(io, services);
            app = shell.get();
            return shell;
        });
    const bool ended_after_release = released.load();
    driver.join();
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(ended_after_release) << "the loop ended before the save was let go";
    Result<std::vector<uint8_t>> file = app::read_regular_file(target);
    ASSERT_TRUE(file);
    Result<app::Picture> back = app::decode_picture(*file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->samples, picture);
}

}  // namespace
}  // namespace qpx::test

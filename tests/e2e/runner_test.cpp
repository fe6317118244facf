// The window runner under a virtual X server, with an application of the test's own: the font set's
// Latin text from the vector font at 13, 16 and 20 points (kept as a picture), frames only while
// something changes, the idle poll, and input waking the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/system_fonts.h"
#include "qpx/strf.h"
#include "ui/fonts.h"
#include "ui/widgets.h"
#include "x11/gui_runner.h"
#include "x11_harness.h"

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

TEST(Runner, DrawsOnlyWhileSomethingChangesAndShowsTheVectorFont) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::atomic<SampleApp*> app{nullptr};
    // Drives the window from a second thread; the window closes however the checks end.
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
    std::thread driver([&] {
        X11Session x;
        std::optional<WindowInfo> w = x.connected() ? x.wait_for_window(getpid(), kDeadlineMs) : std::nullopt;
        if (!w) {
            std::fprintf(stderr, "no window appeared\n");
            std::_Exit(1);  // the window loop on the main thread would never end
        }
        drive(x, *w);
        x.request_close(*w);
    });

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

}  // namespace
}  // namespace qpx::test

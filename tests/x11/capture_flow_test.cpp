// Region capture end to end on a virtual X server painted with a known pattern: the capture worker
// with the X11 grab, overlay and clipboard, driven by xdotool and read back with xclip; and the
// self-test with and without a display.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/fakes.h"
#include "app/thread_nice.h"
#include "image_files/image_decoders.h"
#include "logic/capture_worker.h"
#include "logic/compress_log.h"
#include "logic/diagnostics.h"
#include "platform/overlay_model.h"
#include "qpx/strf.h"
#include "x11/x11_capture.h"
#include "x_test_support.h"

namespace qpx::test {
namespace {

using app::ScreenshotMsg;

void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_command(argv).exit_code, 0);
}

void drag(int x0, int y0, int x1, int y1) {
    xdo({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
         std::to_string(x1), std::to_string(y1), "mouseup", "1"});
}

Bytes xclip_read(const char* target) {
    const CommandResult r = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    EXPECT_EQ(r.exit_code, 0) << target;
    return r.out;
}

// The RGB bytes of a region as the codec must give them back.
Bytes rgb_of(const BgraBuffer& region) {
    return *app::bgra_chunks_to_rgb(region);
}

void expect_decodes_to(const Bytes& stream, const BgraBuffer& region) {
    Result<DecodedImage> decoded = decode_image(stream);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, region.width);
    EXPECT_EQ(decoded->height, region.height);
    EXPECT_TRUE(decoded->pixels == rgb_of(region));
}

// The clipboard's PNG: exactly the region's pixels, opaque.
void expect_png_of(const Bytes& png, const BgraBuffer& region) {
    Result<app::Picture> decoded = app::decode_picture(png);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, region.width);
    ASSERT_EQ(decoded->height, region.height);
    ASSERT_EQ(decoded->channels, 3);
    EXPECT_TRUE(decoded->samples == rgb_of(region));
}

// The devices the program creates once, for every capture of a test.
struct X11Devices {
    std::unique_ptr<platform::ScreenGrabber> grabber = platform::make_x11_screen_grabber();
    std::unique_ptr<platform::CaptureOverlay> overlay = platform::make_x11_capture_overlay();
    std::unique_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard();
    app::CaptureDevices devices() const { return {grabber.get(), overlay.get(), clipboard.get()}; }
};

// One run of the capture worker on a thread of its own, as start_screenshot runs it.
class WorkerRun {
public:
    explicit WorkerRun(app::ScreenshotJob job) : job_(std::move(job)) {
        job_.cancel = std::make_shared<std::atomic<bool>>(false);  // a flag of its own, as every start gets
        auto [tx, rx] = app::make_channel<ScreenshotMsg>();
        rx_.emplace(std::move(rx));
        thread_ = std::thread([this, tx = std::move(tx)] {
            app::run_screenshot_worker(job_, tx);
            done_.store(true);
        });
    }
    ~WorkerRun() {
        job_.cancel->store(true);
        if (thread_.joinable()) thread_.join();
    }
    // Waits until the overlay is up and holds the keyboard and pointer.
    testing::AssertionResult wait_ready(TestDisplay& display) {
        const bool ended_or_up = wait_until(
            [&] { return done_.load() || (display.overlay_window() && display.input_grabbed_elsewhere()); });
        if (done_.load()) return testing::AssertionFailure() << "the worker ended before its overlay showed";
        if (!ended_or_up) return testing::AssertionFailure() << "the overlay did not show";
        return testing::AssertionSuccess();
    }
    // Every message the worker sent, once it has ended; a worker still waiting for its overlay at the
    // deadline (the input the test sent was missed) is cancelled, and the test fails.
    std::vector<ScreenshotMsg> finish() {
        if (!wait_until([&] { return done_.load(); }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the capture worker did not end: cancelled";
            job_.cancel->store(true);
        }
        thread_.join();
        std::vector<ScreenshotMsg> sent;
        while (std::optional<ScreenshotMsg> m = rx_->try_recv()) sent.push_back(std::move(*m));
        return sent;
    }

private:
    app::ScreenshotJob job_;
    std::optional<app::Receiver<ScreenshotMsg>> rx_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The kind of the one ScreenshotEnded a run sent; Region (never sent so) when it sent anything else.
app::CaptureOutcome::Kind ended_kind(const std::vector<ScreenshotMsg>& sent) {
    const auto* ended = sent.size() == 1 ? std::get_if<app::ScreenshotEnded>(&sent[0]) : nullptr;
    return ended ? ended->kind : app::CaptureOutcome::Kind::Region;
}

class CaptureFlow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.connected()) << "needs an X display";
        ASSERT_EQ(display.depth(), 24) << "the pattern is exact on a 24-bit screen";
        display.paint_pattern();
        job.devices = x11.devices();
        job.log_path = home.log_file();
    }
    void expect_gone() {
        EXPECT_TRUE(wait_until([&] { return !display.overlay_window(); }));
        EXPECT_FALSE(display.input_grabbed_elsewhere());
    }
    std::vector<std::vector<std::string>> log_records() const {
        return app::parse_compress_log(read_text(home.log_file()));
    }

    TempHome home;
    TestDisplay display;
    X11Devices x11;
    app::ScreenshotJob job;
};

TEST_F(CaptureFlow, DragAndEnterHandsOverThePatternsRegion) {
    WorkerRun run(job);
    ASSERT_TRUE(run.wait_ready(display));
    drag(300, 200, 700, 500);
    xdo({"key", "Return"});
    const std::vector<ScreenshotMsg> sent = run.finish();
    ASSERT_EQ(sent.size(), 1u);
    const auto* shot = std::get_if<app::EncodedScreenshot>(&sent[0]);
    ASSERT_TRUE(shot) << std::get<app::ScreenshotError>(sent[0]).text;
    EXPECT_EQ(shot->original_size, 400u * 300 * 3);
    expect_decodes_to(shot->data, pattern_picture(300, 200, 400, 300));
    expect_gone();

    const auto records = log_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], "screenshot.png");
    EXPECT_EQ(records[1][1], "400");
    EXPECT_EQ(records[1][2], "300");
    EXPECT_EQ(records[1][3], "351.6");  // 360,000 bytes
    EXPECT_EQ(records[1][4], strf("{:.1}", double(shot->data.size()) / 1024.0));
    EXPECT_EQ(records[1][7], "LosslessOnly");
}

TEST_F(CaptureFlow, EscapeLeavesNoWindowAndSaysCancelled) {
    WorkerRun run(job);
    ASSERT_TRUE(run.wait_ready(display));
    drag(100, 100, 400, 300);
    xdo({"key", "Escape"});
    EXPECT_EQ(ended_kind(run.finish()), app::CaptureOutcome::Kind::Cancelled);
    expect_gone();
    EXPECT_TRUE(display.read_screen(0, 0, 640, 480).pixels == pattern_picture(0, 0, 640, 480).pixels);
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

// Copy from the toolbar: the end says Copied, no log line; the clipboard holds the stream, the bitmap
// and a PNG, all three listed in its TARGETS.
// The 4K case selects past the primary monitor's corner, so the selection is clamped to it.
TEST_F(CaptureFlow, CopyPutsTheRegionOnTheClipboard) {
    struct Case {
        const char* name;
        int monitor_w, monitor_h;  // a primary monitor at (0, 0) of this size
        int x0, y0, x1, y1;        // the drag, on the root window
        platform::PixelRect region;
    } const cases[] = {
        {"a small region", 1920, 1080, 250, 120, 350, 170, {250, 120, 100, 50}},
        {"the whole 4K monitor", 3840, 2160, 0, 0, 3860, 2180, {0, 0, 3840, 2160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (display.width() < c.monitor_w + 20 || display.height() < c.monitor_h + 20) {
            ADD_FAILURE() << "the screen is too small for this case";
            continue;
        }
        ScopedPrimaryMonitor primary(display, 0, 0, c.monitor_w, c.monitor_h);
        WorkerRun run(job);
        ASSERT_TRUE(run.wait_ready(display));
        drag(c.x0, c.y0, c.x1, c.y1);
        const platform::Rect copy = platform::toolbar_buttons(c.monitor_w, c.monitor_h)[1].box;
        ASSERT_EQ(platform::toolbar_buttons(c.monitor_w, c.monitor_h)[1].action,
                  platform::OverlayAction::Copy);
        xdo({"mousemove", std::to_string(copy.x + copy.width / 2), std::to_string(copy.y + copy.height / 2),
             "click", "1"});
        EXPECT_EQ(ended_kind(run.finish()), app::CaptureOutcome::Kind::Copied);
        expect_gone();

        const BgraBuffer region =
            pattern_picture(int(c.region.x), int(c.region.y), int(c.region.width), int(c.region.height));
        expect_decodes_to(xclip_read("QPXImage"), region);
        const Bytes bmp = xclip_read("image/bmp");
        ASSERT_EQ(bmp.size(), 54 + region.pixels.size());
        const auto i32 = [&](size_t at) {
            return int32_t(uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8 | uint32_t(bmp[at + 2]) << 16 |
                           uint32_t(bmp[at + 3]) << 24);
        };
        EXPECT_EQ(i32(18), int32_t(region.width));
        EXPECT_EQ(i32(22), -int32_t(region.height));
        EXPECT_TRUE(std::equal(region.pixels.begin(), region.pixels.end(), bmp.begin() + 54));
        const Bytes targets = xclip_read("TARGETS");
        const std::string listed(targets.begin(), targets.end());
        for (const char* t : {"QPXImage", "image/png", "image/bmp"}) {
            EXPECT_NE(listed.find(t), std::string::npos) << t << " in " << listed;
        }
        expect_png_of(xclip_read("image/png"), region);
    }
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

// The nice values of this process's threads that carry `name`.
std::vector<int> nice_of_threads_named(const std::string& name) {
    std::vector<int> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = read_text(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        const id_t tid = id_t(std::stoul(task.path().filename().string()));
        found.push_back(::getpriority(PRIO_PROCESS, tid));
    }
    return found;
}

// The clipboard's owner thread, which the first Copy starts from the capture worker, answers every
// paste from then on at the window's priority, not at the worker's after it has lowered itself.
TEST_F(CaptureFlow, TheClipboardAnswersAtTheWindowsPriority) {
    if (const std::optional<std::string> why = lowering_unseen()) GTEST_SKIP() << *why;
    ScopedPrimaryMonitor primary(display, 0, 0, 1920, 1080);
    WorkerRun run(job);  // its thread starts at the window's (this thread's) priority
    ASSERT_TRUE(run.wait_ready(display));
    drag(250, 120, 350, 170);
    const platform::Rect copy = platform::toolbar_buttons(1920, 1080)[1].box;
    xdo({"mousemove", std::to_string(copy.x + copy.width / 2), std::to_string(copy.y + copy.height / 2),
         "click", "1"});
    EXPECT_EQ(ended_kind(run.finish()), app::CaptureOutcome::Kind::Copied);
    EXPECT_EQ(nice_of_threads_named("qpx-clipboard"), std::vector<int>{own_nice()});
}

TEST_F(CaptureFlow, SelfTestUnderTheDisplay) {
    app::SelfTestDevices devices{.grabber = x11.grabber.get()};
    auto [tx, rx] = app::make_channel<app::DiagMsg>();
    app::run_self_test(devices, tx);
    const std::optional<app::DiagMsg> msg = rx.try_recv();
    ASSERT_TRUE(msg);
    const std::string size = strf("{}x{}", display.width(), display.height());
    ASSERT_EQ(msg->results.size(), 3u);
    for (const app::DiagResult& r : msg->results) EXPECT_TRUE(r.ok) << r.name << ": " << r.detail;
    EXPECT_EQ(msg->results[0].detail, "成功: " + size);
    ASSERT_EQ(msg->log.size(), 8u);
    EXPECT_EQ(msg->log[1], "  ✅ 截图成功: " + size);
    EXPECT_EQ(msg->log[4], "  ✅ 解码成功: 16x16");
    EXPECT_EQ(msg->log[6], "  ✅ 截图: " + size);
    EXPECT_EQ(msg->results[2].detail.rfind("截图 " + size + " → 编码 ", 0), 0u) << msg->results[2].detail;
}

// DISPLAY unset for the test's own process: the X11 devices find no display.
class WithoutDisplay : public testing::Test {
protected:
    void SetUp() override {
        if (const char* d = std::getenv("DISPLAY")) saved_ = d;
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(WithoutDisplay, SelfTestResultsAndLog) {
    auto grabber = platform::make_x11_screen_grabber();
    auto [tx, rx] = app::make_channel<app::DiagMsg>();
    app::run_self_test(app::SelfTestDevices{.grabber = grabber.get()}, tx);
    const std::optional<app::DiagMsg> msg = rx.try_recv();
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->results.size(), 3u);
    EXPECT_EQ(msg->results[0].name, "GDI 全屏截图");
    EXPECT_EQ(msg->results[0].detail, "失败: No screen");
    EXPECT_FALSE(msg->results[0].ok);
    EXPECT_TRUE(msg->results[1].ok);
    EXPECT_EQ(msg->results[2].name, "截图+编码管道");
    EXPECT_EQ(msg->results[2].detail, "截图失败: No screen");
    EXPECT_FALSE(msg->results[2].ok);
    ASSERT_EQ(msg->log.size(), 7u);
    EXPECT_EQ(msg->log[0], "[1/3] 测试 GDI 全屏截图...");
    EXPECT_EQ(msg->log[1], "  ❌ 截图失败: No screen");
    EXPECT_EQ(msg->log[2], "[2/3] 测试 QPX 编解码回环...");
    EXPECT_EQ(msg->log[4], "  ✅ 解码成功: 16x16");
    EXPECT_EQ(msg->log[5], "[3/3] 测试截图+编码管道...");
    EXPECT_EQ(msg->log[6], "  ❌ 截图失败: No screen");
}

TEST_F(WithoutDisplay, CaptureWorkerSaysNoScreen) {
    TempHome home;
    X11Devices x11;
    app::ScreenshotJob job;
    job.devices = x11.devices();
    job.log_path = home.log_file();
    auto [tx, rx] = app::make_channel<ScreenshotMsg>();
    app::run_screenshot_worker(job, tx);
    const std::optional<ScreenshotMsg> msg = rx.try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<app::ScreenshotError>(*msg).text, "截图失败: No screen");
}

}  // namespace
}  // namespace qpx::test

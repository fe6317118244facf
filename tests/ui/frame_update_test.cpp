// The frame update's work that runs without drawing: channels, captures, workers, hotkey, drops.
#include "ui/frame_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/fakes.h"
#include "common/time_text.h"
#include "logic/region_capture.h"
#include "logic/worker.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/converter_page.h"
#include "ui/converter_pieces.h"
#include "ui/diagnostics_page.h"
#include "ui/file_dialogs.h"

namespace qpx::app {
namespace {

class FrameUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        state->viewer.log = &log;
    }
    // A frame's steps for a capture: its message taken (and its save dialog shown), then the dialog's
    // answer taken, as the next frame does, which starts the file's write on its worker; then, once
    // that has ended, the write's end taken (a failed one shows the dialog again).
    void take_capture() {
        drain_screenshot_channel(*state);
        take_dialog_answer(*state);
        join_worker(state->capture.write.thread);
        drain_screenshot_channel(*state);
    }
    std::ostringstream log;
    test::TempHome home;
    test::FakeServices fake;
    std::unique_ptr<AppState> state;

    Sender<BatchMsg> start_fake_batch(uint64_t total) {
        auto [tx, rx] = make_channel<BatchMsg>();
        state->converter.batch_rx.emplace(std::move(rx));
        state->converter.converting = true;
        state->converter.batch_total = total;
        state->converter.batch_cancel = std::make_shared<std::atomic<bool>>(false);
        return tx;
    }
    static batch_msg::File file(const char* name, bool ok) {
        BatchFileResult r;
        r.file_name = name;
        r.ok = ok;
        r.original_size = 300;
        r.compressed_size = 100;
        r.ratio = 3.0;
        return batch_msg::File{r};
    }
};

TEST_F(FrameUpdate, BatchChannelIsDrainedWholeInOneFrame) {
    Sender<BatchMsg> tx = start_fake_batch(2);
    tx.send(file("a.png", true));
    tx.send(file("b.png", false));
    tx.send(batch_msg::Done{});
    tx.send(file("late.png", true));  // after Done: discarded with the receiving end
    drain_batch_channel(*state);
    ASSERT_EQ(state->converter.batch_rows.size(), 2u);
    EXPECT_EQ(state->converter.batch_rows[1].result.file_name, "b.png");
    EXPECT_FALSE(state->converter.batch_rows[1].result.ok);
    EXPECT_EQ(state->converter.batch_rows[0].finished_at.size(), 8u);
    EXPECT_EQ(state->converter.batch_ok, 1u);
    EXPECT_EQ(state->converter.batch_failed, 1u);
    EXPECT_EQ(state->converter.batch_progress, 1.0f);
    EXPECT_FALSE(state->converter.converting);
    EXPECT_FALSE(state->converter.batch_cancel);
    EXPECT_FALSE(state->converter.batch_rx);
    EXPECT_TRUE(state->converter.show_batch_summary);
    EXPECT_EQ(state->status, "转换完成: 1 成功, 1 失败");
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].kind, ToastKind::Info);
}

TEST_F(FrameUpdate, BatchProgressIsCappedAndCancelKeepsTheRows) {
    state->language = 1;
    Sender<BatchMsg> tx = start_fake_batch(0);
    tx.send(file("a.png", true));
    drain_batch_channel(*state);
    EXPECT_EQ(state->converter.batch_progress, 1.0f);  // (1 + 0) / max(0, 1)
    EXPECT_TRUE(state->converter.converting);
    EXPECT_TRUE(state->converter.batch_rx);  // nothing more waiting: kept for the next frame
    tx.send(file("b.png", true));
    tx.send(batch_msg::Cancelled{});
    drain_batch_channel(*state);
    EXPECT_EQ(state->converter.batch_rows.size(), 2u);
    EXPECT_FALSE(state->converter.show_batch_summary);
    EXPECT_EQ(state->status, "Conversion cancelled");
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Warning);
}

// A file converted without its log record counts as a success; its note takes the status line and
// stays there when the batch ends, whose toast still says how it ended.
TEST_F(FrameUpdate, AFileConvertedWithoutItsLogRecordLeavesItsNoteOnTheStatusLine) {
    struct Case {
        uint8_t language;
        bool cancelled;
        const char* note;
        const char* end;
    } const cases[] = {
        {0, false, "已转换，日志写入失败: log.csv: No space left on device", "转换完成: 2 成功, 1 失败"},
        {1, false, "converted; the log could not be written: log.csv: No space left on device",
         "Conversion done: 2 success, 1 failed"},
        {1, true, "converted; the log could not be written: log.csv: No space left on device",
         "Conversion cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        state = create_app_state(std::nullopt, fake.services());
        state->language = c.language;
        Sender<BatchMsg> tx = start_fake_batch(3);
        batch_msg::File unlogged = file("a.png", true);
        unlogged.result.log_error = "log.csv: No space left on device";
        tx.send(std::move(unlogged));
        drain_batch_channel(*state);
        EXPECT_EQ(state->status, c.note);  // said at once, while the batch runs
        tx.send(file("b.png", true));
        tx.send(file("c.png", false));
        if (c.cancelled) {
            tx.send(batch_msg::Cancelled{});
        } else {
            tx.send(batch_msg::Done{});
        }
        drain_batch_channel(*state);
        EXPECT_EQ(state->converter.batch_ok, 2u);
        EXPECT_EQ(state->status, c.note);
        ASSERT_EQ(state->toasts.size(), 1u);
        EXPECT_EQ(state->toasts[0].message, c.end);
    }
}

// Told to stop while a file is decoded, the batch says it is stopping; should that file's encode have
// begun meanwhile, the status line names it as the file finished first.
TEST_F(FrameUpdate, AStopNamesTheFileOnlyOnceItsEncodeHasBegun) {
    Sender<BatchMsg> tx = start_fake_batch(2);
    ConverterState& page = state->converter;
    page.batch_cancel->store(true);
    EXPECT_EQ(batch_stopping_text(0, page), "正在停止…");
    tx.send(batch_msg::Encoding{0, "/out/a.qpx"});
    drain_batch_channel(*state);
    EXPECT_EQ(state->status, "正在完成 a.qpx，之后停止…");
    tx.send(file("a.png", true));
    drain_batch_channel(*state);
    EXPECT_EQ(batch_stopping_text(0, page), "正在停止…");
    tx.send(batch_msg::Cancelled{});
    drain_batch_channel(*state);
    EXPECT_EQ(state->status, "转换已取消");
}

TEST_F(FrameUpdate, BatchChannelIsReadOnlyWhileConverting) {
    Sender<BatchMsg> tx = start_fake_batch(1);
    state->converter.converting = false;
    tx.send(batch_msg::Done{});
    drain_batch_channel(*state);
    EXPECT_TRUE(state->converter.batch_rx);
    EXPECT_TRUE(state->status.empty());
}

TEST_F(FrameUpdate, DiagnosticsTakeOneMessagePerRun) {
    auto [tx, rx] = make_channel<DiagMsg>();
    state->diagnostics.diag_rx.emplace(std::move(rx));
    state->diagnostics.diag_running = true;
    drain_diag_channel(*state);
    EXPECT_TRUE(state->diagnostics.diag_running);  // nothing yet
    tx.send(DiagMsg{{{"grab", "ok", true}, {"codec", "bad", false}}, {"line 1"}});
    drain_diag_channel(*state);
    EXPECT_FALSE(state->diagnostics.diag_running);
    EXPECT_FALSE(state->diagnostics.diag_rx);
    EXPECT_EQ(state->diagnostics.diag_results.size(), 2u);
    EXPECT_EQ(state->diagnostics.diag_log, std::vector<std::string>{"line 1"});
}

TEST_F(FrameUpdate, CaptureErrorIsShownAsItCame) {
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    drain_screenshot_channel(*state);
    EXPECT_TRUE(state->capture.screenshot_rx);  // no message: the receiving end stays
    tx.send(ScreenshotError{"截图失败: grab refused"});
    drain_screenshot_channel(*state);
    EXPECT_EQ(state->status, "截图失败: grab refused");
    EXPECT_EQ(state->toasts.back().message, "截图失败: grab refused");
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Error);
    EXPECT_FALSE(state->capture.screenshot_rx);
    EXPECT_EQ(fake.dialogs.save_calls, 0);
}

TEST_F(FrameUpdate, CaptureIsSavedWhereTheUserSays) {
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    const std::filesystem::path target = home.dir() / "shot.qpx";
    fake.dialogs.save_answers = {target.string()};
    tx.send(EncodedScreenshot{std::vector<uint8_t>(153600, 7), 6220800});
    take_capture();
    EXPECT_EQ(fake.dialogs.last_suggested_name.rfind("screenshot_", 0), 0u);
    EXPECT_EQ(fake.dialogs.last_suggested_name.substr(fake.dialogs.last_suggested_name.size() - 4), ".qpx");
    EXPECT_EQ(state->status, "截图已保存: " + target.string() + " (150.0 KB, 压缩比 40.5x)");
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Info);
    EXPECT_EQ(std::filesystem::file_size(target), 153600u);
    EXPECT_FALSE(state->capture.saving);
}

TEST_F(FrameUpdate, ANameWithoutTheExtensionGetsIt) {
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    fake.dialogs.save_answers = {(home.dir() / "shot").string()};
    tx.send(EncodedScreenshot{{1, 2, 3}, 9});
    take_capture();
    EXPECT_EQ(std::filesystem::file_size(home.dir() / "shot.qpx"), 3u);
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "shot"));
    EXPECT_EQ(state->status.rfind("截图已保存: " + (home.dir() / "shot.qpx").string(), 0), 0u) << state->status;
}

TEST_F(FrameUpdate, CancelledSaveDropsTheCapture) {
    for (const auto& [language, text] : {std::pair{0, "已取消保存截图"}, {1, "Capture not saved"}}) {
        state->language = static_cast<uint8_t>(language);
        auto [tx, rx] = make_channel<ScreenshotMsg>();
        state->capture.screenshot_rx.emplace(std::move(rx));
        tx.send(EncodedScreenshot{{1, 2, 3}, 0});
        take_capture();
        EXPECT_EQ(state->status, text);
        EXPECT_TRUE(state->toasts.empty());
        EXPECT_FALSE(state->capture.saving);
        EXPECT_FALSE(state->dialog);
    }
}

// One dialog at a time: a capture that arrives while another dialog is up waits for it to answer,
// without asking for frames meanwhile, and is then offered in its own dialog.
TEST_F(FrameUpdate, ACaptureWaitsForTheDialogUp) {
    fake.dialogs.hold();
    fake.dialogs.folder_answer = (home.dir() / "out").string();
    ASSERT_TRUE(ask_dialog(*state, DialogQuestion(&fake.dialogs, {platform::DialogKind::PickFolder}),
                           [](AppState& s, const std::vector<std::string>& paths) {
                               s.converter.custom_output_dir = paths.at(0);
                           }));
    EXPECT_FALSE(ask_dialog(*state, DialogQuestion(&fake.dialogs, {platform::DialogKind::OpenFile}), {}));
    EXPECT_EQ(fake.dialogs.open_calls, 0);
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    tx.send(EncodedScreenshot{{5, 6}, 6});
    take_capture();
    ASSERT_TRUE(state->capture.saving);
    EXPECT_EQ(state->capture.saving->step, CaptureSave::Step::Waiting);
    EXPECT_EQ(fake.dialogs.save_calls, 0);
    EXPECT_FALSE(needs_next_frame(*state));
    EXPECT_FALSE(idle_poll(*state));

    const std::filesystem::path target = home.dir() / "waited.qpx";
    fake.dialogs.save_answers = {target.string()};
    fake.dialogs.release();
    EXPECT_TRUE(idle_poll(*state));  // the answer wakes the window
    // Its frame takes the folder's answer, then shows the capture's dialog.
    take_dialog_answer(*state);
    drain_screenshot_channel(*state);
    EXPECT_EQ(state->converter.custom_output_dir, home.dir() / "out");
    EXPECT_EQ(fake.dialogs.save_calls, 1);
    take_capture();
    EXPECT_EQ(std::filesystem::file_size(target), 2u);
    EXPECT_EQ(state->status.rfind("截图已保存: ", 0), 0u) << state->status;
}

TEST_F(FrameUpdate, FailedSaveKeepsTheCaptureAndAsksAgain) {
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    const std::filesystem::path good = home.dir() / "again.qpx";
    fake.dialogs.save_answers = {(home.dir() / "no/such/folder/x.qpx").string(), good.string()};
    tx.send(EncodedScreenshot{{1, 2, 3, 4}, 0});
    take_capture();
    // The status line has the whole path, the toast the file's name and the reason.
    EXPECT_EQ(state->status, "保存失败: " + (home.dir() / "no/such/folder/x.qpx").string() + ": No such file or directory");
    EXPECT_EQ(state->toasts.back().message, "保存失败: x.qpx: No such file or directory");
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Error);
    ASSERT_TRUE(state->capture.saving);
    EXPECT_EQ(fake.dialogs.save_calls, 2);  // offered again at once
    take_capture();
    EXPECT_EQ(fake.dialogs.save_calls, 2);
    EXPECT_EQ(std::filesystem::file_size(good), 4u);
    EXPECT_EQ(state->status.rfind("截图已保存: ", 0), 0u) << state->status;  // ratio 1.0 for size 0
    EXPECT_NE(state->status.find("压缩比 1.0x"), std::string::npos);
}

// A capture's file is written on a worker, not in the frame that took the dialog's answer: the frames
// meanwhile only say so, ask for none, and take no other capture (the next one's message waits in its
// channel); the write's end wakes the window, and its frame says it and takes the next capture.
TEST_F(FrameUpdate, ACapturesFileIsWrittenOnAWorker) {
    test::GatedSpawner gated;
    platform::Services services = fake.services();
    services.threads = &gated;
    state = create_app_state(std::nullopt, services);
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    const std::filesystem::path target = home.dir() / "held.qpx";
    fake.dialogs.save_answers = {target.string()};
    tx.send(EncodedScreenshot{{1, 2, 3, 4, 5}, 15});
    drain_screenshot_channel(*state);
    EXPECT_EQ(state->status, "截图完成，请选择保存位置");
    take_dialog_answer(*state);
    EXPECT_EQ(state->status, "正在保存截图: " + target.string());
    EXPECT_EQ(gated.starts, 1);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(writing_capture(state->capture.write));

    auto [next_tx, next_rx] = make_channel<ScreenshotMsg>();  // the next capture, as start_screenshot
    state->capture.screenshot_rx.emplace(std::move(next_rx));
    next_tx.send(EncodedScreenshot{{9}, 3});
    drain_screenshot_channel(*state);
    EXPECT_FALSE(needs_next_frame(*state));
    EXPECT_FALSE(idle_poll(*state));
    EXPECT_EQ(fake.dialogs.save_calls, 1);

    gated.open();
    join_worker(state->capture.write.thread);
    EXPECT_TRUE(needs_next_frame(*state));
    EXPECT_TRUE(idle_poll(*state));
    drain_screenshot_channel(*state);
    EXPECT_EQ(std::filesystem::file_size(target), 5u);
    ASSERT_FALSE(state->toasts.empty());
    EXPECT_EQ(state->toasts.back().message.rfind("截图已保存: " + target.string(), 0), 0u);
    // In the same frame, the next capture is taken and offered.
    EXPECT_EQ(state->status, "截图完成，请选择保存位置");
    EXPECT_EQ(fake.dialogs.save_calls, 2);
}

// A capture whose log line could not be written says so once, as it arrives, and is saved as usual.
TEST_F(FrameUpdate, ACaptureWithoutItsLogLineSaysSoOnce) {
    for (uint8_t language : {0, 1}) {
        state = create_app_state(std::nullopt, fake.services());
        state->language = language;
        const std::string note = language == 0
                                     ? "已转换，日志写入失败: log.csv: File too large"
                                     : "converted; the log could not be written: log.csv: File too large";
        auto [tx, rx] = make_channel<ScreenshotMsg>();
        state->capture.screenshot_rx.emplace(std::move(rx));
        const std::filesystem::path good = home.dir() / (language == 0 ? "shot0.qpx" : "shot1.qpx");
        fake.dialogs.save_answers = {(home.dir() / "no/such/folder/x.qpx").string(), good.string()};
        tx.send(EncodedScreenshot{{1, 2, 3, 4}, 12, "log.csv: File too large"});
        take_capture();  // the first save fails: offered again
        take_capture();
        EXPECT_EQ(std::filesystem::file_size(good), 4u);
        ASSERT_EQ(state->toasts.size(), 3u);
        EXPECT_EQ(state->toasts[0].message, note);
        EXPECT_EQ(state->toasts[0].kind, ToastKind::Warning);
        EXPECT_EQ(state->toasts[1].kind, ToastKind::Error);  // the failed save
        EXPECT_EQ(state->toasts[2].message.rfind("截图已保存: ", 0), 0u) << state->toasts[2].message;
    }
}

TEST_F(FrameUpdate, CopyFailureIsAnErrorToastInChinese) {
    state->language = 1;
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    tx.send(ScreenshotCopyFailed{"剪贴板被占用"});
    drain_screenshot_channel(*state);
    EXPECT_EQ(state->status, "复制到剪贴板失败: 剪贴板被占用");
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].message, state->status);
    EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
    EXPECT_FALSE(state->capture.screenshot_rx);
    EXPECT_EQ(fake.dialogs.save_calls, 0);
}

TEST_F(FrameUpdate, OneCaptureAtATime) {
    fake.grabber.picture = qpx::BgraBuffer{std::vector<uint8_t>(8 * 8 * 4, 90), 8, 8};  // the fake overlay cancels
    start_screenshot(*state);
    EXPECT_EQ(state->status, "正在启动截图...");
    EXPECT_TRUE(state->capture.screenshot_rx);
    EXPECT_EQ(fake.spawner.starts, 1);
    join_worker(state->workers.capture);
    EXPECT_FALSE(fake.capture_gate.busy());  // opened by the worker after its last message

    // While another capture (the viewer's) holds the gate, a start changes nothing but says so.
    {
        platform::CaptureGate::Pass viewer = fake.capture_gate.try_enter();
        state->status = "something else";
        start_screenshot(*state);
        EXPECT_EQ(state->status, "something else");
        EXPECT_EQ(fake.spawner.starts, 1);
        ASSERT_EQ(state->toasts.size(), 1u);
        EXPECT_EQ(state->toasts[0].message, "截图进行中");
        EXPECT_EQ(state->toasts[0].kind, ToastKind::Info);
    }

    // A finished capture whose message has not been taken yet is not replaced either.
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    tx.send(ScreenshotError{"截图失败: x"});
    state->language = 1;
    start_screenshot(*state);
    EXPECT_EQ(fake.spawner.starts, 1);
    ASSERT_EQ(state->toasts.size(), 2u);
    EXPECT_EQ(state->toasts[1].message, "A capture is already running");
    drain_screenshot_channel(*state);
    EXPECT_EQ(state->status, "截图失败: x");
}

// The capture worker's overlay stays open until the test lets it end.
class HeldOverlay {
public:
    explicit HeldOverlay(test::FakeCaptureOverlay& overlay, platform::OverlayOutcome answer) {
        overlay.on_run = [this, answer](const qpx::BgraBuffer&, const std::atomic<bool>&) -> Result<platform::OverlayOutcome> {
            std::unique_lock lock(mutex_);
            open_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            return answer;
        };
    }
    void wait_open() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, released_ = false;
};

// Hotkey, tab bar and the viewer's entry are all refused while the worker's overlay is open; the
// running capture's result then arrives, is logged once and is offered until it is saved.
TEST_F(FrameUpdate, StartsWhileACaptureRunsAreRefusedAndItsResultArrives) {
    test::FakeScreenGrabber& grabber = fake.grabber;
    grabber.picture = qpx::BgraBuffer{std::vector<uint8_t>(20 * 10 * 4), 20, 10};
    for (size_t i = 0; i < grabber.picture->pixels.size(); ++i) grabber.picture->pixels[i] = uint8_t(i * 7);
    HeldOverlay overlay(fake.overlay, {platform::OverlayAction::Confirm, {2, 1, 12, 6}});
    start_screenshot(*state);
    overlay.wait_open();

    fake.keyboard.down = {platform::Key::Ctrl, platform::Key::Shift, platform::Key::S};
    fake.clock.advance_ms(301);
    poll_screenshot_hotkey(*state);
    EXPECT_EQ(fake.clock.t, state->capture.last_hotkey);  // the hotkey fired ...
    start_screenshot(*state);                             // ... and so does the tab bar's button
    // A refused start says why, in the captions' language; once while that toast shows (the hotkey
    // held down fires every 300 ms).
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].message, "截图进行中");
    EXPECT_EQ(state->toasts[0].kind, ToastKind::Info);
    fake.clock.advance_ms(301);
    poll_screenshot_hotkey(*state);
    EXPECT_EQ(state->toasts.size(), 1u);
    state->language = 1;
    start_screenshot(*state);
    ASSERT_EQ(state->toasts.size(), 2u);
    EXPECT_EQ(state->toasts[1].message, "A capture is already running");
    // The viewer's toolbar says it as the failure of its capture.
    state->language = 0;
    start_screenshot(*state, CaptureEntry::ViewerToolbar);
    EXPECT_EQ(state->status, "截图失败: 截图已在进行中");
    ASSERT_EQ(state->toasts.size(), 3u);
    EXPECT_EQ(state->toasts[2].kind, ToastKind::Error);
    EXPECT_EQ(log.str(), "Screenshot failed: 截图已在进行中\n");
    EXPECT_EQ(fake.spawner.starts, 1);
    EXPECT_EQ(grabber.grabs.load(), 1);

    overlay.release();
    join_worker(state->workers.capture);
    EXPECT_FALSE(fake.capture_gate.busy());
    const std::filesystem::path target = home.dir() / "shot.qpx";
    fake.dialogs.save_answers = {(home.dir() / "no/such/folder/x.qpx").string(), target.string()};
    take_capture();
    EXPECT_EQ(state->status.rfind("保存失败: ", 0), 0u) << state->status;
    take_capture();  // offered again
    EXPECT_EQ(state->status.rfind("截图已保存: ", 0), 0u) << state->status;

    const std::string stream = test::read_text(target);
    Result<DecodedImage> saved = decode_image(ByteSpan(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->width, 10u);
    ASSERT_EQ(saved->height, 5u);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 10; ++x) {
            const uint8_t* bgra = &grabber.picture->pixels[((1 + y) * 20 + 2 + x) * 4];
            const uint8_t* rgb = &saved->pixels[(y * 10 + x) * 3];
            ASSERT_TRUE(rgb[0] == bgra[2] && rgb[1] == bgra[1] && rgb[2] == bgra[0]) << x << "," << y;
        }
    }
    // One log line for the capture, not one per offer of the save dialog.
    const std::string log = test::read_text(home.log_file());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("\"screenshot.png\",10,5,"), std::string::npos) << log;
}

TEST_F(FrameUpdate, ThreadsThatCannotStartAreReported) {
    fake.spawner.fail = true;
    start_screenshot(*state);
    EXPECT_FALSE(fake.capture_gate.busy());
    EXPECT_FALSE(state->capture.screenshot_rx);
    EXPECT_EQ(state->status, "截图失败: Resource temporarily unavailable");
    start_self_test(*state);
    EXPECT_FALSE(state->diagnostics.diag_running);
    EXPECT_FALSE(state->diagnostics.diag_rx);
    state->converter.input_files = {home.dir() / "a.png"};
    start_batch_ui(*state);
    EXPECT_FALSE(state->converter.converting);
    EXPECT_FALSE(state->converter.batch_cancel);
    EXPECT_FALSE(state->converter.batch_rx);
    ASSERT_EQ(state->toasts.size(), 3u);
    for (const Toast& t : state->toasts) EXPECT_EQ(t.kind, ToastKind::Error);
}

TEST_F(FrameUpdate, WorkersReportThroughTheirChannels) {
    state->converter.use_rans = true;
    state->converter.delta_lv = 5;
    state->converter.input_files = {home.dir() / "missing.png"};
    start_batch_ui(*state);
    EXPECT_TRUE(state->converter.converting);
    EXPECT_EQ(codec_tuning().load(), (TuningValues{0, 5, 0, 1}));
    start_self_test(*state);
    join_worker(state->workers.batch);
    join_worker(state->workers.self_test);
    drain_batch_channel(*state);
    drain_diag_channel(*state);
    EXPECT_FALSE(state->converter.converting);
    EXPECT_FALSE(state->diagnostics.diag_running);
    codec_tuning().store(TuningValues{});
}

TEST_F(FrameUpdate, HotkeyStartsACaptureAfterTheStartUpDebounce) {
    fake.keyboard.down = {platform::Key::Ctrl, platform::Key::Shift, platform::Key::S};
    poll_screenshot_hotkey(*state);
    EXPECT_TRUE(state->status.empty());
    fake.clock.advance_ms(301);
    poll_screenshot_hotkey(*state);
    EXPECT_EQ(state->status, "正在启动截图...");
    EXPECT_FALSE(state->capture.screenshot_requested);
    join_worker(state->workers.capture);
    drain_screenshot_channel(*state);  // the fake grab's "No screen"
    // A hit while another capture holds the gate is refused: the status stays, a toast tells it.
    {
        platform::CaptureGate::Pass running = fake.capture_gate.try_enter();
        state->status = "kept";
        fake.clock.advance_ms(301);
        poll_screenshot_hotkey(*state);
        EXPECT_EQ(state->status, "kept");
        EXPECT_EQ(fake.spawner.starts, 1);
        EXPECT_EQ(state->toasts.back().message, "截图进行中");
    }
    // The shortcut is read from the settings every frame.
    state->settings_page.settings.screenshot_shortcut = "Alt+Z";
    fake.keyboard.down = {platform::Key::Alt, platform::Key::Z};
    fake.clock.advance_ms(301);
    poll_screenshot_hotkey(*state);
    EXPECT_EQ(fake.spawner.starts, 2);
}

TEST_F(FrameUpdate, NextFrameIsNeededOnlyWhileSomethingChanges) {
    EXPECT_FALSE(needs_next_frame(*state));
    platform::CaptureGate::Pass capture;
    const std::vector<std::pair<const char*, std::function<void(AppState&)>>> changes = {
        {"a toast", [](AppState& s) { push_toast(s.toasts, "m", ToastKind::Info); }},
        {"a repaint request", [](AppState& s) { request_repaint(s); }},
        {"a batch", [](AppState& s) { s.converter.converting = true; }},
        {"a self-test", [](AppState& s) { s.diagnostics.diag_running = true; }},
        {"a capture", [&](AppState&) { capture = fake.capture_gate.try_enter(); }},
        {"a viewer decode",
         [](AppState& s) {
             s.tab = Tab::Viewer;
             s.viewer.full_requested = true;
         }},
        {"a capture to save",
         [](AppState& s) { s.capture.saving = CaptureSave{std::make_shared<const EncodedScreenshot>()}; }},
    };
    for (const auto& [what, change] : changes) {
        auto s = create_app_state(std::nullopt, fake.services());
        change(*s);
        EXPECT_TRUE(needs_next_frame(*s)) << what;
        capture.release();
    }
    // A capture's message waiting to be taken; none waiting (a cancelled capture) is quiet.
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    state->capture.screenshot_rx.emplace(std::move(rx));
    EXPECT_FALSE(needs_next_frame(*state));
    tx.send(ScreenshotError{"x"});
    EXPECT_TRUE(needs_next_frame(*state));
}

// While the viewer's load runs on its worker the window draws only what moves: a frame when the load's
// turning mark reaches its next step (eight a second) and one when the load's outcome comes, not a frame
// every sixtieth of a second while the worker works.
TEST_F(FrameUpdate, ARunningLoadAsksForAFramePerStepOfItsMarkAndOneForItsOutcome) {
    state->tab = Tab::Viewer;
    auto [tx, rx] = make_channel<LoadOutcome>();
    state->viewer.loads.running.emplace(std::move(rx));
    state->viewer_spinner_step = spinner_step(*state);  // as the frame drew it
    EXPECT_TRUE(viewer_needs_redraw(state->viewer));    // the viewer is not settled
    EXPECT_FALSE(needs_next_frame(*state));
    EXPECT_FALSE(idle_poll(*state));
    fake.clock.advance_ms(1000 / kSpinnerSteps - 1);
    EXPECT_FALSE(idle_poll(*state));
    fake.clock.advance_ms(1);
    EXPECT_TRUE(idle_poll(*state));  // the mark's next step
    state->viewer_spinner_step = spinner_step(*state);
    EXPECT_FALSE(idle_poll(*state));
    tx.send(LoadOutcome{});
    EXPECT_TRUE(idle_poll(*state));  // the outcome, for the frame to take
}

// A step from a picture on screen whose load runs: no frame until the load's next, but one when
// kSlowOpen has passed since the open, which gives the page up to the loading page at once rather than
// at the load's next frame.
TEST_F(FrameUpdate, ASlowSwitchWakesTheWindowWhenItsTimeHasPassed) {
    state->tab = Tab::Viewer;
    ViewerState& v = state->viewer;
    auto [tx, rx] = make_channel<LoadOutcome>();
    v.loads.running.emplace(std::move(rx));
    v.switching = FileSwitch{.left = "/d/a.qpx", .since = fake.clock.now(), .arrival = std::nullopt};
    fake.clock.advance_ms(300 - 1);
    state->viewer_spinner_step = spinner_step(*state);  // a frame of the load's mark has just been drawn
    EXPECT_FALSE(needs_next_frame(*state));
    EXPECT_FALSE(idle_poll(*state));
    fake.clock.advance_ms(1);
    ASSERT_EQ(spinner_step(*state), state->viewer_spinner_step);  // no step of the mark falls here
    EXPECT_TRUE(slow_open_due(v, fake.clock.now()));
    EXPECT_TRUE(idle_poll(*state));
}

// The viewer's work is taken by its page, which draws only while its tab shows: on another tab what
// it would take (a load's outcome, a folder's listing, a slow switch, a preview's texture to make) asks
// for no frames, which would otherwise come at the idle rate until the tab is shown again. Save HD's end
// is taken on every tab.
TEST_F(FrameUpdate, TheViewersWorkAsksForFramesOnlyWhileItsTabShows) {
    ViewerState& v = state->viewer;
    auto [load_tx, load_rx] = make_channel<LoadOutcome>();
    v.loads.running.emplace(std::move(load_rx));
    load_tx.send(LoadOutcome{});
    auto [list_tx, list_rx] = make_channel<FolderListing>();
    v.folder.running.emplace(std::move(list_rx));
    list_tx.send(FolderListing{});
    v.switching = FileSwitch{.left = "/d/a.qpx", .since = fake.clock.now(), .arrival = std::nullopt};
    fake.clock.advance_ms(1000);
    for (const Tab tab : {Tab::ToQpx, Tab::Changelog, Tab::Diagnostics}) {
        state->tab = tab;
        EXPECT_FALSE(idle_poll(*state));
    }
    state->tab = Tab::Viewer;
    EXPECT_TRUE(idle_poll(*state));
    // A load waiting to start (the page starts it).
    v.switching.reset();
    v.loads.running.reset();
    v.loads.queued = LoadJob{};
    state->tab = Tab::ToQpx;
    EXPECT_FALSE(needs_next_frame(*state));
    state->tab = Tab::Viewer;
    EXPECT_TRUE(needs_next_frame(*state));

    v.loads.queued.reset();
    auto [save_tx, save_rx] = make_channel<Result<std::filesystem::path>>();
    v.hd_save.running.emplace(std::move(save_rx));
    state->tab = Tab::ToQpx;
    EXPECT_TRUE(needs_next_frame(*state));
}

TEST_F(FrameUpdate, IdlePollsTheHotkeyAndTheLogCount) {
    EXPECT_FALSE(idle_poll(*state));
    // A record added to the log: read on a worker, then one frame to show the new count.
    test::write_text(home.log_file(), "文件名,a\nx.png,1\n");
    EXPECT_FALSE(idle_poll(*state));  // starts the read
    ASSERT_TRUE(state->log_counter.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(2)));
    EXPECT_TRUE(idle_poll(*state));
    EXPECT_FALSE(idle_poll(*state));  // once per change
    // The log window open, its rows read (the count unchanged): one frame to draw them.
    state->show_log = true;
    EXPECT_FALSE(idle_poll(*state));
    ASSERT_TRUE(state->log_view.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(2)));
    EXPECT_TRUE(idle_poll(*state));
    EXPECT_FALSE(idle_poll(*state));
    // The hotkey held past the start-up debounce starts a capture from the poll itself.
    fake.keyboard.down = {platform::Key::Ctrl, platform::Key::Shift, platform::Key::S};
    fake.clock.advance_ms(301);
    EXPECT_TRUE(idle_poll(*state));
    EXPECT_EQ(state->status, "正在启动截图...");
    EXPECT_EQ(fake.spawner.starts, 1);
}

TEST_F(FrameUpdate, DropsFollowTheCurrentTab) {
    take_dropped_files(*state, {"/d/a.png", "/d/b.qpx"});
    EXPECT_EQ(state->converter.input_files.size(), 1u);
    EXPECT_EQ(state->status, "Added 1 files");
    state->tab = Tab::Viewer;
    take_dropped_files(*state, {"/d/b.qpx", "/d/c.qpx"});
    EXPECT_EQ(state->viewer.current_path, "/d/b.qpx");
    EXPECT_EQ(state->status, "Opened: /d/b.qpx");
}

// Holds each worker back until the gate opens, so it is still going when the state is dropped.
class LateSpawner final : public platform::ThreadSpawner {
public:
    std::shared_ptr<std::atomic<bool>> gate;  // set before the first spawn
    std::atomic<int> finished{0};
    Result<std::thread> spawn(std::function<void()> body, platform::ThreadRole) override {
        return std::thread([this, gate = gate, body = std::move(body)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!gate->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            body();
            ++finished;
        });
    }
};

TEST(Shutdown, CancelsTheBatchAndJoinsEveryWorker) {
    test::TempHome home;
    test::FakeServices fake;
    LateSpawner late;
    platform::Services services = fake.services();
    services.threads = &late;
    auto state = create_app_state(std::nullopt, services);
    // The workers start their work only once the state is being dropped (it sets this flag first).
    late.gate = state->workers.capture_cancel;
    state->converter.input_files = {home.dir() / "missing.png"};
    start_batch_ui(*state);
    start_screenshot(*state);
    start_self_test(*state);
    const std::shared_ptr<std::atomic<bool>> cancel = state->converter.batch_cancel;
    const std::shared_ptr<std::atomic<bool>> capture_cancel = state->workers.capture_cancel;
    state.reset();
    EXPECT_EQ(late.finished.load(), 3);
    EXPECT_TRUE(cancel->load());
    EXPECT_TRUE(capture_cancel->load());
}

TEST(TimeOfDay, IsUtcHoursMinutesSeconds) {
    EXPECT_EQ(utc_time_of_day(0), "00:00:00");
    EXPECT_EQ(utc_time_of_day(86399), "23:59:59");
    EXPECT_EQ(utc_time_of_day(1700000000), "22:13:20");
}

}  // namespace
}  // namespace qpx::app

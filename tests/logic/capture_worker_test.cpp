// The capture worker with fake grab, overlay and clipboard: which message each outcome sends, and the
// one log line of a capture handed over for saving.
#include "logic/capture_worker.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "logic/compress_log.h"

namespace qpx::app {
namespace {

using platform::OverlayAction;

// Drives the screenshot worker over a made-up 64 x 48 screen and checks the messages it sends and
// the log it leaves. SetUp builds one job from the fakes, a log path in a temporary home and two
// scripted clocks. run then sets the overlay's answer, calls the worker and collects what came
// through a fresh channel. A test that changes the picture, encoder or clipboard must do so before
// the worker runs, and since the fixture keeps such changes until the test ends, a test with
// several runs must put them back itself.
class CaptureWorker : public testing::Test {
protected:
    void SetUp() override {
        fake.grabber.picture = qpx::BgraBuffer{std::vector<uint8_t>(64 * 48 * 4), 64, 48};
        for (size_t i = 0; i < fake.grabber.picture->pixels.size(); ++i) {
            // Multiplying by 13 alone repeats after 256 bytes, which is exactly one row of 64
            // pixels, so the rows would all look alike. Adding i / 256 shifts each row by one, so
            // a crop taken at the wrong height shows up in the comparison.
            fake.grabber.picture->pixels[i] = uint8_t(i * 13 + i / 256);
        }
        job.devices = capture_devices(fake.services());
        job.log_path = home.log_file();
        // Each reading moves the clock on by 1234 ms, so two successive readings, 50 s and 51.234
        // s, give a duration the log can be checked for exactly. One more reading in between would
        // make it 2468.
        job.monotonic_now = [this] {
            const platform::MonotonicTime t = clock_now;
            clock_now += std::chrono::milliseconds(1234);
            return t;
        };
        job.unix_now = [] { return int64_t{1700000000}; };  // 22:13:20 UTC
    }
    // Runs the worker once; the messages it sent.
    std::vector<ScreenshotMsg> run(OverlayAction action, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        fake.overlay.on_run = test::FakeCaptureOverlay::answers(action, x0, y0, x1, y1);
        // A new channel for each run keeps messages of an earlier run out of the result. The loop
        // below stops at the first empty read, so it counts on the worker having sent everything
        // by the time it returns.
        auto [tx, rx] = make_channel<ScreenshotMsg>();
        run_screenshot_worker(job, tx);
        std::vector<ScreenshotMsg> sent;
        while (std::optional<ScreenshotMsg> m = rx.try_recv()) sent.push_back(std::move(*m));
        return sent;
    }
    std::vector<std::vector<std::string>> log_records() const {
        return parse_compress_log(test::read_text(home.log_file()));
    }

    test::TempHome home;
    test::FakeServices fake;
    ScreenshotJob job;
    platform::MonotonicTime clock_now{std::chrono::seconds(50)};
};

TEST_F(CaptureWorker, AConfirmedRegionIsEncodedLoggedAndHandedOver) {
    // The overlay answers with two corners, the second one exclusive: 36 - 4 = 32 wide and 19 - 3
    // = 16 high.
    const std::vector<ScreenshotMsg> sent = run(OverlayAction::Confirm, 4, 3, 36, 19);
    ASSERT_EQ(sent.size(), 1u);
    const auto* shot = std::get_if<EncodedScreenshot>(&sent[0]);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->original_size, 32u * 16 * 3);
    Result<DecodedImage> decoded = decode_image(shot->data);
    ASSERT_TRUE(decoded) << decoded.error();
    // The expected pixels are cut from the fake screen itself, by origin and size where run takes
    // corners. Equality byte for byte shows that encoding lost nothing.
    EXPECT_EQ(decoded->pixels,
              *bgra_chunks_to_rgb(*platform::crop_picture(*fake.grabber.picture, {4, 3, 32, 16})));

    const auto records = log_records();
    ASSERT_EQ(records.size(), 2u);  // the header and the capture's line
    const std::vector<std::string>& r = records[1];
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[0], "screenshot.png");
    EXPECT_EQ(r[1], "32");
    EXPECT_EQ(r[2], "16");
    EXPECT_EQ(r[3], "1.5");  // 1536 bytes
    EXPECT_EQ(r[7], "LosslessOnly");
    // Named from the method found in the encoded data, so the test holds whichever method the
    // encoder picks for these pixels.
    EXPECT_EQ(r[8], describe_method(decoded->method));
    EXPECT_EQ(r[9], "1234");
    EXPECT_EQ(r[10], "22:13:20");
}

// A log that cannot be written takes nothing from the capture: it is handed over with the reason.
TEST_F(CaptureWorker, ALogLineThatCannotBeWrittenIsNamedWithTheCapture) {
    std::filesystem::create_directories(home.log_file());  // a folder where the log should be
    const std::vector<ScreenshotMsg> sent = run(OverlayAction::Confirm, 4, 3, 36, 19);
    ASSERT_EQ(sent.size(), 1u);
    const auto* shot = std::get_if<EncodedScreenshot>(&sent[0]);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->log_error, home.log_file().string() + ": Is a directory");
    EXPECT_TRUE(decode_image(shot->data));
    // With the folder gone the same job can write its log, and the earlier failure must not linger
    // in the next message.
    std::filesystem::remove(home.log_file());
    const std::vector<ScreenshotMsg> logged = run(OverlayAction::Confirm, 4, 3, 36, 19);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::get<EncodedScreenshot>(logged[0]).log_error, "");
}

// A full-HD capture (with a stand-in encoder): the uncompressed size is width x height x 3.
TEST_F(CaptureWorker, FullHdCaptureSizes) {
    fake.grabber.picture = qpx::BgraBuffer{std::vector<uint8_t>(1920 * 1080 * 4, 40), 1920, 1080};
    job.encode = [](ByteSpan rgb, uint32_t, uint32_t) -> Result<EncodeResult> {
        EXPECT_EQ(rgb.size(), 6220800u);
        EncodeResult r;
        // 153600 bytes are 150 x 1024, which the log must show as 150.0. The contents are no real
        // image, so this test does not decode them.
        r.data = Bytes(153600, 1);
        r.method = method::RawZlib{};
        r.original_size = rgb.size();
        r.compressed_size = r.data.size();
        r.ratio = double(r.original_size) / double(r.compressed_size);
        return r;
    };
    const std::vector<ScreenshotMsg> sent = run(OverlayAction::Confirm, 0, 0, 1920, 1080);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<EncodedScreenshot>(sent[0]).original_size, 6220800u);
    const auto records = log_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], "screenshot.png");
    EXPECT_EQ(records[1][4], "150.0");
    EXPECT_EQ(records[1][7], "LosslessOnly");
    EXPECT_EQ(records[1][8], "RawZlib");
}

TEST_F(CaptureWorker, MessagesOfTheOtherOutcomes) {
    using Kind = CaptureOutcome::Kind;
    struct Case {
        const char* name;
        OverlayAction action;
        // Regions start at 0, 0, so these are also width and height; a width of 1 is too small
        // even at height 30.
        int32_t x1, y1;
        const char* clipboard_refusal;
        bool encoder_fails;
        bool grab_fails;
        const char* error;        // ScreenshotError text, or
        const char* copy_failed;  // ScreenshotCopyFailed reason; neither: ScreenshotEnded of `ended`
        Kind ended;
    } const cases[] = {
        {"cancelled", OverlayAction::Cancel, 30, 30, nullptr, false, false, nullptr, nullptr,
         Kind::Cancelled},
        {"too small", OverlayAction::Confirm, 1, 30, nullptr, false, false, nullptr, nullptr, Kind::TooSmall},
        {"copied", OverlayAction::Copy, 30, 30, nullptr, false, false, nullptr, nullptr, Kind::Copied},
        {"copy refused", OverlayAction::Copy, 30, 30, "剪贴板被占用", false, false, nullptr, "剪贴板被占用",
         Kind::CopyFailed},
        {"encoder failed", OverlayAction::Confirm, 30, 30, nullptr, true, false, "QPX 编码失败: out of ideas",
         nullptr, Kind::Failed},
        {"grab failed", OverlayAction::Confirm, 30, 30, nullptr, false, true, "截图失败: No screen", nullptr,
         Kind::Failed},
    };
    // A copy, because the failing grab empties the fake's picture and the other cases need it
    // back.
    const qpx::BgraBuffer screen = *fake.grabber.picture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clipboard_refusal) {
            fake.clipboard.refusal = c.clipboard_refusal;
        } else {
            fake.clipboard.refusal.reset();
        }
        // Set back for each case; otherwise the failing encoder would still be in place for the
        // case after it.
        job.encode = encode_lossless;
        if (c.encoder_fails) {
            job.encode = [](ByteSpan, uint32_t, uint32_t) -> Result<EncodeResult> {
                return Error{"out of ideas"};
            };
        }
        if (c.grab_fails) {
            fake.grabber.picture.reset();
        } else {
            fake.grabber.picture = screen;
        }
        const std::vector<ScreenshotMsg> sent = run(c.action, 0, 0, c.x1, c.y1);
        ASSERT_EQ(sent.size(), 1u);
        if (c.error) {
            // std::get throws when the message is of another type, so a wrong kind of message
            // fails the test as well as a wrong text.
            EXPECT_EQ(std::get<ScreenshotError>(sent[0]).text, c.error);
        } else if (c.copy_failed) {
            EXPECT_EQ(std::get<ScreenshotCopyFailed>(sent[0]).reason, c.copy_failed);
        } else {
            EXPECT_EQ(std::get<ScreenshotEnded>(sent[0]).kind, c.ended);
        }
        // The cases share one home, so a log written by one of them would stay and fail the later
        // ones too.
        EXPECT_FALSE(std::filesystem::exists(home.log_file())) << "no log line";
    }
    EXPECT_EQ(copy_failed_text(ScreenshotCopyFailed{"剪贴板被占用"}), "复制到剪贴板失败: 剪贴板被占用");
}

TEST_F(CaptureWorker, AMessageForAReceiverThatIsGoneIsDropped) {
    // run keeps its receiver alive while the worker works, so the overlay and the channel are set
    // up separately here and the receiver is destroyed first.
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 0, 0, 8, 8);
    auto [tx, rx] = make_channel<ScreenshotMsg>();
    { Receiver<ScreenshotMsg> gone = std::move(rx); }
    run_screenshot_worker(job, tx);
    EXPECT_EQ(log_records().size(), 2u);  // logged when handed over, received or not
}

}  // namespace
}  // namespace qpx::app

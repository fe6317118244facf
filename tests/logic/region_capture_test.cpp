// Region capture with fake grab, overlay and clipboard: every outcome, the clamp, the copy's bitmap and
// the makers of its stream and PNG, the raw-container fallback, and the priority of the work after the
// overlay.
#include "logic/region_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/fakes.h"
#include "app/thread_nice.h"
#include "image_files/image_decoders.h"

namespace qpx::app {
namespace {

using platform::OverlayAction;
using Kind = CaptureOutcome::Kind;

// A picture whose every pixel differs from its neighbours; the fourth byte varies too.
qpx::BgraBuffer picture(uint32_t w, uint32_t h) {
    qpx::BgraBuffer p{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i * 37 + (i >> 9));
    return p;
}

qpx::BgraBuffer crop(const qpx::BgraBuffer& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return *platform::crop_picture(p, {x, y, w, h});
}

// The RGB bytes a stream decodes to, compared with a region's pixels.
void expect_stream_of(const Bytes& stream, const qpx::BgraBuffer& region) {
    Result<DecodedImage> decoded = decode_image(stream);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, region.width);
    EXPECT_EQ(decoded->height, region.height);
    EXPECT_EQ(decoded->pixels, *bgra_chunks_to_rgb(region));
}

// A PNG that decodes to exactly the region's pixels as opaque RGB (the fourth byte is no alpha).
void expect_png_of(const Result<Bytes>& png, const qpx::BgraBuffer& region) {
    ASSERT_TRUE(png) << png.error();
    Result<Picture> decoded = decode_picture(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, region.width);
    ASSERT_EQ(decoded->height, region.height);
    ASSERT_EQ(decoded->channels, 3);
    EXPECT_TRUE(decoded->samples == *bgra_chunks_to_rgb(region));
}

class RegionCapture : public testing::Test {
protected:
    void SetUp() override { fake.grabber.picture = screen; }
    CaptureOutcome capture() { return capture_region(capture_devices(fake.services()), stop); }
    test::FakeServices fake;
    qpx::BgraBuffer screen = picture(128, 64);
    std::atomic<bool> stop{false};
};

TEST_F(RegionCapture, OutcomesOfTheOverlay) {
    struct Case {
        const char* name;
        OverlayAction action;
        int32_t x0, y0, x1, y1;
        Kind kind;
        const char* text;
        platform::PixelRect region;  // Region and Copied: what comes out
    } const cases[] = {
        {"confirm", OverlayAction::Confirm, 10, 5, 50, 35, Kind::Region, "", {10, 5, 40, 30}},
        {"confirm, dragged backwards",
         OverlayAction::Confirm,
         50,
         35,
         10,
         5,
         Kind::Region,
         "",
         {10, 5, 40, 30}},
        {"confirm, 2 x 2", OverlayAction::Confirm, 3, 3, 5, 5, Kind::Region, "", {3, 3, 2, 2}},
        {"confirm beyond the monitor: clamped",
         OverlayAction::Confirm,
         -20,
         -5,
         30,
         1000,
         Kind::Region,
         "",
         {0, 0, 30, 64}},
        {"confirm, 1 x 200", OverlayAction::Confirm, 7, 0, 8, 200, Kind::TooSmall, "选区太小", {}},
        {"confirm wholly off the monitor",
         OverlayAction::Confirm,
         200,
         10,
         300,
         40,
         Kind::TooSmall,
         "选区太小",
         {}},
        {"confirm without a drag", OverlayAction::Confirm, 0, 0, 0, 0, Kind::TooSmall, "选区太小", {}},
        {"cancel", OverlayAction::Cancel, 10, 5, 50, 35, Kind::Cancelled, "Cancelled", {}},
        {"copy", OverlayAction::Copy, 10, 5, 110, 55, Kind::Copied, "Cancelled", {10, 5, 100, 50}},
        {"copy, 1 pixel wide: nothing copied",
         OverlayAction::Copy,
         10,
         5,
         11,
         55,
         Kind::Cancelled,
         "Cancelled",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clipboard.offers.clear();
        fake.overlay.on_run = test::FakeCaptureOverlay::answers(c.action, c.x0, c.y0, c.x1, c.y1);
        const CaptureOutcome out = capture();
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.text, c.text);
        const qpx::BgraBuffer want =
            c.region.width ? crop(screen, c.region.x, c.region.y, c.region.width, c.region.height)
                           : qpx::BgraBuffer{};
        if (c.kind == Kind::Region) {
            EXPECT_EQ(out.region.width, want.width);
            EXPECT_EQ(out.region.height, want.height);
            EXPECT_TRUE(out.region.pixels == want.pixels);
        } else {
            EXPECT_TRUE(out.region.pixels.empty());
        }
        if (c.kind == Kind::Copied) {
            ASSERT_EQ(fake.clipboard.offers.size(), 1u);
            const platform::ClipboardImage& offered = fake.clipboard.offers[0];
            EXPECT_EQ(offered.bitmap.width, 100u);
            EXPECT_EQ(offered.bitmap.height, 50u);
            EXPECT_TRUE(offered.bitmap.pixels == want.pixels);  // the fourth byte unchanged
            ASSERT_TRUE(offered.stream);
            const Result<Bytes> stream = offered.stream(offered.bitmap.pixels, 100, 50, {});
            ASSERT_TRUE(stream) << stream.error();
            expect_stream_of(*stream, want);
            ASSERT_TRUE(offered.png);
            expect_png_of(offered.png(offered.bitmap.pixels, 100, 50, {}), want);
        } else {
            EXPECT_TRUE(fake.clipboard.offers.empty());
        }
    }
}

TEST_F(RegionCapture, FailuresSayWhy) {
    fake.clipboard.refusal = "剪贴板被占用";
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 0, 0, 20, 20);
    CaptureOutcome out = capture();
    EXPECT_EQ(out.kind, Kind::CopyFailed);
    EXPECT_EQ(out.text, "剪贴板被占用");

    fake.overlay.on_run = [](const qpx::BgraBuffer&,
                             const std::atomic<bool>&) -> Result<platform::OverlayOutcome> {
        return Error{"按键抓取失败 (status 1)"};
    };
    out = capture();
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_EQ(out.text, "按键抓取失败 (status 1)");

    fake.grabber.picture.reset();
    fake.overlay.runs = 0;
    out = capture();
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_EQ(out.text, "No screen");
    EXPECT_EQ(fake.overlay.runs.load(), 0);

    EXPECT_EQ(capture_region(CaptureDevices{}, stop).text, "No screen");
    fake.grabber.picture = screen;
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 0, 0, 20, 20);
    CaptureDevices no_clipboard = capture_devices(fake.services());
    no_clipboard.clipboard = nullptr;
    out = capture_region(no_clipboard, stop);
    EXPECT_EQ(out.kind, Kind::CopyFailed);
    EXPECT_EQ(out.text, "剪贴板不可用");
}

// The overlay is given the grab and the stop flag; a stop request comes back as a cancel.
TEST_F(RegionCapture, OverlayGetsTheGrabAndTheStopFlag) {
    fake.overlay.on_run = [&](const qpx::BgraBuffer& shown,
                              const std::atomic<bool>& s) -> Result<platform::OverlayOutcome> {
        EXPECT_TRUE(shown.pixels == screen.pixels);
        EXPECT_EQ(&s, &stop);
        return platform::OverlayOutcome{OverlayAction::Cancel, {}};
    };
    stop = true;
    EXPECT_EQ(capture().kind, Kind::Cancelled);
}

// The Copy hands the clipboard makers and returns: the encoder runs only when the clipboard makes the
// stream, on its own thread.
TEST_F(RegionCapture, CopyReturnsBeforeTheEncode) {
    std::atomic<int> encodes{0};
    const LosslessEncoder counting = [&](ByteSpan rgb, uint32_t w, uint32_t h) {
        ++encodes;
        return encode_lossless(rgb, w, h);
    };
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 5, 6, 40, 30);
    EXPECT_EQ(capture_region(capture_devices(fake.services()), stop, counting).kind, Kind::Copied);
    EXPECT_EQ(encodes.load(), 0);
    ASSERT_EQ(fake.clipboard.offers.size(), 1u);
    const platform::ClipboardImage& offered = fake.clipboard.offers[0];
    const Result<Bytes> stream = offered.stream(offered.bitmap.pixels, 35, 24, {});
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(encodes.load(), 1);
    expect_stream_of(*stream, crop(screen, 5, 6, 35, 24));
}

// The overlay answers the pointer at the priority its thread started with (the window's), and a Copy
// offers the region to the clipboard there too: the clipboard's own thread, which the first offer
// starts, answers every paste for the life of the program at the priority it starts with. The crop and
// encode after a confirmed region run below it.
TEST_F(RegionCapture, TheOverlayAndTheCopyRunAtTheWindowsPriorityAndTheWorkAfterThemBelow) {
    if (const std::optional<std::string> why = test::lowering_unseen()) GTEST_SKIP() << *why;
    const int window_nice = test::own_nice();
    const int lowered = std::min(window_nice + platform::kWorkerNiceSteps, platform::kLowestNice);
    int during_overlay = -100, during_encode = -100, during_offer = -100, after_copy = -100;
    const auto answer = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 0, 0, 8, 8);
    fake.overlay.on_run = [&](const qpx::BgraBuffer& grab, const std::atomic<bool>& stop) {
        during_overlay = test::own_nice();
        return answer(grab, stop);
    };
    const LosslessEncoder timed = [&](ByteSpan rgb, uint32_t w, uint32_t h) {
        during_encode = test::own_nice();
        return encode_lossless(rgb, w, h);
    };
    std::thread([&] {
        const CaptureOutcome captured = capture_region(capture_devices(fake.services()), stop);
        ASSERT_EQ(captured.kind, Kind::Region);
        ASSERT_TRUE(region_stream(captured.region, timed));
    }).join();
    EXPECT_EQ(during_overlay, window_nice);
    EXPECT_EQ(during_encode, lowered);

    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 0, 0, 8, 8);
    fake.clipboard.on_offer = [&] { during_offer = test::own_nice(); };
    std::thread([&] {
        EXPECT_EQ(capture_region(capture_devices(fake.services()), stop).kind, Kind::Copied);
        after_copy = test::own_nice();
    }).join();
    EXPECT_EQ(during_offer, window_nice);
    EXPECT_EQ(after_copy, lowered);
    EXPECT_EQ(test::own_nice(), window_nice);
}

TEST_F(RegionCapture, CopyFallsBackToTheRawContainerWhenTheEncoderFails) {
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Copy, 5, 6, 40, 30);
    const CaptureOutcome out = capture_region(
        capture_devices(fake.services()), stop,
        [](ByteSpan, uint32_t, uint32_t) -> Result<EncodeResult> { return Error{"encoder broke"}; });
    EXPECT_EQ(out.kind, Kind::Copied);
    ASSERT_EQ(fake.clipboard.offers.size(), 1u);
    const platform::ClipboardImage& offered = fake.clipboard.offers[0];
    const Result<Bytes> made = offered.stream(offered.bitmap.pixels, 35, 24, {});
    ASSERT_TRUE(made) << made.error();
    const Bytes& stream = *made;
    ASSERT_GE(stream.size(), 20u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), (Bytes{'V', 'R', 'W', 0x00, 0x06, 0x80}));
    const uint32_t payload = uint32_t(stream[14]) | uint32_t(stream[15]) << 8 | uint32_t(stream[16]) << 16 |
                             uint32_t(stream[17]) << 24;
    EXPECT_EQ(payload, stream.size() - 20);
    expect_stream_of(stream, crop(screen, 5, 6, 35, 24));
}

// The clipboard's stream maker: a stop asked before or during the encode ends it as stopped (the
// encode itself runs to its end); pixels that do not match the size are an error of their own.
TEST(ClipboardStream, StopsAndFailures) {
    const qpx::BgraBuffer region = picture(16, 8);
    std::atomic<bool> stop{false};
    int encodes = 0;
    const platform::FormatMaker make = clipboard_stream([&](ByteSpan rgb, uint32_t w, uint32_t h) {
        ++encodes;
        stop = true;  // asked to stop while it encodes
        return encode_lossless(rgb, w, h);
    });
    const StopTest asked = [&] { return stop.load(); };
    Result<Bytes> made = make(region.pixels, 16, 8, asked);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.stopped());
    EXPECT_EQ(encodes, 1);
    made = make(region.pixels, 16, 8, asked);  // stopped before the encode
    EXPECT_TRUE(!made && made.stopped());
    EXPECT_EQ(encodes, 1);

    made = make(region.pixels, 16, 9, {});
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.stopped());
    EXPECT_EQ(made.error(), "图像数据与尺寸不一致 (16x9, 512 字节)");
}

TEST(CapturePixels, BgraToRgb) {
    const qpx::BgraBuffer p{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
    EXPECT_EQ(*bgra_chunks_to_rgb(p), (Bytes{3, 2, 1, 7, 6, 5}));
    const Result<Bytes> bad = bgra_chunks_to_rgb(qpx::BgraBuffer{{1, 2, 3}, 2, 1});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "图像数据与尺寸不一致 (2x1, 3 字节)");
}

}  // namespace
}  // namespace qpx::app

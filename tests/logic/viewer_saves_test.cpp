// The viewer's saves: the name rule, the dialog asked again before a derived name replaces a file, the
// toolbar's capture worker with every outcome of the overlay, and Save HD in each format its names ask
// for, on its worker, one at a time.
#include "logic/viewer_saves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include "app/fakes.h"
#include "app/latch.h"
#include "common/file_io.h"
#include "common/time_text.h"
#include "image_files/image_decoders.h"
#include "logic/app_dirs.h"
#include "logic/dialog_question.h"
#include "logic/viewer_state.h"
#include "logic/worker.h"
#include "viewer_fixtures.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;
using platform::OverlayAction;

TEST(WithExtension, KeepsAddsOrReplaces) {
    const struct {
        const char* chosen;
        const char* ext;
        const char* written;
    } cases[] = {
        {"shot.qpx", "qpx", "shot.qpx"},
        {"shot.QPX", "qpx", "shot.qpx"},  // the extension is compared byte for byte
        {"shot", "qpx", "shot.qpx"},
        {".hidden", "qpx", ".hidden.qpx"},
        {"shot.png", "qpx", "shot.qpx"},
        {"a.b.c", "qpx", "a.b.qpx"},
        {"a.", "png", "a.png"},
        {"d/x.PNG", "png", "d/x.png"},
        {"/t/a.b/c", "png", "/t/a.b/c.png"},
        {"/t/p.jpg", "png", "/t/p.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_extension(c.chosen, c.ext), fs::path(c.written)) << c.chosen;
}

TEST(LocalFileStamp, FormatsTheLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(local_file_stamp(0), "19700101_000000");
    EXPECT_EQ(local_file_stamp(1778855405), "20260515_143005");
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// The answer of a question whose dialogs answer at every poll (a taken derived name shows the dialog
// again, so one question may take several polls); nothing when it was cancelled.
std::optional<fs::path> answer_of(DialogQuestion question) {
    for (int polls = 0; !question.answered(); ++polls) {
        if (polls == 100) ADD_FAILURE() << "the question never answered";
        if (polls == 100) return std::nullopt;
    }
    if (question.answer().empty()) return std::nullopt;
    EXPECT_EQ(question.answer().size(), 1u);
    return fs::path(question.answer().front());
}

class SavePath : public testing::Test {
  protected:
    fs::path at(const std::string& name) const { return home.dir() / name; }
    std::optional<fs::path> ask(std::vector<std::optional<std::string>> answers) {
        fake.dialogs.save_answers = std::move(answers);
        return answer_of(ask_save_path(&fake.dialogs, "截图_1.qpx", {"QPX Image", {"qpx"}}));
    }
    test::TempHome home;
    test::FakeServices fake;
};

TEST_F(SavePath, AddsTheExtensionAndAsksBeforeADerivedNameReplacesAFile) {
    EXPECT_EQ(ask({std::nullopt}), std::nullopt);
    EXPECT_EQ(fake.dialogs.last_suggested_name, "截图_1.qpx");

    EXPECT_EQ(ask({at("x").string()}), at("x.qpx"));
    EXPECT_EQ(fake.dialogs.save_calls, 2);

    test::write_bytes(at("x.qpx"), {1});
    // The user confirms the derived name in the dialog's own question.
    EXPECT_EQ(ask({at("x").string(), at("x.qpx").string()}), at("x.qpx"));
    EXPECT_EQ(fake.dialogs.last_suggested_name, at("x.qpx").string());
    EXPECT_EQ(fake.dialogs.save_calls, 4);
    // ... or picks another name, or cancels.
    EXPECT_EQ(ask({at("x.png").string(), at("y").string()}), at("y.qpx"));
    EXPECT_EQ(ask({at("x").string(), std::nullopt}), std::nullopt);
    // A name the user chose is the dialog's to confirm: taken as it is.
    EXPECT_EQ(ask({at("x.qpx").string()}), at("x.qpx"));
    EXPECT_EQ(fake.dialogs.save_calls, 9);

    EXPECT_EQ(answer_of(ask_save_path(nullptr, "a.qpx", {"QPX Image", {"qpx"}})), std::nullopt);
}

// A screen whose every byte differs from its neighbours.
BgraBuffer screen_picture(uint32_t w, uint32_t h) {
    BgraBuffer p{Bytes(size_t{w} * h * 4), w, h};
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 29 + (i >> 7));
    return p;
}

class ViewerCapture : public SavePath {
  protected:
    void SetUp() override { fake.grabber.picture = screen; }
    // The toolbar's capture worker run here; the one message it sent.
    ScreenshotMsg run(const LosslessEncoder& encode = encode_lossless) {
        ScreenshotJob job;
        job.devices = capture_devices(fake.services());
        job.encode = encode;
        auto [tx, rx] = make_channel<ScreenshotMsg>();
        run_viewer_capture(job, tx);
        std::optional<ScreenshotMsg> msg = rx.try_recv();
        EXPECT_TRUE(msg);
        EXPECT_FALSE(rx.try_recv());
        return msg.value_or(ScreenshotMsg{ScreenshotError{"no message"}});
    }
    BgraBuffer screen = screen_picture(64, 40);
};

TEST_F(ViewerCapture, ARegionIsHandedOverAsItsStreamWithoutALogLine) {
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 10, 5, 30, 17);
    const ScreenshotMsg msg = run();
    const auto* shot = std::get_if<EncodedScreenshot>(&msg);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->original_size, 20u * 12u * 3u);
    EXPECT_EQ(shot->log_error, "");
    EXPECT_EQ(viewer_capture_log_line(msg), std::nullopt);
    Result<DecodedImage> decoded = decode_image(shot->data);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 20u);
    EXPECT_EQ(decoded->height, 12u);
    EXPECT_EQ(decoded->pixels, *bgra_chunks_to_rgb(*platform::crop_picture(screen, {10, 5, 20, 12})));
    EXPECT_FALSE(fs::exists(compress_log_path()));
}

TEST_F(ViewerCapture, AFailedEncodeHandsOverTheRawContainer) {
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(OverlayAction::Confirm, 0, 0, 3, 2);
    const ScreenshotMsg msg =
        run([](ByteSpan, uint32_t, uint32_t) -> Result<EncodeResult> { return Error{"All paths failed"}; });
    const auto* shot = std::get_if<EncodedScreenshot>(&msg);
    ASSERT_TRUE(shot);
    const Bytes head = {'V', 'R', 'W', 0, 6, 0x80, 3, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_GE(shot->data.size(), head.size());
    EXPECT_EQ(Bytes(shot->data.begin(), shot->data.begin() + 14), head);
}

// Each end without a region sends what the hotkey's capture sends for it, and gives the toolbar's line.
TEST_F(ViewerCapture, OutcomesWithoutARegion) {
    using Kind = CaptureOutcome::Kind;
    const struct {
        const char* name;
        OverlayAction action;
        int32_t x1;
        std::optional<std::string> refusal;
        const char* line;
        std::optional<Kind> ended;        // a ScreenshotEnded of that kind
        std::optional<std::string> copy;  // a ScreenshotCopyFailed with that reason
    } cases[] = {
        {"Esc", OverlayAction::Cancel, 20, std::nullopt, "Screenshot failed: Cancelled\n", Kind::Cancelled,
         std::nullopt},
        {"copy", OverlayAction::Copy, 20, std::nullopt, "Screenshot failed: Cancelled\n", Kind::Copied,
         std::nullopt},
        {"too small", OverlayAction::Confirm, 1, std::nullopt, "Screenshot failed: 选区太小\n",
         Kind::TooSmall, std::nullopt},
        {"copy refused", OverlayAction::Copy, 20, "剪贴板被占用", "Screenshot failed: 剪贴板被占用\n",
         std::nullopt, "剪贴板被占用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clipboard.refusal = c.refusal;
        fake.overlay.on_run = test::FakeCaptureOverlay::answers(c.action, 0, 0, c.x1, 20);
        const ScreenshotMsg msg = run();
        EXPECT_EQ(viewer_capture_log_line(msg), c.line);
        if (c.ended) {
            ASSERT_TRUE(std::holds_alternative<ScreenshotEnded>(msg));
            EXPECT_EQ(std::get<ScreenshotEnded>(msg).kind, *c.ended);
        } else {
            ASSERT_TRUE(std::holds_alternative<ScreenshotCopyFailed>(msg));
            EXPECT_EQ(std::get<ScreenshotCopyFailed>(msg).reason, *c.copy);
        }
    }
    // A grab that fails: the error the window shows, and the capture's own text in the line.
    fake.grabber.picture.reset();
    const ScreenshotMsg failed = run();
    ASSERT_TRUE(std::holds_alternative<ScreenshotError>(failed));
    EXPECT_EQ(std::get<ScreenshotError>(failed).text, "截图失败: No screen");
    EXPECT_EQ(viewer_capture_log_line(failed), "Screenshot failed: No screen\n");
    // A stream that could not be built has no line: the capture itself gave its region.
    EXPECT_EQ(viewer_capture_log_line(ScreenshotError{"截图失败: out of memory"}), std::nullopt);
}

TEST_F(ViewerCapture, ItsDialogSuggestsItsOwnNameAndAddsTheExtension) {
    fake.dialogs.save_answers = {at("shot").string()};
    EXPECT_EQ(answer_of(ask_capture_path(&fake.dialogs)), at("shot.qpx"));
    EXPECT_TRUE(
        std::regex_match(fake.dialogs.last_suggested_name, std::regex("截图_[0-9]{8}_[0-9]{6}\\.qpx")))
        << fake.dialogs.last_suggested_name;
}

// A smooth picture of far more than 256 colours, every alpha 255 (as the enhancement makes them).
Bytes photo_like(uint32_t w, uint32_t h) {
    Bytes rgba(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
            p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x + y) * 2 + 40);
            p[3] = 255;
        }
    return rgba;
}

// R, G, B of each pixel of a decoded picture of 3 or 4 channels.
Bytes rgb_of(const Picture& p) {
    Bytes rgb;
    for (size_t i = 0; i + p.channels <= p.samples.size(); i += p.channels)
        rgb.insert(rgb.end(), {p.samples[i], p.samples[i + 1], p.samples[i + 2]});
    return rgb;
}

Bytes rgb_of_rgba(const Bytes& rgba) {
    return rgb_of(Picture{rgba, 0, 0, 4});
}

double psnr(const Bytes& a, const Bytes& b) {
    double sse = 0;
    for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sse);
}

class SaveHd : public SavePath {
  protected:
    void SetUp() override { v.log = &log; }
    void TearDown() override { latch.open(); }  // no worker stays held when the viewer goes
    void show(Bytes rgba, uint32_t w, uint32_t h) {
        v.enhanced = std::make_shared<const Bytes>(std::move(rgba));
        v.enhanced_size = {w, h};
    }
    // A Save HD of the picture shown to the file its dialog names for `chosen`, through its worker, to
    // its end.
    std::optional<Result<fs::path>> save(const std::string& chosen) {
        fake.dialogs.save_answers = {chosen};
        const std::optional<fs::path> path = answer_of(ask_hd_path(&fake.dialogs));
        if (!path) return std::nullopt;
        start_save(*path);
        join_worker(v.hd_save.thread);
        return take_hd_save(v);
    }
    void start_save(const fs::path& path) {
        start_save_hd(v, path, v.enhanced, v.enhanced_size, &fake.spawner);
    }
    test::Latch latch;
    std::ostringstream log;
    ViewerState v;
};

TEST_F(SaveHd, WritesTheFormatTheNameAsksFor) {
    EXPECT_FALSE(save(at("hd").string()));  // nothing to save
    EXPECT_EQ(fake.spawner.starts, 0);

    const uint32_t w = 61, h = 37;
    show(photo_like(w, h), w, h);
    const Bytes rgb = rgb_of_rgba(*v.enhanced);
    struct Case {
        const char* chosen;
        const char* written;
        ImageFormat format;
        double min_psnr;  // 99: exact
    };
    const Case cases[] = {
        {"x.png", "x.png", ImageFormat::Png, 99},       {"x.webp", "x.webp", ImageFormat::WebP, 99},
        {"x.bmp", "x.bmp", ImageFormat::Bmp, 99},       {"x.jpg", "x.jpg", ImageFormat::Jpeg, 30},
        {"x.JPEG", "x.JPEG", ImageFormat::Jpeg, 30},    {"x.jfif", "x.jfif", ImageFormat::Jpeg, 30},
        {"x.gif", "x.gif", ImageFormat::Gif, 20},       {"hd", "hd.png", ImageFormat::Png, 99},
        {"a.b.apng", "a.b.apng", ImageFormat::Png, 99}, {"y.", "y.png", ImageFormat::Png, 99},
    };
    for (const Case& c : cases) {
        const std::optional<Result<fs::path>> saved = save(at(c.chosen).string());
        ASSERT_TRUE(saved) << c.chosen;
        ASSERT_TRUE(*saved) << c.chosen << ": " << saved->error();
        EXPECT_EQ(**saved, at(c.written));
        Result<std::vector<uint8_t>> file = read_regular_file(at(c.written));
        ASSERT_TRUE(file) << c.written;
        EXPECT_EQ(guess_format(*file), c.format) << c.written;
        Result<Picture> back = decode_picture(*file);
        ASSERT_TRUE(back) << c.written << ": " << back.error();
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        const Bytes got = rgb_of(*back);
        if (c.min_psnr == 99) {
            EXPECT_EQ(got, rgb) << c.written;
        } else {
            EXPECT_GE(psnr(got, rgb), c.min_psnr) << c.written;
        }
    }
    EXPECT_TRUE(std::regex_match(fake.dialogs.last_suggested_name, std::regex("[0-9]{8}_[0-9]{6}_hd\\.png")));
    EXPECT_EQ(log.str(), "");

    // A picture of at most 256 colours keeps them exactly as a GIF.
    Bytes few = *v.enhanced;
    for (size_t i = 0; i < few.size(); i += 4)
        few[i] = uint8_t(few[i] & 0xF0), few[i + 1] = uint8_t(few[i + 1] & 0xF0), few[i + 2] = 5;
    show(few, w, h);
    ASSERT_TRUE(save(at("few.gif").string()));
    Result<Picture> gif = decode_picture(*read_regular_file(at("few.gif")));
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(rgb_of(*gif), rgb_of_rgba(few));

    // Failures come back as the save's end and write nothing: an unknown extension, a missing folder, a
    // failing encoder.
    const struct {
        const char* chosen;
        const char* error;  // a '*' at the end: any reason after the prefix
        HdEncoder encode;
    } failures[] = {
        {"x.tif", "保存失败: unknown image type \".tif\": use png, jpg, gif, webp or bmp", encode_hd},
        {"missing/hd.png", "保存失败: *", encode_hd},
        {"full.png", "保存失败: out of room",
         [](const fs::path&, ByteSpan, uint32_t, uint32_t) -> Result<Bytes> { return Error{"out of room"}; }},
    };
    for (const auto& f : failures) {
        v.hd_save.encode = f.encode;
        const std::optional<Result<fs::path>> saved = save(at(f.chosen).string());
        ASSERT_TRUE(saved) << f.chosen;
        ASSERT_FALSE(*saved) << f.chosen;
        if (std::string(f.error).ends_with('*')) {
            EXPECT_EQ(saved->error().rfind("保存失败: ", 0), 0u) << saved->error();
        } else {
            EXPECT_EQ(saved->error(), f.error);
        }
        EXPECT_FALSE(fs::exists(at(f.chosen))) << f.chosen;
    }
}

// The encode and the write run on the worker, with the picture shared: the viewer may drop it meanwhile.
// While one save runs another does not start.
TEST_F(SaveHd, OneSaveAtATimeOnItsWorker) {
    const uint32_t w = 40, h = 30;
    show(photo_like(w, h), w, h);
    const Bytes picture = *v.enhanced;
    v.hd_save.encode = [this](const fs::path& path, ByteSpan rgba, uint32_t width, uint32_t height) {
        latch.hold();
        return encode_hd(path, rgba, width, height);
    };
    start_save(at("held.webp"));
    latch.wait_arrival();
    EXPECT_TRUE(saving_hd(v));
    EXPECT_GT(v.enhanced.use_count(), 1);  // shared with the worker, not copied
    EXPECT_FALSE(take_hd_save(v));
    start_save(at("second.png"));
    EXPECT_EQ(fake.spawner.starts, 1);
    EXPECT_EQ(v.hd_save.target, at("held.webp"));
    EXPECT_FALSE(fs::exists(at("held.webp")));
    v.enhanced.reset();  // another file opened meanwhile

    latch.open();
    join_worker(v.hd_save.thread);
    EXPECT_TRUE(saving_hd(v));  // until its end is taken
    const std::optional<Result<fs::path>> end = take_hd_save(v);
    ASSERT_TRUE(end);
    ASSERT_TRUE(*end) << end->error();
    EXPECT_EQ(**end, at("held.webp"));
    EXPECT_FALSE(saving_hd(v));
    EXPECT_FALSE(take_hd_save(v));
    Result<Picture> back = decode_picture(*read_regular_file(at("held.webp")));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(rgb_of(*back), rgb_of_rgba(picture));
    EXPECT_EQ(latch.arrivals(), 1);
}

// A viewer that goes while its save runs (the program quitting) waits for it: the file is written.
TEST_F(SaveHd, AViewerThatGoesWaitsForItsSave) {
    auto going = std::make_unique<ViewerState>();
    going->enhanced = std::make_shared<const Bytes>(photo_like(900, 700));
    going->enhanced_size = {900, 700};
    going->hd_save.encode = [this](const fs::path& path, ByteSpan rgba, uint32_t width, uint32_t height) {
        latch.hold();
        return encode_hd(path, rgba, width, height);
    };
    start_save_hd(*going, at("last.png"), going->enhanced, going->enhanced_size, &fake.spawner);
    latch.wait_arrival();
    ASSERT_FALSE(fs::exists(at("last.png")));
    latch.open();
    going.reset();
    Result<std::vector<uint8_t>> file = read_regular_file(at("last.png"));
    ASSERT_TRUE(file) << file.error();
    Result<Picture> back = decode_picture(*file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(rgb_of(*back), rgb_of_rgba(photo_like(900, 700)));
}

// A worker that cannot start: the save runs here, and its end waits for the page as a worker's would.
TEST_F(SaveHd, WithoutAWorkerTheSaveRunsHere) {
    show(photo_like(8, 6), 8, 6);
    fake.spawner.fail = true;
    start_save(at("here.png"));
    EXPECT_TRUE(fs::exists(at("here.png")));
    EXPECT_TRUE(saving_hd(v));
    const std::optional<Result<fs::path>> end = take_hd_save(v);
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, at("here.png"));
    EXPECT_EQ(log.str(), "[viewer] 后台保存无法启动 (Resource temporarily unavailable), 在界面线程保存\n");
}

TEST(HdTarget, KeepsTheChosenNameOrAddsPng) {
    const std::pair<const char*, const char*> cases[] = {
        {"x.jpg", "x.jpg"}, {"x.JPG", "x.JPG"},         {"x.tif", "x.tif"},           {"hd", "hd.png"},
        {"hd.", "hd.png"},  {".hidden", ".hidden.png"}, {"/t/a.b/c", "/t/a.b/c.png"},
    };
    for (const auto& [chosen, target] : cases) EXPECT_EQ(hd_target(chosen), fs::path(target)) << chosen;
}

}  // namespace
}  // namespace qpx::app

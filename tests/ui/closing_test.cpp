// The close of the window in headless frames of the whole program: what it waits for (a Save HD, a
// batch's current file, a capture's worker) while the note says which file, the frames it asks for
// meanwhile, and what it stops and does not wait for (a file dialog, the viewer's enhancement and
// decodes); nothing starts after it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/fakes.h"
#include "app/gated_codec.h"
#include "app/latch.h"
#include "common/file_io.h"
#include "headless.h"
#include "image_files/image_decoders.h"
#include "image_files/png_writer.h"
#include "logic/worker.h"
#include "ui/app_state.h"
#include "ui/capture_actions.h"
#include "ui/closing.h"
#include "ui/converter_page.h"
#include "ui/frame_update.h"
#include "viewer_fixtures.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

class Closing : public ::testing::Test {
  protected:
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        state->viewer.log = &log;
    }
    void TearDown() override {  // no worker stays held when the state goes
        latch.open();
        gated.open();
    }
    void frame() {
        gui.frame([this] { update(*state, {}); });
    }
    bool frames_until(const std::function<bool()>& done) {
        return gui.frames_until(done, [this] { update(*state, {}); });
    }
    bool note_shown(const std::string& text) const { return gui.items().find(text) != nullptr; }

    test::TempHome home;
    test::FakeServices fake;
    test::Latch latch;
    test::GatedSpawner gated;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
    std::ostringstream log;
};

// An opaque RGBA picture whose colour bytes differ from their neighbours.
Bytes noisy_rgba(uint32_t w, uint32_t h) {
    Bytes rgba(size_t{w} * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 37 + (i >> 5));
    return rgba;
}

// A Save HD held on the latch: from the close on the note names its file in every frame, the hotkey
// starts no capture, and the program may end only once the file is written whole.
TEST_F(Closing, ASaveHdIsWaitedForAndNamed) {
    ViewerState& v = state->viewer;
    v.enhanced = std::make_shared<const Bytes>(noisy_rgba(37, 23));
    v.enhanced_size = {37, 23};
    v.hd_save.encode = [this](const fs::path& path, ByteSpan rgba, uint32_t w, uint32_t h) {
        latch.hold();
        return encode_hd(path, rgba, w, h);
    };
    const fs::path target = home.dir() / "wide.webp";
    start_save_hd(v, target, v.enhanced, v.enhanced_size, &fake.spawner);
    latch.wait_arrival();
    EXPECT_TRUE(closing_notes(*state).empty());

    begin_close(*state);
    const std::string note = "正在保存 wide.webp，保存完成后关闭";
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_TRUE(note_shown(note));
        EXPECT_FALSE(may_end(*state));
        EXPECT_FALSE(needs_next_frame(*state));  // the running save asks for none
    }
    state->language = 1;
    frame();
    EXPECT_TRUE(note_shown("Saving wide.webp; QPX closes when it is written"));

    // The hotkey, which the window does not pass on but the state polls itself, starts nothing.
    fake.keyboard.down = {platform::Key::Ctrl, platform::Key::Shift, platform::Key::S};
    fake.clock.advance_ms(5000);
    EXPECT_FALSE(idle_poll(*state));
    frame();
    EXPECT_EQ(fake.grabber.grabs.load(), 0);
    EXPECT_FALSE(state->capture.screenshot_rx);

    EXPECT_FALSE(fs::exists(target));
    latch.open();
    ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
    Result<std::vector<uint8_t>> file = read_regular_file(target);
    ASSERT_TRUE(file);
    Result<Picture> back = decode_picture(*file);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->channels, 3);  // an opaque picture comes back as RGB
    Bytes rgb;
    for (size_t i = 0; i < v.enhanced->size(); i += 4)
        rgb.insert(rgb.end(), v.enhanced->begin() + i, v.enhanced->begin() + i + 3);
    EXPECT_EQ(back->samples, rgb);
    EXPECT_EQ(log.str(), "");
}

// A save that fails while the window closes: the program may end, and the failure is written to the
// log, which is standard error in the program.
TEST_F(Closing, ASaveHdThatFailsIsWrittenToTheLog) {
    ViewerState& v = state->viewer;
    v.enhanced = std::make_shared<const Bytes>(noisy_rgba(5, 3));
    v.enhanced_size = {5, 3};
    v.hd_save.encode = [this](const fs::path&, ByteSpan, uint32_t, uint32_t) -> Result<Bytes> {
        latch.hold();
        return Error{"no room"};
    };
    start_save_hd(v, home.dir() / "hd.png", v.enhanced, v.enhanced_size, &fake.spawner);
    latch.wait_arrival();
    begin_close(*state);
    latch.open();
    ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
    EXPECT_EQ(log.str(), "保存失败: no room\n");
    EXPECT_FALSE(fs::exists(home.dir() / "hd.png"));
}

// A capture's file being written at the close is finished first, named by the note meanwhile, as
// Save HD's; a write that fails then is written to the log, and the capture is not offered again.
TEST_F(Closing, ACapturesWriteIsWaitedForAndNamed) {
    const struct {
        const char* name;
        fs::path target;
        bool written;
    } cases[] = {
        {"written", home.dir() / "shot.qpx", true},
        {"failed", home.dir() / "missing" / "shot.qpx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GatedSpawner gate;  // holds the write
        // The gate opens, and the state (with the write's thread) goes before it.
        struct Done {
            test::GatedSpawner& gate;
            std::unique_ptr<AppState>& state;
            ~Done() {
                gate.open();
                state.reset();
            }
        } done{gate, state};
        platform::Services services = fake.services();
        services.threads = &gate;
        state = create_app_state(std::nullopt, services);
        state->viewer.log = &log;
        log.str("");
        auto [tx, rx] = make_channel<ScreenshotMsg>();
        state->capture.screenshot_rx.emplace(std::move(rx));
        fake.dialogs.save_answers = {c.target.string()};
        const int dialogs_before = fake.dialogs.save_calls;
        tx.send(EncodedScreenshot{{1, 2, 3, 4}, 12});
        frame();  // the capture taken, its dialog shown
        frame();  // its answer: the write starts, held at the gate
        ASSERT_TRUE(writing_capture(state->capture.write));

        begin_close(*state);
        frame();
        EXPECT_TRUE(note_shown("正在保存 shot.qpx，保存完成后关闭"));
        EXPECT_FALSE(may_end(*state));
        EXPECT_FALSE(needs_next_frame(*state));
        gate.open();
        ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
        frame();
        EXPECT_EQ(fs::exists(c.target), c.written);
        EXPECT_EQ(log.str(),
                  c.written ? "" : "保存失败: " + c.target.string() + ": No such file or directory\n");
        EXPECT_FALSE(state->capture.saving);
        EXPECT_EQ(fake.dialogs.save_calls, dialogs_before + 1);  // not offered again
    }
}

// The batch's inputs a.png and b.png in `dir`, both `picture` as PNG.
void write_batch_inputs(const fs::path& dir, const test::TestImage& picture) {
    Bytes rgba;
    for (size_t i = 0; i < picture.pixels.size(); i += 3)
        rgba.insert(rgba.end(), {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2], 255});
    const Result<Bytes> png = encode_png(rgba, picture.width, picture.height);
    ASSERT_TRUE(png);
    for (const char* name : {"a.png", "b.png"}) test::write_bytes(dir / name, *png);
}

// A close cancels a batch; the file whose encode has begun is finished first, named by the note
// meanwhile.
TEST_F(Closing, ABatchEndsWithItsCurrentFile) {
    const test::TestImage picture = test::make_photo_like(40, 30, 5);
    write_batch_inputs(home.dir(), picture);
    test::GatedCodec codec(1);
    state->converter.batch_codec = codec.codec();
    state->converter.input_files = {home.dir() / "a.png", home.dir() / "b.png"};
    start_batch_ui(*state);
    codec.wait_for_calls(1);

    begin_close(*state);
    frame();
    EXPECT_TRUE(note_shown("正在保存 a.qpx，保存完成后关闭"));
    EXPECT_FALSE(may_end(*state));
    codec.release();
    ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
    Result<std::vector<uint8_t>> file = read_regular_file(home.dir() / "a.qpx");
    ASSERT_TRUE(file);
    Result<DecodedImage> decoded = decode_image(*file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, picture.pixels);
    EXPECT_FALSE(fs::exists(home.dir() / "b.qpx"));
    EXPECT_EQ(codec.calls(), 1);
}

// A close while the batch's first file is decoded: that decode stops and nothing is written; no note
// names a file, since none will be written.
TEST_F(Closing, ABatchStillDecodingEndsWithoutItsFile) {
    write_batch_inputs(home.dir(), test::make_photo_like(40, 30, 5));
    test::GatedCodec codec(1, test::GatedCodec::Gate::Decode);
    state->converter.batch_codec = codec.codec();
    state->converter.input_files = {home.dir() / "a.png", home.dir() / "b.png"};
    start_batch_ui(*state);
    codec.wait_for_calls(1);

    begin_close(*state);
    frame();
    EXPECT_TRUE(closing_notes(*state).empty());
    EXPECT_FALSE(may_end(*state));
    codec.release();
    ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
    EXPECT_FALSE(fs::exists(home.dir() / "a.qpx"));
    EXPECT_FALSE(fs::exists(home.dir() / "b.qpx"));
    EXPECT_EQ(codec.calls(), 1);
}

// While the note is up the window draws at its idle rate: the running batch asks for no frame, the
// note's spinner for one per step (over two seconds of idle polls 16 ms apart, 16 frames instead of
// 120), and the batch for one as soon as its file and end wait to be taken.
TEST_F(Closing, TheNoteDrawsAFramePerSpinnerStep) {
    write_batch_inputs(home.dir(), test::make_photo_like(40, 30, 5));
    test::GatedCodec codec(1);
    state->converter.batch_codec = codec.codec();
    state->converter.input_files = {home.dir() / "a.png", home.dir() / "b.png"};
    start_batch_ui(*state);
    codec.wait_for_calls(1);
    frame();
    EXPECT_TRUE(needs_next_frame(*state));  // before the close, the running batch draws every frame

    begin_close(*state);
    frame();
    EXPECT_FALSE(needs_next_frame(*state));
    int frames = 0;
    for (int i = 0; i < 125; ++i) {
        fake.clock.advance_ms(16);
        if (!idle_poll(*state)) continue;
        const uint32_t step = state->closing_spinner_step;
        frame();
        ++frames;
        EXPECT_EQ(state->closing_spinner_step, (step + 1) % kSpinnerSteps);
        EXPECT_FALSE(needs_next_frame(*state));
        EXPECT_FALSE(idle_poll(*state));  // once per step
    }
    EXPECT_EQ(frames, 16);

    codec.release();
    join_worker(state->workers.batch);  // its file and its end wait in the channel
    EXPECT_TRUE(needs_next_frame(*state));
    EXPECT_TRUE(idle_poll(*state));
    frame();
    EXPECT_TRUE(may_end(*state));
}

// A capture running at the close: its overlay is asked to close, the program waits for its worker, and
// a region it still hands over is dropped without a save dialog.
TEST_F(Closing, ACaptureIsStoppedAndWhatItHandsOverIsDropped) {
    fake.grabber.picture = BgraBuffer{Bytes(16 * 12 * 4, 70), 16, 12};
    fake.overlay.on_run = [this](const BgraBuffer&,
                                 const std::atomic<bool>&) -> Result<platform::OverlayOutcome> {
        latch.hold();  // the user confirms a region just as the window closes
        return platform::OverlayOutcome{platform::OverlayAction::Confirm, {0, 0, 8, 8}};
    };
    start_screenshot(*state);
    latch.wait_arrival();
    begin_close(*state);
    EXPECT_TRUE(state->workers.capture_cancel->load());
    frame();
    EXPECT_FALSE(may_end(*state));
    EXPECT_TRUE(closing_notes(*state).empty());  // no file is being written
    latch.open();
    ASSERT_TRUE(frames_until([&] { return may_end(*state); }));
    frame();
    EXPECT_EQ(fake.dialogs.save_calls, 0);
    EXPECT_FALSE(state->capture.saving);
}

// A file dialog up at the close is closed unanswered and not waited for: the program may end at once,
// and its step never runs (the capture waiting for its save writes nothing).
TEST_F(Closing, AFileDialogUpIsClosedUnanswered) {
    fake.grabber.picture = BgraBuffer{Bytes(16 * 12 * 4, 70), 16, 12};
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(platform::OverlayAction::Confirm, 0, 0, 8, 8);
    const fs::path target = home.dir() / "never.qpx";
    fake.dialogs.save_answers = {target.string()};
    fake.dialogs.hold();
    start_screenshot(*state);
    join_worker(state->workers.capture);
    ASSERT_TRUE(frames_until([&] { return fake.dialogs.up() == 1; }));
    begin_close(*state);
    EXPECT_EQ(fake.dialogs.closed_unanswered(), 1);
    EXPECT_TRUE(may_end(*state));
    fake.dialogs.release();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fake.dialogs.save_calls, 1);
    EXPECT_FALSE(state->dialog);
    EXPECT_FALSE(state->capture.saving);
}

// The viewer's enhancement is cancelled at the close and its decode is left running: the program
// waits for neither, and no frame after the close starts or takes one.
TEST_F(Closing, TheViewersWorkIsNotWaitedFor) {
    const auto viewer_state = [&](platform::ThreadSpawner& threads) {
        platform::Services services = fake.services();
        services.threads = &threads;
        state = create_app_state(std::nullopt, services);
        state->viewer.log = &log;
        state->tab = Tab::Viewer;
    };
    viewer_state(gated);
    gated.free_starts = 2;  // the load and the folder's listing run, the enhancement waits
    const fs::path small = home.dir() / "small.qpx";
    test::write_bytes(small, test::qpx_stream(test::make_photo_like(64, 48, 1)));
    open_file(state->viewer, small);
    ASSERT_TRUE(frames_until([&] { return enhancing(state->viewer); }));  // its thread held before it begins
    begin_close(*state);
    EXPECT_FALSE(enhancing(state->viewer));
    EXPECT_EQ(fake.clipboard.making_stops, 1);  // a copied region's formats are given up, not waited for
    EXPECT_TRUE(may_end(*state));
    frame();
    EXPECT_EQ(gated.starts, 3);  // the load, the listing and the enhancement, not started again
    gated.open();
    state.reset();

    // A picture's load runs on the worker; its outcome is not taken after the close.
    test::GatedSpawner load_gate;
    viewer_state(load_gate);
    const fs::path large = home.dir() / "large.qpx";
    test::write_bytes(large, test::qpx_stream(test::make_ramp(2050, 2000, true, 0, 255)));
    open_file(state->viewer, large);
    frame();
    ASSERT_TRUE(loading_preview(state->viewer));
    begin_close(*state);
    EXPECT_TRUE(may_end(*state));
    load_gate.open();
    join_worker(state->viewer.loads.thread);  // its outcome waits in the channel
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(loading_preview(state->viewer));
    EXPECT_FALSE(state->viewer.preview);
    EXPECT_EQ(load_gate.starts, 2);  // the load and the folder's listing
    // The close stopped the decode: released after it, the worker decoded nothing.
    std::optional<LoadOutcome> out = state->viewer.loads.running->try_recv();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->abandoned);
    EXPECT_TRUE(!out->picture && out->picture.stopped());
    state.reset();  // before the spawner it was given
}

}  // namespace
}  // namespace qpx::app

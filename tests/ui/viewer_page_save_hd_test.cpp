// Save HD on the Viewer page: the save on its worker while the page takes no input, and its failure.
#include <gtest/gtest.h>

#include "common/file_io.h"
#include "image_files/image_decoders.h"
#include "viewer_page_fixture.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

// Save HD encodes and writes on its worker, held here: meanwhile frames keep coming, the spinner stands
// in the button's place, the toolbar and the image area take no input (the wheel, a drag, ← and a
// second Save HD change nothing), the tab bar stays live, and the end is taken on whichever tab shows.
TEST_F(ViewerPage, SaveHdRunsOnItsWorkerWhileThePageTakesNoInput) {
    put_photo("a.qpx", 120, 90);
    open(put_photo("b.qpx", 120, 90));
    ViewerState& v = state->viewer;
    ASSERT_TRUE(v.enhanced && texture_id(v.enhanced_texture));
    v.hd_save.encode = [this](const fs::path& path, ByteSpan rgba, uint32_t w, uint32_t h) {
        latch.hold();
        return encode_hd(path, rgba, w, h);
    };
    v.zoom = 3.0;  // 1440 × 1080: a drag would pan it
    v.fit_mode = FitMode::Free;
    frame();
    const test::ScreenRect before = image();
    const ui::ProbedItem* mark = gui.items().find("4x");
    ASSERT_NE(mark, nullptr);
    const ImVec2 mark_at = mark->min;
    fake.dialogs.save_answers = {(dir / "hd").string(), (dir / "again.png").string()};
    ASSERT_TRUE(click("💾 另存高清"));
    ASSERT_TRUE(until_answered());
    latch.wait_arrival();
    ASSERT_TRUE(saving_hd(v));
    frame();
    EXPECT_FALSE(shown("💾 另存高清"));
    // The spinner keeps the button's room: the row's later items, and the picture, stay where they were.
    mark = gui.items().find("4x");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->min.x, mark_at.x);
    EXPECT_EQ(mark->min.y, mark_at.y);
    EXPECT_EQ(image().min.y, before.min.y);
    EXPECT_TRUE(needs_next_frame(*state));

    const ImVec2 c = image_centre();
    gui.scroll_at(c, 1.0f, body());
    gui.drag(c, ImVec2(c.x - 200.0f, c.y - 100.0f), 5, body());
    press(test::HeadlessGui::kLeft);
    EXPECT_TRUE(click("◀ 上一张"));  // drawn, disabled
    EXPECT_FALSE(click("💾 另存高清"));
    EXPECT_EQ(v.zoom, 3.0);
    EXPECT_EQ(v.pan.x, 0.0f);
    EXPECT_EQ(v.pan.y, 0.0f);
    EXPECT_EQ(v.current_path, dir / "b.qpx");
    EXPECT_EQ(fake.dialogs.save_calls, 1);
    EXPECT_EQ(state->status, "Opened: " + path_text(dir / "b.qpx"));

    ASSERT_TRUE(click("🔄  转为 QPX"));
    EXPECT_EQ(state->tab, Tab::ToQpx);
    EXPECT_TRUE(needs_next_frame(*state));
    EXPECT_FALSE(fs::exists(dir / "hd.png"));
    latch.open();
    settle_save();
    EXPECT_EQ(state->tab, Tab::ToQpx);
    EXPECT_EQ(state->status, "已保存: " + path_text(dir / "hd.png"));
    EXPECT_TRUE(state->toasts.empty());
    Result<std::vector<uint8_t>> file = read_regular_file(dir / "hd.png");
    ASSERT_TRUE(file);
    Result<Picture> back = decode_picture(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->samples, *v.enhanced);
    EXPECT_EQ(latch.arrivals(), 1);

    // The page takes input again; in English the end says so in English.
    state->tab = Tab::Viewer;
    state->language = 1;
    frame();
    gui.scroll_at(image_centre(), 1.0f, body());
    EXPECT_GT(v.zoom, 3.0);
    fake.dialogs.save_answers = {(dir / "hd.bmp").string()};
    ASSERT_TRUE(click("💾 Save HD"));
    settle_save();
    EXPECT_EQ(state->status, "Saved: " + path_text(dir / "hd.bmp"));
}

// Save HD's dialog beside the frames: a derived name that is taken asks again, suggesting it; a cancel
// saves nothing; and the picture saved is the one on screen when Save HD was pressed, even when the
// viewer drops it while the dialog is up.
TEST_F(ViewerPage, SaveHdAsksAgainForATakenNameAndSavesThePictureAskedFor) {
    open(put_photo("a.qpx", 120, 90));
    ViewerState& v = state->viewer;
    ASSERT_TRUE(v.enhanced && texture_id(v.enhanced_texture));
    const Bytes picture = *v.enhanced;
    test::write_bytes(dir / "hd.png", {1, 2, 3});
    fake.dialogs.save_answers = {(dir / "hd").string(), (dir / "other.png").string()};
    fake.dialogs.hold();
    ASSERT_TRUE(click("💾 另存高清"));
    frame(3);
    v.enhanced.reset();  // as when the full image comes
    fake.dialogs.release();
    settle_save();
    EXPECT_EQ(fake.dialogs.save_calls, 2);
    EXPECT_EQ(fake.dialogs.last_suggested_name, (dir / "hd.png").string());
    EXPECT_EQ(test::read_text(dir / "hd.png"), std::string("\x01\x02\x03"));
    EXPECT_EQ(state->status, "已保存: " + path_text(dir / "other.png"));
    Result<std::vector<uint8_t>> file = read_regular_file(dir / "other.png");
    ASSERT_TRUE(file);
    Result<Picture> back = decode_picture(*file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->samples, picture);

    open(put_photo("b.qpx", 120, 90));
    const int starts = fake.spawner.starts;
    ASSERT_TRUE(click("💾 另存高清"));  // no answers left: cancelled
    ASSERT_TRUE(until_answered());
    EXPECT_FALSE(saving_hd(v));
    EXPECT_EQ(fake.spawner.starts, starts);
    EXPECT_EQ(fake.dialogs.save_calls, 3);
}

// A failed save says why: its text as the status and in an Error toast; nothing is written. (The kinds
// of failure are tested with the save itself.)
TEST_F(ViewerPage, AFailedSaveHdSaysWhy) {
    open(put_photo("a.qpx", 120, 90));
    state->viewer.hd_save.encode = [](const fs::path&, ByteSpan, uint32_t, uint32_t) -> Result<Bytes> {
        return Error{"no room"};
    };
    fake.dialogs.save_answers = {(dir / "hd.png").string()};
    ASSERT_TRUE(click("💾 另存高清"));
    settle_save();
    EXPECT_EQ(state->status, "保存失败: no room");
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
    EXPECT_EQ(state->toasts[0].message, state->status);
    EXPECT_FALSE(fs::exists(dir / "hd.png"));
}

}  // namespace
}  // namespace qpx::app

// The Viewer page in headless frames of the whole program: fit modes, zoom by wheel, keys and buttons,
// dragging, rotation, full screen, the information window and where it opens, the status row, the
// minimap's view, keys while a text field is focused, every open named on the status line, a large
// picture arriving from the worker, a step that keeps the picture and the rows until the next is whole,
// the enhancement's controls, the capture button, and the full image replacing an enhancement.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "common/file_io.h"
#include "image_files/image_decoders.h"
#include "qpx/strf.h"
#include "ui/viewer_info_panel.h"
#include "viewer_page_fixture.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

using Rect = test::ScreenRect;

TEST_F(ViewerPage, WithoutAFileShowsTheToolbarAndTheWelcome) {
    frame(2);
    for (const char* caption :
         {"📂 打开", "◀ 上一张", "▶ 下一张", "🔍+ 放大", "🔍- 缩小", "⬜ 适应窗口", "↔ 适应宽度", "1:1 原图",
          "🔄 旋转", "ℹ 信息", "⛶ 全屏", "📷", "QPX 图片查看器", "拖拽 .qpx 文件或点击打开"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
    EXPECT_FALSE(shown("🔛"));  // the enhancement controls need a picture
    EXPECT_FALSE(shown("100%"));
    press(test::kTestKeys.r);
    press(test::HeadlessGui::kRight);
    EXPECT_EQ(state->viewer.rotation, 0);
    state->language = 1;
    frame();
    EXPECT_TRUE(shown("📂 Open"));
    EXPECT_TRUE(shown("QPX Image Viewer"));
}

TEST_F(ViewerPage, FitModesSizeTheImage) {
    open(put_photo("a.qpx", 400, 300));
    ASSERT_TRUE(state->viewer.preview);
    // Fit to window never enlarges: 400 × 300, no minimap.
    EXPECT_FLOAT_EQ(image().width(), 400.0f);
    EXPECT_FLOAT_EQ(image().height(), 300.0f);
    EXPECT_EQ(last_rects.size(), 1u);
    // Beside the enhancement controls the toolbar's line has no room for the sizes: the status row has them.
    for (const char* caption : {"a.qpx", "400 x 300", "100%", "适应窗口"})
        EXPECT_TRUE(shown(caption)) << caption;
    // Fit to width fills the area's width and shows the minimap.
    ASSERT_TRUE(click("↔ 适应宽度"));
    const float area_width = image().width();
    EXPECT_GT(area_width, 1100.0f);
    EXPECT_LT(image().height(), area_width * 0.75f);  // 888 high: only the part in the area is painted
    EXPECT_EQ(last_rects.size(), 2u);
    EXPECT_TRUE(shown("适应宽度"));
    // 1:1 shows the pixel size.
    ASSERT_TRUE(click("1:1 原图"));
    EXPECT_FLOAT_EQ(image().width(), 400.0f);
    EXPECT_TRUE(shown("原图大小"));
    // A large image fits the window, scaled down.
    open(put("b.qpx", test::qpx_stream(test::make_ramp(1800, 600, true, 0, 255))));  // the size matters, not the content
    state->viewer.fit_mode = FitMode::FitWindow;
    frame();
    EXPECT_NEAR(image().width(), area_width, 1.0f);
    EXPECT_NEAR(image().height(), area_width / 3.0f, 1.0f);
    EXPECT_EQ(drawn_after_release, 0);
}

TEST_F(ViewerPage, WheelZoomKeepsThePointUnderThePointer) {
    open(put_photo("a.qpx", 400, 300));
    const Rect before = image();
    // The pointer at three quarters across and a quarter down the image.
    const ImVec2 at(before.min.x + 300.0f, before.min.y + 75.0f);
    gui.scroll_at(at, 1.0f, body());  // one notch up
    EXPECT_NEAR(state->viewer.zoom, 1.6, 1e-9);
    EXPECT_EQ(state->viewer.fit_mode, FitMode::Free);
    frame();
    const Rect after = image();
    EXPECT_NEAR(after.width(), 640.0f, 0.01f);
    EXPECT_NEAR((at.x - after.min.x) / after.width(), 0.75f, 0.002f);
    EXPECT_NEAR((at.y - after.min.y) / after.height(), 0.25f, 0.002f);
    for (int i = 0; i < 12; ++i) gui.scroll_at(at, -5.0f, body());
    EXPECT_DOUBLE_EQ(state->viewer.zoom, kMinZoom);
}

TEST_F(ViewerPage, KeysAndButtonsZoomWithinBounds) {
    open(put_photo("a.qpx", 400, 300));
    press(test::HeadlessGui::kUp);
    EXPECT_DOUBLE_EQ(state->viewer.zoom, 1.25);
    press(test::kTestKeys.minus);
    EXPECT_DOUBLE_EQ(state->viewer.zoom, 1.0);
    for (int i = 0; i < 30; ++i) click("🔍+ 放大");
    EXPECT_DOUBLE_EQ(state->viewer.zoom, kMaxZoom);
    EXPECT_TRUE(shown("5000%"));
    for (int i = 0; i < 90; ++i) press(test::HeadlessGui::kDown);
    EXPECT_DOUBLE_EQ(state->viewer.zoom, kMinZoom);
    ASSERT_TRUE(click("⬜ 适应窗口"));
    EXPECT_DOUBLE_EQ(state->viewer.zoom, 1.0);
    EXPECT_EQ(state->viewer.fit_mode, FitMode::FitWindow);
}

TEST_F(ViewerPage, DraggingMovesTheImageWithinItsLimits) {
    open(put_photo("a.qpx", 400, 300));
    // A small image can be dragged anywhere.
    const ImVec2 c = image_centre();
    gui.drag(c, ImVec2(c.x - 500, c.y - 200), 5, body());
    EXPECT_FLOAT_EQ(state->viewer.pan.x, -500.0f);
    EXPECT_FLOAT_EQ(state->viewer.pan.y, -200.0f);
    // A large one stops at its edges: the image's right edge meets the area's right edge.
    open(put_photo("b.qpx", 400, 300));
    state->viewer.zoom = 8.0;  // 3200 × 2400 in Free
    state->viewer.fit_mode = FitMode::Free;
    frame();
    const ImVec2 from = image_centre();
    gui.drag(from, ImVec2(from.x - 5000, from.y), 5, body());
    frame();
    EXPECT_FLOAT_EQ(state->viewer.pan.x, -(3200.0f - image().width()) * 0.5f);
    EXPECT_NE(state->viewer.pan.x, 0.0f);
    // The visible part is painted with its own texture coordinates; the minimap shows the whole image.
    ASSERT_EQ(last_rects.size(), 2u);
    EXPECT_LE(last_rects[1].width(), 150.0f);
}

TEST_F(ViewerPage, RotationTurnsTheImageAndFullScreenHidesTheBars) {
    open(put_photo("a.qpx", 400, 300));
    press(test::kTestKeys.r);
    EXPECT_EQ(state->viewer.rotation, 90);
    frame();
    EXPECT_FLOAT_EQ(image().width(), 300.0f);
    EXPECT_FLOAT_EQ(image().height(), 400.0f);
    EXPECT_TRUE(shown("旋转 90°"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(click("🔄 旋转"));
    EXPECT_EQ(state->viewer.rotation, 0);

    press(test::kTestKeys.f);
    EXPECT_TRUE(state->viewer.fullscreen);
    frame();
    EXPECT_FALSE(shown("EN"));     // no tab bar
    EXPECT_TRUE(shown("⛶ 全屏"));  // the toolbar stays
    EXPECT_GT(image().width(), 0.0f);
    press(test::kTestKeys.f11);
    EXPECT_FALSE(state->viewer.fullscreen);
    frame();
    EXPECT_TRUE(shown("EN"));
}

TEST_F(ViewerPage, InfoWindowAndStatusRow) {
    put_photo("b.qpx", 40, 30);
    const fs::path a = put_photo("a.qpx", 400, 300);
    open(a);
    ASSERT_TRUE(click("ℹ 信息"));
    frame();
    EXPECT_TRUE(shown("尺寸: 400 x 300 像素"));
    EXPECT_TRUE(shown("缩放: 100%"));
    EXPECT_TRUE(shown("文件: 1/2"));
    EXPECT_TRUE(shown("格式: QPX"));
    EXPECT_TRUE(shown("1/2"));  // the status row
    EXPECT_TRUE(shown("大小: " + file_size_text(fs::file_size(a))));
    // Scrolling over the information window zooms too.
    ImGuiWindow* info = ImGui::FindWindowByName("###viewer_info");
    ASSERT_TRUE(info);
    gui.scroll_at(ImVec2(info->Pos.x + 20, info->Pos.y + 30), 1.0f, body());
    EXPECT_NEAR(state->viewer.zoom, 1.6, 1e-9);
    ASSERT_TRUE(click("ℹ 信息"));
    frame();
    EXPECT_FALSE(shown("缩放: 160%"));
}

// Every open names its file on the status line, whatever came of it: the toolbar's Open, ▶, → and the
// error dialog's OK (a step kept while the dialog shows names nothing until then).
TEST_F(ViewerPage, EveryOpenNamesItsFileOnTheStatusLine) {
    const fs::path a = put("a.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});  // cannot be decoded
    const fs::path b = put_photo("b.qpx", 40, 30), c = put_photo("c.qpx", 40, 30);
    const struct {
        const char* name;
        fs::path from;
        std::function<void()> act;
        fs::path opened;
    } cases[] = {
        {"Open", b,
         [&] {
             fake.dialogs.open_answer = a.string();
             ASSERT_TRUE(click("📂 打开"));
             ASSERT_TRUE(until_answered());
         },
         a},
        {"▶", b, [&] { ASSERT_TRUE(click("▶ 下一张")); }, c},
        {"→", b, [&] { press(test::HeadlessGui::kRight); }, c},
        {"OK", a,
         [&] {
             ASSERT_TRUE(click("▶ 下一张"));
             EXPECT_EQ(state->status, "");
             ASSERT_TRUE(click("确定"));
         },
         b},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        open(t.from);
        EXPECT_EQ(state->status, "Opened: " + path_text(t.from));
        state->status.clear();
        t.act();
        EXPECT_EQ(state->viewer.current_path, t.opened);
        EXPECT_EQ(state->status, "Opened: " + path_text(t.opened));
    }
}

TEST_F(ViewerPage, KeysAreTextWhileATextFieldHasTheKeyboard) {
    open(put_photo("a.qpx", 400, 300));
    char text[32] = "";
    ImVec2 field_at;
    const auto with_field = [&] {
        update(*state, {});
        ImGui::SetNextWindowPos(ImVec2(900, 600));
        ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::InputText("##name", text, sizeof text);
        field_at = ImVec2(ImGui::GetItemRectMin().x + 10, ImGui::GetItemRectMin().y + 5);
        ImGui::End();
    };
    gui.frame(with_field);
    gui.click_at(field_at, with_field);
    gui.press_key(test::kTestKeys.r, with_field);
    gui.press_key(test::HeadlessGui::kUp, with_field);
    EXPECT_EQ(state->viewer.rotation, 0);
    EXPECT_DOUBLE_EQ(state->viewer.zoom, 1.0);
    gui.click_at(image_centre(), with_field);  // the field loses the keyboard
    gui.press_key(test::kTestKeys.r, with_field);
    EXPECT_EQ(state->viewer.rotation, 90);
}

TEST_F(ViewerPage, FullResolutionOfAStripedFile) {
    // One column over the pixel budget: previewed from every second row and column, on the worker.
    open(put("s.qpx", test::striped_stream(test::make_photo_like(3841, 2160, 5))));
    frames_until([&] { return state->viewer.preview.has_value(); });
    settle_enhancement();
    ASSERT_TRUE(click("🔛"));  // an enhanced picture would be shown in place of both
    EXPECT_TRUE(shown("原图 3841x2160 · 显示 1921x1080"));  // the status row
    EXPECT_TRUE(shown("s.qpx"));
    ASSERT_TRUE(click("📐 全分辨率 3841x2160"));
    // Over a frame's bytes, its texture is made a tile a frame.
    const ViewerState& v = state->viewer;
    frames_until([&] { return v.full_image && v.full_image->texture.whole(); });
    frame();
    EXPECT_TRUE(shown("3841 x 2160"));  // the status row gives the full image's size
    ASSERT_TRUE(state->viewer.full_image);
    EXPECT_NE(texture_id(state->viewer.full_image->texture), 0u);
    EXPECT_FALSE(shown("📐 全分辨率 3841x2160"));
    EXPECT_EQ(current_texture(), texture_id(state->viewer.full_image->texture));
}

TEST_F(ViewerPage, ALargePictureShowsItsLoadingAndThenThePicture) {
    open(put("big.qpx", test::qpx_stream(test::make_solid(2100, 2000, 10, 200, 30))));
    bool saw_loading = false;
    frames_until([&] {
        saw_loading = saw_loading || shown("打开中: big.qpx");
        return state->viewer.preview.has_value();
    });
    EXPECT_TRUE(saw_loading || state->viewer.preview);
    ASSERT_TRUE(state->viewer.preview);
    settle_enhancement();
    frame();
    EXPECT_GT(image().width(), 0.0f);
    EXPECT_FALSE(viewer_needs_redraw(state->viewer));
}

// While a picture loads the arrows step on: the next file names itself until its picture comes, and
// the picture of the file left never shows.
TEST_F(ViewerPage, TheArrowStepsOnWhileALargePictureLoads) {
    state->services.threads = &gated;
    gated.free_starts = 1;  // the folder's listing runs
    put("a.qpx", test::qpx_stream(test::make_solid(2100, 2000, 10, 200, 30)));
    put_photo("b.qpx", 40, 30);
    open(dir / "a.qpx");  // its load waits at the gate
    frames_until([&] { return !state->viewer.folder.busy(); });
    EXPECT_TRUE(shown("打开中: a.qpx"));
    press(test::HeadlessGui::kRight);
    EXPECT_EQ(state->viewer.current_path, dir / "b.qpx");
    frame();
    EXPECT_TRUE(shown("打开中: b.qpx"));  // b's load waits for the worker a's load holds
    gated.open();
    settle_loads();
    frame();
    EXPECT_EQ(state->viewer.current_path, dir / "b.qpx");  // a's late picture is dropped
    EXPECT_FLOAT_EQ(image().width(), 40.0f);
}

// A step from a picture on screen: while the next file loads, the picture, the toolbar's rows (the
// enhancement's Save HD, scene and mode mark among them) and the status row stay as they were, each item
// where it was, and only the name and the place ("n/N") change at once; no frame shows the loading page.
// The next picture then takes the page with its own rows. A load that the clock finds slow (kSlowOpen)
// gives the page up to the loading page.
TEST_F(ViewerPage, AStepKeepsThePictureAndTheRowsUntilTheNextIsWhole) {
    put_photo("a.qpx", 400, 300);
    put_photo("b.qpx", 300, 200);
    put_photo("c.qpx", 200, 100);
    ViewerState& v = state->viewer;
    open(dir / "a.qpx");
    ASSERT_TRUE(v.enhanced);
    frame();
    for (const char* caption : {"💾 另存高清", "4x", "a.qpx", "400x300", "400 x 300", "1/3"}) {
        ASSERT_TRUE(shown(caption)) << caption;
    }
    // The items drawn, in order, but those that name the file and its place.
    const auto steady_items = [&] {
        std::vector<std::pair<std::string, ImVec2>> out;
        for (const ui::ProbedItem& item : gui.items().items) {
            if (item.caption.ends_with(".qpx") || item.caption.ends_with("/3") ||
                item.caption.starts_with("Opened:")) {
                continue;
            }
            out.emplace_back(item.caption, item.min);
        }
        return out;
    };
    const std::vector<std::pair<std::string, ImVec2>> before = steady_items();
    const std::set<platform::TextureId> picture = drawn;

    state->services.threads = &gated;  // b's load waits at the gate
    press(test::HeadlessGui::kRight);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        frame();
        ASSERT_TRUE(v.switching);
        EXPECT_EQ(drawn, picture);
        const std::vector<std::pair<std::string, ImVec2>> now = steady_items();
        ASSERT_EQ(now.size(), before.size());
        for (size_t k = 0; k < now.size(); ++k) {
            EXPECT_EQ(now[k].first, before[k].first);
            EXPECT_EQ(now[k].second.x, before[k].second.x) << now[k].first;
            EXPECT_EQ(now[k].second.y, before[k].second.y) << now[k].first;
        }
        EXPECT_TRUE(shown("b.qpx"));
        EXPECT_TRUE(shown("2/3"));
        EXPECT_FALSE(shown("打开中: b.qpx"));
    }
    gated.open();
    frames_until([&] {
        EXPECT_FALSE(shown("打开中: b.qpx"));
        return !v.switching;
    });
    frame();
    EXPECT_EQ(drawn, std::set<platform::TextureId>{current_texture()});
    EXPECT_NE(drawn, picture);
    EXPECT_TRUE(shown("300 x 200"));
    EXPECT_TRUE(shown("2/3"));
    settle_enhancement();

    // c's load is slow: the page keeps b's picture until the clock has gone kSlowOpen past the step.
    test::GatedSpawner slow;
    state->services.threads = &slow;
    press(test::HeadlessGui::kRight);
    frame();
    fake.clock.advance_ms(299);
    frame();
    EXPECT_TRUE(v.switching);
    EXPECT_FALSE(shown("打开中: c.qpx"));
    fake.clock.advance_ms(1);
    frame(2);
    EXPECT_FALSE(v.switching);
    EXPECT_TRUE(shown("打开中: c.qpx"));
    EXPECT_TRUE(drawn.empty());
    slow.open();
    state->services.threads = &fake.spawner;  // what starts from now (the enhancement) outlives `slow`
    settle_enhancement();
    EXPECT_TRUE(shown("200x100"));
}

TEST_F(ViewerPage, EnhancementFollowsTheSwitchAndTheModes) {
    open(put_photo("a.qpx", 400, 300));
    settle_enhancement();
    ViewerState& v = state->viewer;
    ASSERT_TRUE(v.enhanced);
    frame();
    EXPECT_EQ(current_texture(), texture_id(v.enhanced_texture));  // shown in place of the preview
    for (const char* caption : {"🔛", "🔍 2x超分", "🔍 4x超分", "💾 另存高清", "4x", "⚠ 无 ONNX Runtime"})
        EXPECT_TRUE(shown(caption)) << caption;
    EXPECT_TRUE(shown(v.scene == SceneKind::TextScreenshot ? "📄" : "📷"));

    // Off: the picture goes at once, with the controls after the switch, and nothing runs again.
    ASSERT_TRUE(click("🔛"));
    EXPECT_FALSE(v.enhanced);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::Off);
    EXPECT_EQ(current_texture(), texture_id(v.preview->texture));
    frame(3);
    EXPECT_FALSE(enhancing(v));
    for (const char* caption : {"🔍 2x超分", "🔍 4x超分", "💾 另存高清", "4x"})
        EXPECT_FALSE(shown(caption)) << caption;
    // On again: the mode stays Off until 2x or 4x is pressed.
    ASSERT_TRUE(click("🔕"));
    frame(2);
    EXPECT_FALSE(enhancing(v));
    EXPECT_FALSE(v.enhanced);
    EXPECT_FALSE(shown("💾 另存高清"));
    const int starts = fake.spawner.starts;
    ASSERT_TRUE(click("🔍 2x超分"));
    settle_enhancement();
    frame();
    EXPECT_EQ(v.enhance_mode, EnhanceMode::X2);
    EXPECT_TRUE(shown("2x"));
    EXPECT_TRUE(shown("💾 另存高清"));
    ASSERT_TRUE(click("🔍 2x超分"));  // the picture of this mode exists: nothing
    EXPECT_EQ(fake.spawner.starts, starts + 1);

    state->language = 1;
    frame();
    for (const char* caption : {"🔍 2x Upscale", "🔍 4x Upscale", "💾 Save HD", "⚠ No ONNX Runtime"})
        EXPECT_TRUE(shown(caption)) << caption;
}

TEST_F(ViewerPage, AnEnhancementShowsItsWorkAndCanBeCancelled) {
    state->services.threads = &gated;  // the run waits until the gate opens
    gated.free_starts = 2;             // the folder's listing and the load do not
    open(put_photo("a.qpx", 400, 300));
    ASSERT_TRUE(enhancing(state->viewer));
    EXPECT_TRUE(shown("AI 4x 增强中..."));
    ASSERT_TRUE(click("✕ 取消"));
    EXPECT_FALSE(enhancing(state->viewer));
    frame(3);
    EXPECT_FALSE(shown("✕ 取消"));
    EXPECT_EQ(gated.starts, 3);  // the listing, the load and the run, not started again by the next frames
    EXPECT_FALSE(state->viewer.enhanced);
    EXPECT_GT(image().width(), 0.0f);  // the preview stays
}

// The toolbar's capture runs on the capture worker and its save dialog beside the frames: while the
// dialog is held open a second capture does not start; its answer writes the file.
TEST_F(ViewerPage, TheCaptureButtonCapturesOnTheWorkerAndSavesBesideTheFrames) {
    fake.grabber.picture = BgraBuffer{Bytes(32 * 16 * 4, 90), 32, 16};
    fake.overlay.on_run = test::FakeCaptureOverlay::answers(platform::OverlayAction::Confirm, 2, 2, 12, 8);
    fake.dialogs.save_answers = {(dir / "cap").string()};
    fake.dialogs.hold();
    frame();
    ASSERT_TRUE(click("📷"));
    ASSERT_TRUE(frames_until([&] { return fake.dialogs.up() == 1; }));
    EXPECT_EQ(fake.overlay.runs, 1);
    EXPECT_TRUE(click("📷"));
    frame(3);
    EXPECT_EQ(fake.overlay.runs, 1);
    EXPECT_FALSE(fs::exists(dir / "cap.qpx"));
    fake.dialogs.release();
    ASSERT_TRUE(settle_capture());
    Result<std::vector<uint8_t>> file = read_regular_file(dir / "cap.qpx");
    ASSERT_TRUE(file);
    Result<DecodedImage> decoded = decode_image(*file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 10u);
    EXPECT_EQ(decoded->height, 6u);
    EXPECT_EQ(state->status.rfind("截图已保存: ", 0), 0u) << state->status;
    EXPECT_FALSE(state->viewer.current_path);  // not opened in the viewer

    // The extension is compared byte for byte: QPX in capitals becomes qpx.
    fake.dialogs.save_answers = {(dir / "shot.QPX").string()};
    ASSERT_TRUE(click("📷"));
    ASSERT_TRUE(settle_capture());
    EXPECT_TRUE(fs::exists(dir / "shot.qpx"));
    EXPECT_FALSE(fs::exists(dir / "shot.QPX"));

    platform::CaptureGate::Pass running = fake.capture_gate.try_enter();
    ASSERT_TRUE(click("📷"));
    EXPECT_EQ(fake.overlay.runs, 2);
    EXPECT_EQ(state->status, "截图失败: 截图已在进行中");
}

// While Open's dialog is held open, frames keep coming and the page takes no input: the toolbar, the
// wheel, the keys and the tab bar do nothing. Its answer then opens the file.
TEST_F(ViewerPage, WhileADialogIsUpThePageTakesNoInput) {
    const fs::path a = put_photo("a.qpx", 400, 300);
    put_photo("b.qpx", 400, 300);
    open(a);
    const fs::path other = put_photo("other.qpx", 40, 30);
    fake.dialogs.open_answer = other.string();
    fake.dialogs.hold();
    ASSERT_TRUE(click("📂 打开"));
    EXPECT_TRUE(click("📂 打开"));
    EXPECT_TRUE(click("⛶ 全屏"));
    EXPECT_TRUE(click("🔄 旋转"));
    EXPECT_TRUE(click("🔄  转为 QPX"));
    gui.scroll_at(image_centre(), 1.0f, body());
    press(test::HeadlessGui::kRight);
    press(test::kTestKeys.r);
    frame(3);
    EXPECT_EQ(fake.dialogs.open_calls, 1);
    EXPECT_EQ(fake.dialogs.up(), 1);
    EXPECT_EQ(state->tab, Tab::Viewer);
    EXPECT_FALSE(state->viewer.fullscreen);
    EXPECT_EQ(state->viewer.rotation, 0);
    EXPECT_EQ(state->viewer.zoom, 1.0);
    EXPECT_EQ(state->viewer.current_path, a);

    fake.dialogs.release();
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(state->viewer.current_path, other);
    EXPECT_EQ(state->status, "Opened: " + path_text(other));
    settle_loads();
    const int32_t turned = state->viewer.rotation;
    press(test::kTestKeys.r);
    EXPECT_EQ(state->viewer.rotation, (turned + 90) % 360);  // input again
}

TEST_F(ViewerPage, DiagnosticsSayWhetherTheRuntimeIsPresent) {
    state->tab = Tab::Diagnostics;
    frame();
    ASSERT_FALSE(state->upscaler->has_runtime());
    EXPECT_TRUE(shown(state->upscaler->runtime_text()));
}

// 3900 × 2200 is over the pixel budget: the preview is every second row and column, 1950 × 1100.
test::TestImage over_budget_picture() {
    return test::make_ramp(3900, 2200, true, 0, 255);
}

// What is drawn when the full image comes after an enhanced picture, for enhanced pictures smaller
// than, as large as and larger than the full image: one made from a smaller preview gives way to the
// full image (its mode mark and scene icon with it), one made from a preview as large as the full image
// stays.
TEST_F(ViewerPage, TheFullImageReplacesAnEnhancementOfASmallerPreview) {
    put("big.qpx", test::striped_stream(over_budget_picture()));
    put_photo("small.qpx", 400, 300);
    // Every texture made whole in its first frame (its tiles over several frames are tested on their own).
    state->viewer.texture_bytes_per_frame = uint64_t{64} << 20;
    const struct {
        const char* file;
        ImageSize enhanced;
        bool full_drawn;
    } cases[] = {
        {"big.qpx", {1950, 1100}, true},  // the preview sharpened
        {"big.qpx", {3900, 2200}, true},  // the preview enlarged twice
        {"big.qpx", {5000, 3000}, true},
        {"small.qpx", {200, 150}, false},
        {"small.qpx", {400, 300}, false},  // the preview sharpened
        {"small.qpx", {1600, 1200}, false},
    };
    ViewerState& v = state->viewer;
    for (const auto& c : cases) {
        SCOPED_TRACE(strf("{}, enhanced {}x{}", c.file, c.enhanced.width, c.enhanced.height));
        open(dir / c.file);
        // The enhanced picture of the preview, as a model of that scale would have made it.
        drop_enhanced(v);
        v.enhanced = std::make_shared<const Bytes>(size_t{c.enhanced.width} * c.enhanced.height * 4, 200);
        v.enhanced_size = c.enhanced;
        frame(2);
        ASSERT_TRUE(drawn.count(texture_id(v.enhanced_texture)));
        ASSERT_TRUE(shown("4x"));
        const platform::TextureId enhanced = texture_id(v.enhanced_texture);

        request_full_resolution(v);  // the toolbar offers it only for the reduced preview
        frame();
        settle_full();
        ASSERT_TRUE(v.full_image);
        if (c.full_drawn) {
            ASSERT_NE(texture_id(v.full_image->texture), 0u);
            // In the frame the full image came: it alone is drawn, without the mode mark or scene icon,
            // while its own enhancement starts on the worker.
            EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.full_image->texture)});
            EXPECT_FALSE(shown("4x"));
            EXPECT_EQ(count_shown("📷"), 1u);  // the capture button, no scene icon
            EXPECT_FALSE(shown("📄") || shown("❓"));
            EXPECT_TRUE(enhancing(v));
            frame();  // the dropped picture's texture goes once its last frame is drawn
            EXPECT_EQ(std::count(fake.textures.released.begin(), fake.textures.released.end(), enhanced), 1);
        } else {
            EXPECT_EQ(texture_id(v.enhanced_texture), enhanced);
            EXPECT_TRUE(drawn.count(enhanced));
            EXPECT_EQ(texture_id(v.full_image->texture), 0u);  // covered: it holds no texture
            EXPECT_TRUE(shown("4x"));
            EXPECT_FALSE(enhancing(v));
        }
    }
    EXPECT_EQ(drawn_after_release, 0);
}

// Full resolution of a reduced preview: the full image is drawn; with the AI switch on it is then
// enhanced at its own size (sharpened: 8.6 megapixels enlarged would exceed 16), shown until that ends,
// and Save HD writes that picture. The status row gives the full size.
TEST_F(ViewerPage, FullResolutionWithTheAiSwitchOnAndOff) {
    put("big.qpx", test::striped_stream(over_budget_picture()));
    ViewerState& v = state->viewer;
    // Every texture made whole in its first frame (its tiles over several frames are tested on their own).
    v.texture_bytes_per_frame = uint64_t{64} << 20;
    for (const bool ai : {false, true}) {
        SCOPED_TRACE(ai ? "AI on" : "AI off");
        open(dir / "big.qpx");
        ASSERT_TRUE(v.enhanced);
        if (!ai) {
            ASSERT_TRUE(click("🔛"));
        }
        EXPECT_TRUE(shown("原图 3900x2200 · 显示 1950x1100"));
        ASSERT_TRUE(click("📐 全分辨率 3900x2200"));
        frame();
        settle_full();
        ASSERT_TRUE(v.full_image && texture_id(v.full_image->texture));
        EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.full_image->texture)});
        EXPECT_EQ(enhancing(v), ai);
        // Until the enhanced picture has its texture, the full image alone is drawn.
        frames_until([&] {
            if (!texture_id(v.enhanced_texture)) {
                EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.full_image->texture)});
            }
            return !enhancing(v);
        });
        settle_enhancement();
        EXPECT_FALSE(shown("📐 全分辨率 3900x2200"));
        EXPECT_TRUE(shown("3900 x 2200"));  // the status row
        EXPECT_FALSE(shown("原图 3900x2200 · 显示 1950x1100"));
        if (!ai) {
            EXPECT_FALSE(v.enhanced);
            EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.full_image->texture)});
            continue;
        }
        ASSERT_TRUE(v.enhanced);
        EXPECT_EQ(v.enhanced_size, (ImageSize{3900, 2200}));
        EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.enhanced_texture)});
        EXPECT_TRUE(shown("4x"));
        fake.dialogs.save_answers = {(dir / "hd.png").string()};
        ASSERT_TRUE(click("💾 另存高清"));
        settle_save();
        Result<std::vector<uint8_t>> file = read_regular_file(dir / "hd.png");
        ASSERT_TRUE(file);
        Result<Picture> back = decode_picture(*file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 3900u);
        EXPECT_EQ(back->samples, *v.enhanced);
    }
}

// The fit buttons centre the fitted picture whatever an earlier drag left.
TEST_F(ViewerPage, AFitAfterADragSetsThePanToZero) {
    open(put_photo("a.qpx", 400, 300));
    for (const char* fit : {"⬜ 适应窗口", "↔ 适应宽度"}) {
        SCOPED_TRACE(fit);
        ASSERT_TRUE(click(fit));
        const ImVec2 c = image_centre();
        gui.drag(c, ImVec2(c.x + 30, c.y + 120), 4, body());
        ASSERT_NE(state->viewer.pan.y, 0.0f);
        ASSERT_TRUE(click(fit));
        EXPECT_EQ(state->viewer.pan.x, 0.0f);
        EXPECT_EQ(state->viewer.pan.y, 0.0f);
    }
}

// The information window opens below the toolbar's last row and covers none of its items; it stays
// below it when the row wraps after the window has opened (the AI switch on, English). Once the user
// has moved it, it stays where it was put.
TEST_F(ViewerPage, TheInformationWindowOpensBelowTheToolbar) {
    test::HeadlessGui real(true);  // the program's fonts: the row wraps as it does on the screen
    const auto body = [this] { update(*state, {}); };
    ViewerState& v = state->viewer;
    const auto settle = [&] {
        real.frame(body);
        real.frames_until([&] { return !viewer_needs_redraw(v); }, body);
        real.frame(body);
    };
    const auto info_window = [] { return ImGui::FindWindowByName("###viewer_info"); };
    // The top of the toolbar's first line (its Open button) and the bottom of its last: the items from
    // there down to the picture, outside the information window.
    const auto toolbar_rows = [&] {
        const ImGuiWindow* window = info_window();
        const std::vector<Rect> picture = test::drawn_with_tiles(current_tiles());
        const ui::ProbedItem* open = real.items().find(state->language ? "📂 Open" : "📂 打开");
        const float top = open ? open->min.y : 0.0f;
        float bottom = 0.0f;
        for (const ui::ProbedItem& item : real.items().items) {
            const bool in_window = window && item.min.x >= window->Pos.x && item.min.y >= window->Pos.y &&
                                   item.max.x <= window->Pos.x + window->Size.x &&
                                   item.max.y <= window->Pos.y + window->Size.y;
            if (in_window || picture.empty() || item.min.y < top || item.max.y > picture.front().min.y) {
                continue;
            }
            bottom = std::max(bottom, item.max.y);
        }
        return std::pair{top, bottom};
    };
    const auto below_the_toolbar = [&](bool two_lines) {
        settle();
        const ImGuiWindow* window = info_window();
        ASSERT_TRUE(window && window->Active);
        const auto [top, bottom] = toolbar_rows();
        EXPECT_EQ(bottom - top > 2.0f * 26.0f, two_lines) << top << " to " << bottom;
        EXPECT_GE(window->Pos.y, bottom);
        EXPECT_LT(window->Pos.y, bottom + 30.0f);
    };
    open_file(v, put_photo("a.qpx", 400, 300));
    settle();
    // In Chinese with the AI switch off the row is one line; the window opens below it.
    ASSERT_TRUE(real.click("🔛", body));
    ASSERT_TRUE(real.click("ℹ 信息", body));
    {
        SCOPED_TRACE("Chinese, AI off");
        below_the_toolbar(false);
    }
    // The row wraps: with the AI switch on and its enhancement, and in English.
    ASSERT_TRUE(real.click("🔕", body));
    ASSERT_TRUE(real.click("🔍 4x超分", body));
    {
        SCOPED_TRACE("Chinese, AI on");
        below_the_toolbar(true);
    }
    state->language = 1;
    {
        SCOPED_TRACE("English");
        below_the_toolbar(true);
    }
    // Another file opens with the window up, in Chinese with the AI switch on.
    state->language = 0;
    open_file(v, put_photo("b.qpx", 300, 200));
    {
        SCOPED_TRACE("another file");
        below_the_toolbar(true);
    }
    // Moved by its title bar, it stays there when the row changes and when it is shown again.
    const ImVec2 title(info_window()->Pos.x + 30.0f, info_window()->Pos.y + 8.0f);
    real.drag(title, ImVec2(title.x + 300.0f, title.y + 200.0f), 4, body);
    const ImVec2 moved = info_window()->Pos;
    ASSERT_GT(moved.y, title.y + 150.0f);
    state->language = 1;
    real.frame(body);
    ASSERT_TRUE(real.click("ℹ Info", body));
    ASSERT_TRUE(real.click("ℹ Info", body));
    settle();
    EXPECT_EQ(info_window()->Pos.x, moved.x);
    EXPECT_EQ(info_window()->Pos.y, moved.y);
}

// The minimap's view rectangle stays inside the minimap's box, also where the area reaches beyond the
// picture: a wide picture at its pixel size.
TEST_F(ViewerPage, TheMinimapViewStaysInsideItsBox) {
    open(put("wide.qpx", test::qpx_stream(test::make_ramp(960, 120, true, 0, 255))));
    ASSERT_TRUE(click("🔛"));
    ASSERT_TRUE(click("1:1 原图"));
    frame();
    ASSERT_EQ(last_rects.size(), 2u);  // the picture and its thumbnail
    const Rect thumb = last_rects[1];
    const ImVec2 centre((thumb.min.x + thumb.max.x) * 0.5f, (thumb.min.y + thumb.max.y) * 0.5f);
    const ImVec2 box_min(centre.x - 75.0f, centre.y - 75.0f), box_max(centre.x + 75.0f, centre.y + 75.0f);
    // The view is some 1180 / 960 of the thumbnail's 135 points wide: beyond the box's 150.
    const ImU32 view_colour = IM_COL32(0, 200, 255, 255);
    int vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& vert : data->CmdLists[i]->VtxBuffer) {
            if (vert.col != view_colour) continue;
            ++vertices;
            // The anti-aliasing fringe, transparent at its outer edge, may reach one point further.
            EXPECT_GE(vert.pos.x, box_min.x - 1.0f);
            EXPECT_LE(vert.pos.x, box_max.x + 1.0f);
            EXPECT_GE(vert.pos.y, box_min.y - 1.0f);
            EXPECT_LE(vert.pos.y, box_max.y + 1.0f);
        }
    }
    EXPECT_GT(vertices, 0);
}

TEST(FileSizeText, UnitsAndRounding) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    for (auto [bytes, text] : cases) EXPECT_EQ(file_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace qpx::app

// Whole frames of the program without a window: tab bar, language button, settings window, toasts.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <array>

#include "app/fakes.h"
#include "app/settle_log.h"
#include "headless.h"
#include "logic/compress_log.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/fonts.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

class Frames : public ::testing::Test {
protected:
    void SetUp() override { state = create_app_state(std::nullopt, fake.services()); }
    void frame() { gui.frame([&] { update(*state, {}); }); }
    bool click(std::string_view caption) { return gui.click(caption, [&] { update(*state, {}); }); }
    bool shown(std::string_view caption) const { return gui.items().find(caption) != nullptr; }
    // Frames until the compression log's reads have come.
    void settle_log() {
        ASSERT_TRUE(test::settle_log({&state->log_counter, &state->log_view}, [&] { frame(); }));
    }
    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
};

TEST_F(Frames, TabBarSwitchesThePage) {
    frame();
    for (const char* tab : {"📷  查看照片", "🔄  转为 QPX", "📋 更新日志", "🔬 功能检测", "📷 截图", "EN", "设置",
                            "📊 日志 0条"}) {
        EXPECT_TRUE(shown(tab)) << tab;
    }
    ASSERT_TRUE(click("🔬 功能检测"));
    EXPECT_EQ(state->tab, Tab::Diagnostics);
    EXPECT_TRUE(shown("▶ 运行全部检测"));
    ASSERT_TRUE(click("📋 更新日志"));
    EXPECT_EQ(state->tab, Tab::Changelog);
    EXPECT_TRUE(shown("QPX 更新日志 - v11.9.1"));
    ASSERT_TRUE(click("📷  查看照片"));
    EXPECT_EQ(state->tab, Tab::Viewer);
    ASSERT_TRUE(click("🔄  转为 QPX"));
    EXPECT_EQ(state->tab, Tab::ToQpx);
}

TEST_F(Frames, TabClickDrawsTheNewPageInTheSameFrame) {
    frame();
    const ui::ProbedItem* diag = gui.items().find("🔬 功能检测");
    ASSERT_TRUE(diag);
    // Press and release over the caption: the release frame already draws the Diagnostics page.
    bool page_in_click_frame = false;
    gui.click("🔬 功能检测", [&] {
        const Tab before = state->tab;
        update(*state, {});
        if (before != state->tab) page_in_click_frame = gui.items().find("▶ 运行全部检测") != nullptr;
    });
    EXPECT_TRUE(page_in_click_frame);
}

TEST_F(Frames, LanguageButtonSwitchesEveryCaption) {
    frame();
    bool settings_english_in_click_frame = false;
    ASSERT_TRUE(gui.click("EN", [&] {
        const uint8_t before = state->language;
        update(*state, {});
        if (before != state->language) {
            // Drawn after the language button: already English. Drawn before it: still Chinese.
            settings_english_in_click_frame = gui.items().find("Settings") && gui.items().find("📊 日志 0条");
        }
    }));
    EXPECT_TRUE(settings_english_in_click_frame);
    EXPECT_EQ(state->language, 1);
    frame();
    for (const char* caption : {"📷  Viewer", "🔄  To QPX", "📋 Changelog", "🔬 Diagnostics", "📷 截图", "中文",
                                "Settings", "📊 Log 0", "v11.9.1"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
    EXPECT_FALSE(shown("📷  查看照片"));
    ASSERT_TRUE(click("🔬 Diagnostics"));
    EXPECT_TRUE(shown("🔬 Diagnostics"));
    EXPECT_TRUE(shown("▶ 运行全部检测"));  // Chinese only
    ASSERT_TRUE(click("中文"));
    EXPECT_EQ(state->language, 0);
}

TEST_F(Frames, SettingsWindowOpensAndClosesWithItsCloseBox) {
    frame();
    ASSERT_TRUE(click("设置"));
    EXPECT_TRUE(state->settings_page.show_settings);
    EXPECT_TRUE(state->settings_page.settings_dialog.window_open);
    frame();
    EXPECT_TRUE(shown("通用设置"));
    EXPECT_TRUE(shown("深色主题"));
    // The close box sits at the right end of the title bar.
    ImGuiWindow* window = ImGui::FindWindowByName(ui::titled("设置", "settings_window").c_str());
    ASSERT_TRUE(window);
    const ImRect title = window->TitleBarRect();
    const ImVec2 close_box(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                           (title.Min.y + title.Max.y) * 0.5f);
    gui.click_at(close_box, [&] { update(*state, {}); });
    frame();
    EXPECT_FALSE(state->settings_page.show_settings);
    EXPECT_FALSE(state->settings_page.settings_dialog.window_open);
    EXPECT_FALSE(shown("通用设置"));
    // Opened again: the settings button sets both flags.
    ASSERT_TRUE(click("设置"));
    EXPECT_TRUE(state->settings_page.show_settings);
}

TEST_F(Frames, FloatingWindowTitlesUseTheHeadingSize) {
    state->settings_page.show_settings = state->settings_page.settings_dialog.window_open = true;
    state->converter.show_batch_summary = true;
    state->show_log = true;
    for (int i = 0; i < 3; ++i) frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const std::string& name : {ui::titled("设置", "settings_window"), ui::titled("转换完成", "batch_summary"),
                                   ui::titled("📊 压缩记录", "compress_log")}) {
        ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        ASSERT_TRUE(window) << name;
        // The body starts below a title bar sized for heading text.
        EXPECT_FLOAT_EQ(window->DC.CursorStartPos.y - window->Pos.y,
                        kHeadingFontSize + 2 * style.FramePadding.y + style.WindowPadding.y)
            << name;
    }
}

// The windows over the page fill their body with the style's window colour at full opacity: the
// page does not show through.
TEST_F(Frames, FloatingWindowsHaveAnOpaqueBackground) {
    state->settings_page.show_settings = state->settings_page.settings_dialog.window_open = true;
    state->converter.show_batch_summary = true;
    state->show_log = true;
    for (int i = 0; i < 3; ++i) frame();
    const ImU32 style_bg = ImGui::GetColorU32(ImGuiCol_WindowBg);
    ASSERT_LT(style_bg >> IM_COL32_A_SHIFT, 255u);  // the style's own is see-through
    for (const std::string& name : {ui::titled("设置", "settings_window"), ui::titled("转换完成", "batch_summary"),
                                   ui::titled("📊 压缩记录", "compress_log")}) {
        ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        ASSERT_TRUE(window) << name;
        // The body's fill is the window's first shape; its inner vertices carry the colour whole.
        const ImDrawVert& first = window->DrawList->VtxBuffer[0];
        EXPECT_EQ(first.col, style_bg | IM_COL32_A_MASK) << name;
    }
}

TEST_F(Frames, LogButtonCountsRecordsAndTogglesTheLogWindow) {
    test::write_text(home.log_file(), "文件名,a\nx\n\ny\n");
    settle_log();
    EXPECT_TRUE(shown("📊 日志 3条"));
    ASSERT_TRUE(click("📊 日志 3条"));
    EXPECT_TRUE(state->show_log);
    frame();
    EXPECT_TRUE(ImGui::FindWindowByName(ui::titled("📊 压缩记录", "compress_log").c_str()));
}

// A long log scrolls within the window: the buttons stay inside it, in both languages, at the default
// height and in a window made shorter.
TEST_F(Frames, TheLogWindowsButtonsStayInsideItWithALongLog) {
    std::string log(kCompressLogHeader);
    for (int i = 0; i < 3000; ++i) {
        log += strf("shot_{}.png,1920,1080,6075.0,1205.6,5.04,-4869.4,Balanced,PNGFilter,412,10:00:00\n", i);
    }
    test::write_text(home.log_file(), log);
    state->show_log = true;
    settle_log();
    // The window's id is the same in both languages.
    const std::string name = ui::titled("📊 压缩记录", "compress_log");
    const struct {
        uint8_t language;
        float height;  // 0: as the window opens
        std::array<const char*, 2> buttons;
    } cases[] = {
        {0, 0.0f, {"清空日志", "📂 打开日志文件"}},
        {1, 0.0f, {"Clear Log", "📂 Open Log File"}},
        {0, 220.0f, {"清空日志", "📂 打开日志文件"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strf("language {}, height {}", c.language, c.height));
        state->language = c.language;
        if (c.height > 0.0f) ImGui::SetWindowSize(name.c_str(), ImVec2(750.0f, c.height));
        for (int i = 0; i < 3; ++i) frame();
        const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        ASSERT_TRUE(window);
        if (c.height > 0.0f) {
            EXPECT_FLOAT_EQ(window->Size.y, c.height);
        }
        EXPECT_EQ(window->ScrollMax.y, 0.0f) << "the window itself scrolls";
        const ImVec2 min = window->Pos, max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
        for (const char* caption : c.buttons) {
            const ui::ProbedItem* button = gui.items().find(caption);
            ASSERT_TRUE(button) << caption;
            EXPECT_TRUE(button->min.x >= min.x && button->min.y >= min.y && button->max.x <= max.x &&
                        button->max.y <= max.y)
                << caption << " at " << button->min.x << "," << button->min.y << " .. " << button->max.x << ","
                << button->max.y << "; the window " << min.x << "," << min.y << " .. " << max.x << "," << max.y;
        }
    }
}

// A FIFO at the log's path is named, never opened (an open for reading would wait for a writer): the
// top bar counts 0 and the window says what it is, in both languages, with no buttons.
TEST_F(Frames, TheLogWindowNamesALogThatIsNoRegularFile) {
    std::filesystem::create_directories(home.log_file().parent_path());
    ASSERT_EQ(::mkfifo(home.log_file().c_str(), 0600), 0);
    state->show_log = true;
    const struct {
        uint8_t language;
        const char* message;
        const char* count;
        const char* clear;
    } cases[] = {
        {0, "日志不是常规文件（是文件夹、FIFO 或其他），无法读取", "📊 日志 0条", "清空日志"},
        {1, "The log is not a regular file (but a folder, a FIFO or the like): it cannot be read", "📊 Log 0",
         "Clear Log"},
    };
    for (const auto& c : cases) {
        state->language = c.language;
        settle_log();
        EXPECT_TRUE(shown(c.message)) << c.message;
        EXPECT_TRUE(shown(c.count)) << c.count;
        EXPECT_FALSE(shown(c.clear));
    }
}

// Over the window's limits (three records here): the window says so in both languages and keeps its
// buttons, while the top bar counts every record; Clear empties the log and the window shows it again.
TEST_F(Frames, TheLogWindowNamesALogTooLargeToShowAndClearsIt) {
    std::string log(kCompressLogHeader);
    for (int i = 0; i < 5; ++i) log += strf("shot_{}.png,1,1,1.0,1.0,1.00,+0.0,Basic,Raw,1,10:00:00\n", i);
    test::write_text(home.log_file(), log);
    state->log_view.set_limits({.max_bytes = 1 << 20, .max_records = 3});
    state->show_log = true;
    const struct {
        uint8_t language;
        std::array<const char*, 5> captions;
    } cases[] = {
        {0,
         {"日志文件太大，无法在此显示", "0.0 MB，此窗口最多显示 1.0 MB、3 条记录", "📊 日志 5条", "清空日志",
          "📂 打开日志文件"}},
        {1,
         {"The log is too large to show here", "0.0 MB; this window shows at most 1.0 MB and 3 records",
          "📊 Log 5", "Clear Log", "📂 Open Log File"}},
    };
    for (const auto& c : cases) {
        state->language = c.language;
        settle_log();
        for (const char* caption : c.captions) EXPECT_TRUE(shown(caption)) << caption;
    }
    ASSERT_TRUE(click("Clear Log"));
    EXPECT_EQ(test::read_text(home.log_file()), kCompressLogHeader);
    state->language = 0;
    settle_log();
    EXPECT_TRUE(shown("暂无压缩记录"));
    EXPECT_TRUE(shown("📊 日志 0条"));
}

TEST_F(Frames, LogButtonHasNoBackgroundEvenWhenHovered) {
    frame();
    const ui::ProbedItem* item = gui.items().find("📊 日志 0条");
    ASSERT_TRUE(item);
    const ImVec2 min = item->min, max = item->max;
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    // Vertices of the frame's draw data inside the button that carry a button colour.
    const auto button_fill = [&] {
        const ImU32 colours[] = {ImGui::GetColorU32(ImGuiCol_Button), ImGui::GetColorU32(ImGuiCol_ButtonHovered),
                                 ImGui::GetColorU32(ImGuiCol_ButtonActive)};
        int n = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.pos.x < min.x || v.pos.x > max.x || v.pos.y < min.y || v.pos.y > max.y) continue;
                for (ImU32 c : colours) n += v.col == c;
            }
        }
        return n;
    };
    gui.hover_at(centre, [&] { update(*state, {}); });
    EXPECT_EQ(button_fill(), 0);
}

TEST_F(Frames, ToastsAreDrawnAndRetired) {
    push_toast(state->toasts, "saved", ToastKind::Info);
    frame();
    EXPECT_TRUE(shown("saved"));
    EXPECT_TRUE(shown("ℹ"));
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(state->toasts.size(), 1u);  // drawn in 61 frames
    frame();
    EXPECT_TRUE(state->toasts.empty());
}

TEST_F(Frames, ToastCardHugsItsRowAtTheTopRight) {
    push_toast(state->toasts, "saved", ToastKind::Info);
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* card = ImGui::FindWindowByName("toast_0");
    ASSERT_TRUE(card);
    const ui::ProbedItem* icon = gui.items().find("ℹ");
    const ui::ProbedItem* text = gui.items().find("saved");
    ASSERT_TRUE(icon && text);
    EXPECT_FLOAT_EQ(card->Pos.x, 1200.0f - 300.0f - 10.0f);
    EXPECT_FLOAT_EQ(card->Pos.y, 50.0f);
    EXPECT_GE(card->Size.x, 300.0f);
    // No margin: the row starts at the card's top edge and the card is exactly as tall as the row.
    EXPECT_FLOAT_EQ(icon->min.y, card->Pos.y);
    EXPECT_FLOAT_EQ(card->Size.y, icon->max.y - icon->min.y);
    // The smaller message is centred on the row's middle.
    EXPECT_FLOAT_EQ(text->min.y + text->max.y, icon->min.y + icon->max.y);
}


TEST_F(Frames, ToastCardIsWholeInItsFirstFrame) {
    // A new card, and a longer message in an area an earlier card used: shown at their own size at once.
    const auto shown_size = [&](const char* message) {
        push_toast(state->toasts, message, ToastKind::Info);
        frame();
        ImGuiWindow* card = ImGui::FindWindowByName("toast_0");
        EXPECT_TRUE(card && !card->Hidden) << message;
        const ui::ProbedItem* text = gui.items().find(message);
        EXPECT_TRUE(text) << message;
        return card && text ? std::make_pair(card->Size.x, text->max.x - card->Pos.x) : std::make_pair(0.0f, 1.0f);
    };
    const auto [short_card, short_text] = shown_size("saved");
    EXPECT_FLOAT_EQ(short_card, 300.0f);
    EXPECT_LE(short_text, short_card);
    state->toasts.clear();
    frame();
    const auto [long_card, long_text] = shown_size("a much longer message than the first one, much longer");
    EXPECT_FLOAT_EQ(long_card, long_text);
}

TEST_F(Frames, AWideToastGrowsToTheLeftAndStaysInTheWindow) {
    const std::string message = "保存失败: " + std::string(150, 'x') + ".qpx: Permission denied";
    push_toast(state->toasts, "a message wider than the card's 300 points, but narrower than the window",
               ToastKind::Warning);
    push_toast(state->toasts, message, ToastKind::Error);
    for (int i = 0; i < 2; ++i) frame();
    for (const char* name : {"toast_0", "toast_1"}) {
        ImGuiWindow* card = ImGui::FindWindowByName(name);
        ASSERT_TRUE(card) << name;
        EXPECT_GT(card->Size.x, 300.0f) << name;
        EXPECT_GE(card->Pos.x, 10.0f) << name;
        EXPECT_FLOAT_EQ(card->Pos.x + card->Size.x, 1200.0f - 10.0f) << name;
    }
    // Wider than the window: the message is shortened in the middle, its reason kept.
    const ui::ProbedItem* shown = nullptr;
    for (const ui::ProbedItem& item : gui.items().items) {
        if (item.caption.find("…") != std::string::npos) shown = &item;
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->caption.rfind("保存失败: xxx", 0), 0u);
    EXPECT_NE(shown->caption.find("x.qpx: Permission denied"), std::string::npos);
}

TEST_F(Frames, FullScreenViewerLeavesOutTheBars) {
    state->tab = Tab::Viewer;
    state->viewer.fullscreen = true;
    frame();
    EXPECT_FALSE(shown("EN"));
    state->viewer.fullscreen = false;
    frame();
    EXPECT_TRUE(shown("EN"));
}

}  // namespace
}  // namespace qpx::app

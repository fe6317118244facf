// The settings window: its actions without a window, and its body in headless frames.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "ui/settings_window.h"
#include "app/fakes.h"
#include "headless.h"

namespace qpx::app {
namespace {

// Checks the settings dialog first through direct calls of its save, reset and cancel functions,
// then through whole program frames. The frame tests change the dialog's state, draw, click
// captions, and compare the state, the settings file and the toasts. The dialog's values and the
// program's settings are separate structs, and many checks are about when a value passes from one
// to the other. Clicks need a frame drawn before them, since captions are looked up in the last
// one. The last test measures the layout of the pages with real fonts.
TEST(SettingsActions, SaveCopiesThreeValuesAndCloses) {
    AppSettings settings;
    // The dialog is saved over settings that already hold a history record, which has to survive.
    settings.history = {{"h", 1, 1, 1.0, "", ""}};
    SettingsDialog d = seed_settings_dialog(settings);
    d.default_output_dir = "/new";
    d.default_compression = 9;
    d.screenshot_shortcut = "Ctrl+Alt+S";
    d.parallel_threads = 16;  // stays in the window
    bool close = false;
    AppSettings saved;
    Status s = settings_save_and_close(d, settings, close, [&](const AppSettings& a) {
        saved = a;
        return Status{};
    });
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(close);
    EXPECT_EQ(settings.output_dir, "/new");
    EXPECT_EQ(settings.compression_level, 9);
    EXPECT_EQ(settings.screenshot_shortcut, "Ctrl+Alt+S");
    EXPECT_EQ(settings.history.size(), 1u);
    // Comparing whole structs shows that the callback received the settings after the new values
    // were copied in.
    EXPECT_EQ(saved, settings);
}

TEST(SettingsActions, FailedSaveStillClosesAndKeepsTheValues) {
    AppSettings settings;
    SettingsDialog d;
    d.screenshot_shortcut = "Alt+X";
    bool close = false;
    // The write error comes back as the result, but undoes neither the closing nor the copied
    // shortcut.
    Status s = settings_save_and_close(d, settings, close, [](const AppSettings&) -> Status {
        return Error{"/cfg/settings.json: Permission denied"};
    });
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(close);
    EXPECT_EQ(settings.screenshot_shortcut, "Alt+X");
}

TEST(SettingsActions, ResetAndCancel) {
    SettingsDialog d;
    d.window_open = true;
    d.default_output_dir = "/x";
    d.default_compression = 3;
    d.screenshot_shortcut = "F9";
    d.category = SettingsCategory::Advanced;
    d.language = 1;
    d.dark_theme = false;
    reset_settings_dialog(d);
    // Reset leaves this flag alone, so the window stays open while its values return to their
    // defaults.
    EXPECT_TRUE(d.window_open);
    EXPECT_EQ(d.default_output_dir, "");
    EXPECT_EQ(d.default_compression, 75);
    EXPECT_EQ(d.screenshot_shortcut, "Ctrl+Shift+S");
    EXPECT_EQ(d.category, SettingsCategory::General);
    EXPECT_EQ(d.language, 0);
    EXPECT_TRUE(d.dark_theme);
    bool close = false;
    // Cancel is given only the close flag, so it cannot touch the dialog's values or the settings.
    settings_cancel(close);
    EXPECT_TRUE(close);
}

// Members are destroyed in reverse order: the state goes first, while the GUI, the fake services
// and the temporary home still exist. Each test gets its own set.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        state = create_app_state(std::nullopt, fake.services());
        // Both flags are needed: with window_open false, a frame clears show_settings and draws no
        // window.
        state->settings_page.show_settings = true;
        state->settings_page.settings_dialog.window_open = true;
    }
    void frame() { gui.frame([&] { update(*state, {}); }); }
    bool click(std::string_view caption) { return gui.click(caption, [&] { update(*state, {}); }); }
    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
};

TEST_F(SettingsWindow, SaveAndCloseWritesTheFile) {
    state->settings_page.settings_dialog.screenshot_shortcut = "Alt+A";
    // The toolkit sizes windows from what it measured in the frame before, so the second frame
    // gives the click settled rectangles.
    frame();
    frame();
    ASSERT_TRUE(click("保存并关闭"));
    EXPECT_FALSE(state->settings_page.show_settings);
    EXPECT_FALSE(state->settings_page.settings_dialog.window_open);
    // Read back from disk, so this checks the written file and not the state in memory.
    EXPECT_EQ(load_settings(home.settings_file())->screenshot_shortcut, "Alt+A");
    EXPECT_TRUE(state->toasts.empty());
}

TEST_F(SettingsWindow, FailedSaveShowsAnErrorToast) {
    // A folder where the settings file should be: the write fails.
    std::filesystem::create_directories(home.settings_file() / "x");
    frame();
    frame();
    ASSERT_TRUE(click("保存并关闭"));
    EXPECT_FALSE(state->settings_page.show_settings);
    // Asserted, because the next checks index the first toast.
    ASSERT_EQ(state->toasts.size(), 1u);
    EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
    // The toast names the file and the reason; the status line has the whole path.
    EXPECT_EQ(state->toasts[0].message, "保存失败: settings.json: Is a directory");
    EXPECT_EQ(state->status, "保存失败: " + home.settings_file().string() + ": Is a directory");
}

TEST_F(SettingsWindow, CancelKeepsEditsAndWritesNothing) {
    state->settings_page.settings_dialog.default_compression = 12;
    frame();
    frame();
    ASSERT_TRUE(click("取消"));
    EXPECT_FALSE(state->settings_page.show_settings);
    // The edit of 12 stays in the dialog's struct, while the program's settings keep 100.
    EXPECT_EQ(state->settings_page.settings_dialog.default_compression, 12);
    EXPECT_EQ(state->settings_page.settings.compression_level, 100);
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
}

TEST_F(SettingsWindow, CategoriesResetAndPicker) {
    frame();
    frame();
    ASSERT_TRUE(click("高级"));
    EXPECT_EQ(state->settings_page.settings_dialog.category, SettingsCategory::Advanced);
    ASSERT_TRUE(gui.items().find("~/.qpx-photo") == nullptr);  // the cache folder is known here
    // A value other than the default, so that the reset has something to change.
    state->settings_page.settings_dialog.screenshot_shortcut = "F9";
    ASSERT_TRUE(click("重置所有设置为默认值"));
    frame();
    EXPECT_EQ(state->settings_page.settings_dialog.category, SettingsCategory::General);
    EXPECT_EQ(state->settings_page.settings_dialog.screenshot_shortcut, "Ctrl+Shift+S");
    EXPECT_TRUE(state->settings_page.show_settings);
    ASSERT_TRUE(click("输出"));
    // The folder dialog held open: frames come, and the window's buttons take no click meanwhile.
    fake.dialogs.folder_answer = "/picked/文件夹";
    // Held before the click, so the answer cannot arrive until release() is called.
    fake.dialogs.hold();
    ASSERT_TRUE(click("浏览"));
    // click() returns true once the caption was found and its frames ran, even if the button
    // ignored the press. That the clicks did nothing is shown by the checks below: the window is
    // still open, no file exists and the folder dialog was asked for once.
    for (const char* caption : {"保存并关闭", "取消", "浏览"}) EXPECT_TRUE(click(caption)) << caption;
    EXPECT_TRUE(state->settings_page.show_settings);
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
    EXPECT_EQ(fake.dialogs.folder_calls, 1);
    EXPECT_EQ(state->settings_page.settings_dialog.default_output_dir, "");
    fake.dialogs.release();
    // The answer is taken over during later frames, so frames run until the state holds no open
    // dialog.
    ASSERT_TRUE(gui.frames_until([&] { return !state->dialog; }, [&] { update(*state, {}); }));
    EXPECT_EQ(state->settings_page.settings_dialog.default_output_dir, "/picked/文件夹");
    // A picked folder reaches only the dialog's values; the settings would take it on saving.
    EXPECT_NE(state->settings_page.settings.output_dir, "/picked/文件夹");
}

TEST_F(SettingsWindow, CustomShortcutRowShowsOnlyForUnlistedTexts) {
    state->settings_page.settings_dialog.screenshot_shortcut = "F9";
    frame();
    frame();
    EXPECT_TRUE(gui.items().find("  ➜ "));
    // A listed shortcut. One frame is enough here, as the window already exists.
    state->settings_page.settings_dialog.screenshot_shortcut = "Alt+S";
    frame();
    EXPECT_FALSE(gui.items().find("  ➜ "));
}

TEST_F(SettingsWindow, PageColumnStartsWithItsSpace) {
    frame();
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName(ui::titled("设置", "settings_window").c_str());
    ASSERT_TRUE(window);
    const ui::ProbedItem* first_category = gui.items().find("通用");
    const ui::ProbedItem* heading = gui.items().find("通用设置");
    ASSERT_TRUE(first_category && heading);
    // Both columns start at the top of the body; the page column's first thing is 8 points of space.
    const float top = window->DC.CursorStartPos.y;
    // The space is an item of its own, so the style's item spacing follows it: with a spacing of 4
    // the heading would start 12 below the top.
    EXPECT_FLOAT_EQ(heading->min.y, top + 8.0f + ImGui::GetStyle().ItemSpacing.y);
    // The category column has no such space, so its first entry starts less than one item spacing
    // below the top.
    EXPECT_LT(first_category->min.y, top + ImGui::GetStyle().ItemSpacing.y);
}

TEST_F(SettingsWindow, ClosedModelHidesTheWindowInTheSameFrame) {
    state->settings_page.settings_dialog.window_open = false;
    // A single frame must both clear the flag and leave the page undrawn.
    frame();
    EXPECT_FALSE(state->settings_page.show_settings);
    EXPECT_FALSE(gui.items().find("通用设置"));
}

}  // namespace
}  // namespace qpx::app

namespace qpx::app {
namespace {

// Every page at the window's default size, in both languages, with the program's fonts: nothing runs
// past the window's inner edges (a clipped "Quality", buttons pushed against the bottom), also with the
// custom shortcut row and a 70-character output folder.
TEST(SettingsLayout, EveryPageFitsTheDefaultSizeInBothLanguages) {
    test::TempHome home;
    test::FakeServices fake;
    test::HeadlessGui gui(true);
    std::unique_ptr<AppState> state = create_app_state(std::nullopt, fake.services());
    SettingsDialog& d = state->settings_page.settings_dialog;
    d.default_output_dir = "/home/someone/pictures/holiday-2024/converted/final-output-folder-x";
    // Pads the 67-character path with three more to reach 70. The path above must not be longer
    // than that, or the unsigned subtraction wraps round.
    d.default_output_dir += std::string(70 - d.default_output_dir.size(), 'y');
    for (uint8_t language : {0, 1}) {
        for (SettingsCategory category : {SettingsCategory::General, SettingsCategory::Output, SettingsCategory::View,
                                          SettingsCategory::Advanced}) {
            for (const char* shortcut : {"Ctrl+Shift+S", "F9"}) {
                // The custom shortcut is tried on the General page only, which makes five cases a
                // language and ten in all.
                if (shortcut[0] == 'F' && category != SettingsCategory::General) continue;
                state->language = language;
                d.category = category;
                d.screenshot_shortcut = shortcut;
                state->settings_page.show_settings = d.window_open = true;
                // Glyphs met for the first time join the atlas only after their frame, and sizes
                // follow a frame later, so the first frame after a change is not measured.
                for (int i = 0; i < 3; ++i) gui.frame([&] { update(*state, {}); });
                // The toolkit takes a window's id from the ### part alone, so this finds it under
                // either language's title.
                ImGuiWindow* w = ImGui::FindWindowByName("###settings_window");
                ASSERT_TRUE(w);
                const ImVec2 pad = ImGui::GetStyle().WindowPadding;
                // The casts make the language and page print as numbers.
                SCOPED_TRACE(testing::Message() << "language " << int(language) << ", page " << int(category)
                                                << ", shortcut " << shortcut);
                // The window must keep its default size; growing to fit the content would make the
                // checks below pass too easily.
                EXPECT_EQ(w->Size.x, 520.0f);
                EXPECT_EQ(w->Size.y, 420.0f);
                // CursorMaxPos is the farthest point the layout reached. For a window at x 100
                // with a padding of 8, the limit is 100 + 520 - 8 = 612.
                EXPECT_LE(w->DC.CursorMaxPos.x, w->Pos.x + w->Size.x - pad.x);
                EXPECT_LE(w->DC.CursorMaxPos.y, w->Pos.y + w->Size.y - pad.y);
                // Zero in both directions means that the content needs no scrolling.
                EXPECT_EQ(w->ScrollMax.x, 0.0f);
                EXPECT_EQ(w->ScrollMax.y, 0.0f);
            }
        }
    }
}

}  // namespace
}  // namespace qpx::app

// A file dialog that cannot be shown (its program missing or failing) says so from the button that
// asked for it, in the captions' language, naming the package to install; nothing continues from it.
#include "ui/file_dialogs.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "headless.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

// Each case clicks a real button by its caption, lets frames run until the dialog is over, then
// compares the status line and the toast with the same expected text.
TEST(FileDialogs, ADialogThatCannotBeShownSaysWhy) {
    // The third field picks the wording: true gives the "not found, install the package" text and
    // leaves the last field out of it, false quotes that field in brackets, as in "zenity failed
    // (ended with status 255)".
    const platform::DialogFailure missing{"zenity", "zenity", true, "No such file or directory"};
    const platform::DialogFailure failing{"zenity", "zenity", false, "ended with status 255"};
    const struct {
        const char* name;
        Tab tab;
        uint8_t language;
        const char* button;
        platform::DialogFailure failure;
        const char* said;
    } cases[] = {
        {"Browse, not installed", Tab::ToQpx, 0, "📂 浏览文件", missing,
         "无法显示文件对话框: 未找到 zenity，请安装 zenity 软件包"},
        {"Browse in English", Tab::ToQpx, 1, "📂 Browse Files", missing,
         "No file dialog: zenity was not found; install the package zenity"},
        {"Open, failing", Tab::Viewer, 0, "📂 打开", failing,
         "无法显示文件对话框: zenity 出错 (ended with status 255)"},
        {"Open in English", Tab::Viewer, 1, "📂 Open", failing,
         "No file dialog: zenity failed (ended with status 255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        test::FakeServices fake;
        fake.dialogs.failure = c.failure;
        test::HeadlessGui gui(false, ImVec2(1200, 2000));
        std::unique_ptr<AppState> state = create_app_state(std::nullopt, fake.services());
        state->tab = c.tab;
        state->language = c.language;
        // The viewer state has a language field of its own, so both are set; the button is looked
        // up by its caption in that language.
        state->viewer.language = c.language;
        const auto body = [&] { update(*state, {}); };
        gui.frame(body);
        ASSERT_TRUE(gui.click(c.button, body));
        // The answer is taken in a later frame than the click, so the checks below must wait until
        // state->dialog is empty.
        ASSERT_TRUE(gui.frames_until([&] { return !state->dialog; }, body));
        EXPECT_EQ(state->status, c.said);
        // An ASSERT, because the next lines index toasts[0].
        ASSERT_EQ(state->toasts.size(), 1u);
        EXPECT_EQ(state->toasts[0].message, c.said);
        EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
        EXPECT_TRUE(state->converter.input_files.empty());
        EXPECT_FALSE(state->viewer.current_path);
        // Browse and Open may ask through different calls, so the sum is checked: exactly one
        // question, with no second try after the failure.
        EXPECT_EQ(fake.dialogs.open_calls + fake.dialogs.open_files_calls, 1);
    }
}

// The step of a dialog that could not be shown never runs; its failure step runs once the failure is
// said.
TEST(FileDialogs, OnlyTheFailureStepFollowsAFailure) {
    test::TempHome home;
    test::FakeServices fake;
    fake.dialogs.failure = platform::DialogFailure{"zenity", "zenity", true, "No such file or directory"};
    std::unique_ptr<AppState> state = create_app_state(std::nullopt, fake.services());
    int answered = 0;
    std::string said_before_failed_step;
    ASSERT_TRUE(ask_dialog(
        *state, DialogQuestion(&fake.dialogs, {platform::DialogKind::OpenFile}),
        [&](AppState&, const std::vector<std::string>&) { ++answered; },
        [&](AppState& s) { said_before_failed_step = s.status; }));
    // No frames run here, so this single call has to take the answer, clear state->dialog and run
    // the failure step.
    take_dialog_answer(*state);
    EXPECT_FALSE(state->dialog);
    EXPECT_EQ(answered, 0);
    // The step copied the status at the moment it ran, so finding the full message here proves the
    // order: first said, then the step.
    EXPECT_EQ(said_before_failed_step, "无法显示文件对话框: 未找到 zenity，请安装 zenity 软件包");
}

}  // namespace
}  // namespace qpx::app

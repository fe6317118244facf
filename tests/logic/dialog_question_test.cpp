// The file dialog's question: shown at its first poll, answered only once its dialog has, closing its
// dialog when it goes unanswered, and saying why when the dialog could not be shown.
#include "logic/dialog_question.h"

#include <gtest/gtest.h>

#include "app/fakes.h"

namespace qpx::app {
namespace {

TEST(DialogQuestion, IsAnsweredOnlyOnceItsDialogHas) {
    test::FakeDialogs dialogs;
    dialogs.files_answer = {"/a.png", "/b.png"};
    dialogs.hold();
    DialogQuestion question(&dialogs, {platform::DialogKind::OpenFiles, {{"Images", {"png"}}}});
    EXPECT_EQ(dialogs.open_files_calls, 0);  // not shown before it is asked
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(question.answered());
    EXPECT_EQ(dialogs.open_files_calls, 1);
    EXPECT_EQ(dialogs.up(), 1);
    dialogs.release();
    ASSERT_TRUE(question.answered());
    EXPECT_EQ(question.answer(), (std::vector<std::string>{"/a.png", "/b.png"}));
    EXPECT_TRUE(question.answered());  // and stays so, with the same answer
    EXPECT_EQ(question.answer().size(), 2u);
    EXPECT_EQ(dialogs.open_files_calls, 1);
    EXPECT_EQ(dialogs.up(), 0);
    EXPECT_EQ(dialogs.closed_unanswered(), 0);
}

TEST(DialogQuestion, GoingUnansweredClosesTheDialog) {
    test::FakeDialogs dialogs;
    dialogs.folder_answer = "/picked";
    dialogs.hold();
    {
        DialogQuestion question(&dialogs, {platform::DialogKind::PickFolder});
        EXPECT_FALSE(question.answered());
        EXPECT_EQ(dialogs.up(), 1);
    }
    EXPECT_EQ(dialogs.up(), 0);
    EXPECT_EQ(dialogs.closed_unanswered(), 1);

    // Without dialogs it is answered at once, with nothing.
    DialogQuestion none(nullptr, {platform::DialogKind::OpenFile});
    EXPECT_TRUE(none.answered());
    EXPECT_TRUE(none.answer().empty());
}

TEST(DialogQuestion, SaysWhyADialogCouldNotBeShown) {
    test::FakeDialogs dialogs;
    dialogs.save_answers = {"/kept.png"};
    dialogs.failure = platform::DialogFailure{"zenity", "zenity", true, "No such file or directory"};
    DialogQuestion save(&dialogs, {platform::DialogKind::SaveFile, {{"PNG", {"png"}}}, "a.png"},
                        [](const std::filesystem::path& p) { return p; });
    ASSERT_TRUE(save.answered());
    EXPECT_TRUE(save.answer().empty());
    EXPECT_EQ(save.failure(), dialogs.failure);
    EXPECT_EQ(save.request().suggested_name, "a.png");
    EXPECT_EQ(dialogs.save_answers.size(), 1u);  // nothing was chosen

    dialogs.failure.reset();
    DialogQuestion shown(&dialogs, {platform::DialogKind::SaveFile, {{"PNG", {"png"}}}, "a.png"});
    ASSERT_TRUE(shown.answered());
    EXPECT_EQ(shown.answer(), std::vector<std::string>{"/kept.png"});
    EXPECT_FALSE(shown.failure());
}

}  // namespace
}  // namespace qpx::app

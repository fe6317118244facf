// The zenity dialogs with a stand-in zenity on PATH (a shell script; no display): the arguments of each
// kind, the answer read as it comes without blocking the poll, and a dialog given up while it is up.
#include "x11/zenity_dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "app/fakes.h"
#include "x_test_support.h"

namespace qpx::platform {
namespace {

namespace fs = std::filesystem;

class ZenityDialogs : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    // The stand-in: writes its arguments, one a line, to `args`, then runs `body`.
    void stand_in(const std::string& body) {
        test::write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args().string() + "'\n" + body);
        chmod((bin / "zenity").c_str(), 0755);
    }
    fs::path args() const { return home.dir() / "args"; }
    fs::path at(const char* name) const { return home.dir() / name; }

    // The answer of a dialog, polled until it comes.
    static std::vector<std::string> answer_of(DialogRun& run) {
        std::optional<std::vector<std::string>> answer;
        EXPECT_TRUE(test::wait_until([&] { return (answer = run.poll()).has_value(); }));
        return answer.value_or(std::vector<std::string>{"no answer"});
    }

    test::TempHome home;
    fs::path bin = home.dir() / "bin";
    std::string saved_path;
    std::unique_ptr<FileDialogs> dialogs = make_zenity_dialogs();
};

TEST_F(ZenityDialogs, EachKindAsksWithItsArgumentsAndReadsItsAnswer) {
    const std::vector<FileFilter> filters = {{"Images", {"png", "jpg"}}, {"QPX", {"qpx"}}};
    const struct {
        const char* name;
        DialogRequest request;
        const char* output;
        const char* arguments;
        std::vector<std::string> paths;
    } cases[] = {
        {"one file", {DialogKind::OpenFile, filters}, "/p/a b.png\n",
         "--file-selection\n--file-filter=Images | *.png *.PNG *.jpg *.JPG\n--file-filter=QPX | *.qpx *.QPX\n",
         {"/p/a b.png"}},
        {"several files", {DialogKind::OpenFiles, {{"Images", {"png"}}}}, "/p/a.png\n/p/b.png\n",
         "--file-selection\n--multiple\n--separator=\n\n--file-filter=Images | *.png *.PNG\n",
         {"/p/a.png", "/p/b.png"}},
        {"a folder", {DialogKind::PickFolder, filters}, "/p/out\n", "--file-selection\n--directory\n",
         {"/p/out"}},
        {"a save", {DialogKind::SaveFile, {{"PNG", {"png"}}}, "20260101_hd.png"}, "/p/hd.png\n",
         "--file-selection\n--save\n--confirm-overwrite\n--filename=20260101_hd.png\n--file-filter=PNG | *.png "
         "*.PNG\n",
         {"/p/hd.png"}},
        {"nothing chosen", {DialogKind::OpenFile}, "\n", "--file-selection\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in(std::string("printf '") + c.output + "'\n");
        std::unique_ptr<DialogRun> run = dialogs->start(c.request);
        EXPECT_EQ(answer_of(*run), c.paths);
        EXPECT_EQ(run->poll(), c.paths);  // and again at every later poll
        EXPECT_EQ(test::read_text(args()), c.arguments);
    }
    // A cancel (status 1) names nothing, whatever was written; so does a missing zenity.
    stand_in("echo /p/x.png\nexit 1\n");
    EXPECT_TRUE(answer_of(*dialogs->start({DialogKind::OpenFile})).empty());
    fs::remove(bin / "zenity");
    setenv("PATH", bin.c_str(), 1);
    std::unique_ptr<DialogRun> missing = dialogs->start({DialogKind::OpenFile});
    EXPECT_EQ(missing->poll(), std::vector<std::string>{});
}

// The dialog stays up until its user answers: every poll meanwhile returns at once with nothing.
TEST_F(ZenityDialogs, APollNeverWaitsForTheUser) {
    stand_in("while [ ! -e '" + at("go").string() + "' ]; do sleep 0.01; done\necho /p/late.png\n");
    std::unique_ptr<DialogRun> run = dialogs->start({DialogKind::OpenFile});
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(args()); }));
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(run->poll());
    test::write_text(at("go"), "");
    EXPECT_EQ(answer_of(*run), std::vector<std::string>{"/p/late.png"});
}

// A dialog given up while it is up (its run destroyed) ends its process at once; nothing is waited for.
TEST_F(ZenityDialogs, AGivenUpDialogIsEnded) {
    stand_in("echo $$ > '" + at("pid").string() + "'\nexec sleep 600\n");
    std::unique_ptr<DialogRun> run = dialogs->start({DialogKind::SaveFile, {{"QPX", {"qpx"}}}, "shot.qpx"});
    ASSERT_TRUE(test::wait_until([&] { return !test::read_text(at("pid")).empty(); }));
    const pid_t pid = std::stoi(test::read_text(at("pid")));
    EXPECT_FALSE(run->poll());
    run.reset();
    // Ended and reaped: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace qpx::platform

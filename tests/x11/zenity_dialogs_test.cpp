// The zenity dialogs with a stand-in zenity on PATH (a shell script; no display): the arguments of each
// kind, the answer read as it comes without blocking the poll, a zenity missing or failing, and a
// dialog given up while it is up, whose end the caller never waits for.
#include "x11/zenity_dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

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
}

// A cancel (status 1) names nothing, whatever was written, and is no failure; a zenity that ends
// otherwise, or is missing, names nothing and says why.
TEST_F(ZenityDialogs, ACancelNamesNothingAndAFailureSaysWhy) {
    const struct {
        const char* name;
        const char* body;  // of the stand-in; null: no zenity on PATH
        std::optional<DialogFailure> failure;
    } cases[] = {
        {"cancelled", "echo /p/x.png\nexit 1\n", std::nullopt},
        {"another status", "echo /p/x.png\nexit 255\n",
         DialogFailure{"zenity", "zenity", false, "ended with status 255"}},
        {"a signal", "kill -9 $$\n", DialogFailure{"zenity", "zenity", false, "ended by signal 9"}},
        {"missing", nullptr, DialogFailure{"zenity", "zenity", true, "No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body) {
            stand_in(c.body);
        } else {
            fs::remove(bin / "zenity");
            setenv("PATH", bin.c_str(), 1);
        }
        std::unique_ptr<DialogRun> run = dialogs->start({DialogKind::OpenFile});
        EXPECT_TRUE(answer_of(*run).empty());
        EXPECT_EQ(run->failure(), c.failure);
    }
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

// Whether the process is gone: ended and reaped.
bool gone(pid_t pid) {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// A dialog given up while it is up (its run destroyed) is told to end and reaped beside the caller.
TEST_F(ZenityDialogs, AGivenUpDialogIsEnded) {
    stand_in("echo $$ > '" + at("pid").string() + "'\nexec sleep 600\n");
    std::unique_ptr<DialogRun> run = dialogs->start({DialogKind::SaveFile, {{"QPX", {"qpx"}}}, "shot.qpx"});
    ASSERT_TRUE(test::wait_until([&] { return !test::read_text(at("pid")).empty(); }));
    const pid_t pid = std::stoi(test::read_text(at("pid")));
    EXPECT_FALSE(run->poll());
    run.reset();
    EXPECT_TRUE(test::wait_until([&] { return gone(pid); }));
}

// The caller never waits for a given-up dialog to end: a zenity that takes its time over SIGTERM (here
// one that ignores it and ends only when told by a file) still runs when its run's destruction has
// returned, and is reaped once it ends; one that outlasts its grace is killed; and those still
// running when the dialogs' object goes are killed and reaped then, so none stays behind.
TEST_F(ZenityDialogs, AGivenUpDialogIsNotWaitedFor) {
    stand_in("trap '' TERM\necho $$ > '" + at("pid").string() + "'\nwhile [ ! -e '" + at("go").string() +
             "' ]; do sleep 0.01; done\n");
    const auto started = [&](FileDialogs& d, std::unique_ptr<DialogRun>& run) {
        fs::remove(at("pid"));
        run = d.start({DialogKind::OpenFile});
        EXPECT_TRUE(test::wait_until([&] { return !test::read_text(at("pid")).empty(); }));
        return pid_t(std::stoi(test::read_text(at("pid"))));
    };
    std::unique_ptr<FileDialogs> patient = make_zenity_dialogs(std::chrono::hours(1));
    std::unique_ptr<DialogRun> run;
    const pid_t ends_itself = started(*patient, run);
    run.reset();
    EXPECT_EQ(::kill(ends_itself, 0), 0) << "the destruction waited for the dialog";
    test::write_text(at("go"), "");
    EXPECT_TRUE(test::wait_until([&] { return gone(ends_itself); }));
    fs::remove(at("go"));

    const pid_t left = started(*patient, run);
    run.reset();
    EXPECT_EQ(::kill(left, 0), 0);
    patient.reset();
    EXPECT_TRUE(gone(left));

    std::unique_ptr<FileDialogs> hasty = make_zenity_dialogs(std::chrono::milliseconds(0));
    const pid_t killed = started(*hasty, run);
    run.reset();
    EXPECT_TRUE(test::wait_until([&] { return gone(killed); }));
}

}  // namespace
}  // namespace qpx::platform

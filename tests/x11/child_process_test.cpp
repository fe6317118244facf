// The programs QPX starts (the desktop opener, the file dialogs) begin with a fresh process's signal
// state, whatever the starting thread has: a stand-in on PATH reports its own /proc/self/status.
#include "x11/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>

#include "app/fakes.h"
#include "x11/xdg_launcher.h"
#include "x11/zenity_dialogs.h"
#include "x_test_support.h"

namespace qpx::platform {
namespace {

namespace fs = std::filesystem;

// The lines "SigIgn:" and "SigBlk:" of the process status the stand-in wrote; 0 when missing.
struct SignalState {
    uint64_t ignored = 0, blocked = 0;
};
SignalState parse_status(const std::string& text) {
    SignalState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigIgn:", 0) == 0) s.ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigBlk:", 0) == 0) s.blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    return s;
}

uint64_t bit(int signal) {
    return uint64_t{1} << (signal - 1);
}

// This process as QPX may run: SIGXFSZ ignored by QPX, SIGHUP by nohup, SIGINT and SIGQUIT in a
// shell's background job, and here SIGPIPE and two real-time signals too; SIGUSR1 blocked in the thread
// that starts the child. All put back at the end.
class IgnoringSignals {
public:
    IgnoringSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t i = 0; i < std::size(kIgnored); ++i) sigaction(kIgnored[i], &ignore, &old_[i]);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    }
    ~IgnoringSignals() {
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        for (size_t i = 0; i < std::size(kIgnored); ++i) sigaction(kIgnored[i], &old_[i], nullptr);
    }

    inline static const int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGRTMIN, SIGRTMAX};

private:
    struct sigaction old_[std::size(kIgnored)] {};
    sigset_t old_mask_{};
};

// The C library's own signals (32 and 33), which its spawn leaves ignored whatever it is asked.
const uint64_t kLibraryInternal = bit(32) | bit(33);

TEST(ChildProcess, StartsWithDefaultSignalsAndNoneBlocked) {
    test::TempHome home;
    const fs::path bin = home.dir() / "bin", out = home.dir() / "status.txt";
    fs::create_directories(bin);
    for (const char* name : {"xdg-open", "zenity"}) fs::create_symlink(QPX_SIGNAL_REPORTER, bin / name);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

    const struct {
        const char* name;
        std::function<std::string()> run;  // the status text the stand-in reported
    } cases[] = {
        {"xdg-open",
         [&] {
             setenv("QPX_SIGNAL_REPORT", out.c_str(), 1);  // the opener's output goes nowhere
             EXPECT_TRUE(make_xdg_launcher()->open_path("/tmp"));
             unsetenv("QPX_SIGNAL_REPORT");
             EXPECT_TRUE(test::wait_until([&] { return fs::exists(out); }));
             return test::read_text(out);
         }},
        {"zenity",
         [] {
             std::unique_ptr<DialogRun> run = make_zenity_dialogs()->start({DialogKind::OpenFile});
             std::optional<std::vector<std::string>> answer;
             EXPECT_TRUE(test::wait_until([&] { return (answer = run->poll()).has_value(); }));
             return answer && !answer->empty() ? answer->front() : std::string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string status;
        {
            IgnoringSignals as_qpx_runs;
            status = c.run();
        }
        ASSERT_NE(status.find("SigBlk:"), std::string::npos) << status;
        const SignalState state = parse_status(status);
        EXPECT_EQ(state.ignored & ~kLibraryInternal, 0u) << status;
        EXPECT_EQ(state.blocked, 0u) << status;
    }
    setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace qpx::platform

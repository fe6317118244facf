// The desktop opener: xdg-open gets the path as one argument, is not waited for, and is reaped.
#include "x11/xdg_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/fakes.h"

namespace qpx::platform {
namespace {

bool wait_until(int timeout_ms, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Children of this process that have ended and not been reaped.
int zombie_children() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(e.path() / "status");
        std::string line, state;
        long ppid = -1;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) state = line;
            if (line.rfind("PPid:", 0) == 0) ppid = std::atol(line.c_str() + 5);
        }
        n += ppid == getpid() && state.find('Z') != std::string::npos;
    }
    return n;
}

TEST(XdgLauncher, PassesThePathAsOneArgumentWithoutWaitingAndReapsTheChild) {
    test::TempHome home;
    // A stand-in xdg-open that records its arguments, then waits for the test before it ends.
    const std::filesystem::path bin = home.dir() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path gate = home.dir() / "gate", out = home.dir() / "args.txt";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out.string() +
                                           ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" + out.string() +
                                           "\"\nread line < \"" + gate.string() + "\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

    std::unique_ptr<Launcher> launcher = make_xdg_launcher();
    ASSERT_TRUE(launcher->open_path("/some folder/with; shell $chars"));
    ASSERT_TRUE(wait_until(10000, [&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(test::read_text(out), "1|/some folder/with; shell $chars|");
    // The opener still runs (it waits on the gate): open_path did not wait for it.
    std::ofstream(gate) << "go\n";
    EXPECT_TRUE(wait_until(10000, [] { return zombie_children() == 0; }));

    // A relative path that begins with "-" cannot pass for an option.
    std::filesystem::remove(out);
    ASSERT_TRUE(launcher->open_path("-rf"));
    ASSERT_TRUE(wait_until(10000, [&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(test::read_text(out), "1|./-rf|");
    std::ofstream(gate) << "go\n";
    EXPECT_TRUE(wait_until(10000, [] { return zombie_children() == 0; }));

    // No opener on the path: an error, not a crash.
    setenv("PATH", home.dir().c_str(), 1);
    EXPECT_FALSE(launcher->open_path("/tmp"));
    setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace qpx::platform

// xdg-open as a child process: started from an argument vector (no shell), never waited for by the
// caller; a detached thread reaps it whenever it ends, so no zombie stays behind.
#include "x11/xdg_launcher.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qpx/strf.h"
#include "x11/child_process.h"

namespace qpx::platform {
namespace {

// The argument xdg-open gets: a relative path that begins with "-" would read as an option.
std::string opener_argument(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!text.empty() && text[0] == '-') return "./" + text;
    return text;
}

class XdgLauncher final : public Launcher {
public:
    Status open_path(const std::filesystem::path& path) override {
        std::string program = "xdg-open";
        std::string argument = opener_argument(path);
        char* argv[] = {program.data(), argument.data(), nullptr};

        pid_t pid = 0;
        const int rc = spawn_child(&pid, program.c_str(), nullptr, argv);
        if (rc != 0) return Error{strf("xdg-open could not be started: {}", std::strerror(rc))};

        try {
            std::thread([pid] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread for the reaper: the child stays a zombie until the program ends. It was
            // started all the same.
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Launcher> make_xdg_launcher() {
    return std::make_unique<XdgLauncher>();
}

}  // namespace qpx::platform

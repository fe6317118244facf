// zenity --file-selection, run as a child process whose standard output is the chosen path(s). The
// window's loop polls the child: its output is read as it comes (the pipe never blocks the reader) and
// the child is reaped once it has exited.
#include "x11/zenity_dialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "x11/child_process.h"

namespace qpx::platform {
namespace {

// How long a dialog closed by the program is given to end on SIGTERM before it is killed.
constexpr int kTermPolls = 50;
constexpr std::chrono::milliseconds kTermPollPeriod{2};

// The paths of zenity's output: one line (its trailing line break dropped), or for several files one
// per line. An empty line names nothing.
std::vector<std::string> paths_of(const std::string& text, DialogKind kind) {
    std::vector<std::string> paths;
    if (kind != DialogKind::OpenFiles) {
        std::string path = text;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (!path.empty()) paths.push_back(std::move(path));
        return paths;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

class ZenityRun final : public DialogRun {
public:
    // A dialog that could not be shown: answered at once with no path.
    ZenityRun() : answer_(std::vector<std::string>{}) {}
    ZenityRun(DialogKind kind, pid_t pid, int out) : kind_(kind), pid_(pid), out_(out) {}
    ZenityRun(const ZenityRun&) = delete;
    ZenityRun& operator=(const ZenityRun&) = delete;

    ~ZenityRun() override {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) end_child();
    }

    std::optional<std::vector<std::string>> poll() override {
        if (answer_) return answer_;
        read_available();
        if (out_ >= 0) return std::nullopt;  // the dialog is still up
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) return std::nullopt;
        pid_ = -1;
        // Status 0: a choice was made; anything else (1: cancelled) names nothing.
        const bool chosen = reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        answer_ = chosen ? paths_of(text_, kind_) : std::vector<std::string>{};
        return answer_;
    }

private:
    // Reads what the child has written so far; closes the pipe at its end.
    void read_available() {
        char buf[4096];
        while (out_ >= 0) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n > 0) {
                text_.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                ::close(out_);
                out_ = -1;
            }
        }
    }

    // Closes a dialog that has not answered: SIGTERM, a short grace, then SIGKILL; reaped either way.
    void end_child() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < kTermPolls; ++i) {
            const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
            if (reaped == pid_ || (reaped < 0 && errno != EINTR)) return;
            std::this_thread::sleep_for(kTermPollPeriod);
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    DialogKind kind_ = DialogKind::OpenFile;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
    std::optional<std::vector<std::string>> answer_;
};

// Starts zenity with args, its standard output a pipe whose reading end does not block.
std::unique_ptr<DialogRun> start_zenity(DialogKind kind, std::vector<std::string> args) {
    args.insert(args.begin(), "zenity");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "[dialog] zenity could not be started: %s\n", std::strerror(errno));
        return std::make_unique<ZenityRun>();
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = spawn_child(&pid, "zenity", &actions, argv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "[dialog] zenity could not be started: %s\n", std::strerror(rc));
        return std::make_unique<ZenityRun>();
    }
    return std::make_unique<ZenityRun>(kind, pid, out[0]);
}

// One --file-filter per filter, with upper-case patterns too (matching may be case-sensitive).
std::vector<std::string> filter_args(const std::vector<FileFilter>& filters) {
    std::vector<std::string> args;
    for (const FileFilter& f : filters) {
        std::string patterns;
        for (const std::string& ext : f.extensions) {
            std::string upper = ext;
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            patterns += " *." + ext;
            if (upper != ext) patterns += " *." + upper;
        }
        args.push_back("--file-filter=" + f.name + " |" + patterns);
    }
    return args;
}

class ZenityDialogs final : public FileDialogs {
public:
    std::unique_ptr<DialogRun> start(const DialogRequest& request) override {
        std::vector<std::string> args = {"--file-selection"};
        switch (request.kind) {
            case DialogKind::OpenFile:
                break;
            case DialogKind::OpenFiles:
                args.insert(args.end(), {"--multiple", "--separator=\n"});
                break;
            case DialogKind::PickFolder:
                args.push_back("--directory");
                return start_zenity(request.kind, std::move(args));
            case DialogKind::SaveFile:
                args.insert(args.end(),
                            {"--save", "--confirm-overwrite", "--filename=" + request.suggested_name});
                break;
        }
        for (std::string& a : filter_args(request.filters)) args.push_back(std::move(a));
        return start_zenity(request.kind, std::move(args));
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_zenity_dialogs() { return std::make_unique<ZenityDialogs>(); }

}  // namespace qpx::platform

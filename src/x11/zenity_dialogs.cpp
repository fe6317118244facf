// zenity --file-selection, run as a child process whose standard output is the chosen path(s). The
// window's loop polls the child: its output is read as it comes (the pipe never blocks the reader) and
// the child is reaped once it has exited. Status 0 is a choice, 1 a cancel; a zenity that cannot be
// started (not installed), or that ends otherwise (another status, a signal), is a failure.
#include "x11/zenity_dialogs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "x11/child_process.h"

namespace qpx::platform {
namespace {

constexpr const char* kProgram = "zenity";
constexpr const char* kPackage = "zenity";  // Debian's package of the program

DialogFailure failure_of(bool not_installed, std::string reason) {
    return DialogFailure{kProgram, kPackage, not_installed, std::move(reason)};
}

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
    // A dialog that could not be shown: answered at once with no path and its failure.
    explicit ZenityRun(DialogFailure failure)
        : answer_(std::vector<std::string>{}), failure_(std::move(failure)) {}
    ZenityRun(DialogKind kind, pid_t pid, int out, std::shared_ptr<ChildEnder> ender)
        : kind_(kind), pid_(pid), out_(out), ender_(std::move(ender)) {}
    ZenityRun(const ZenityRun&) = delete;
    ZenityRun& operator=(const ZenityRun&) = delete;

    // A dialog still up is closed: its process is ended and reaped beside the caller.
    ~ZenityRun() override {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) ender_->end(pid_);
    }

    std::optional<DialogFailure> failure() const override { return failure_; }

    std::optional<std::vector<std::string>> poll() override {
        if (answer_) return answer_;
        read_available();
        if (out_ >= 0) return std::nullopt;  // the dialog is still up
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) return std::nullopt;
        pid_ = -1;
        // Status 0: a choice was made; 1: cancelled; anything else names nothing and says why.
        const bool chosen = reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        answer_ = chosen ? paths_of(text_, kind_) : std::vector<std::string>{};
        if (reaped > 0 && WIFSIGNALED(status)) {
            failure_ = failure_of(false, "ended by signal " + std::to_string(WTERMSIG(status)));
        } else if (reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) > 1) {
            failure_ = failure_of(false, "ended with status " + std::to_string(WEXITSTATUS(status)));
        }
        if (failure_) std::fprintf(stderr, "[dialog] zenity %s\n", failure_->reason.c_str());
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

    DialogKind kind_ = DialogKind::OpenFile;
    pid_t pid_ = -1;
    int out_ = -1;
    std::shared_ptr<ChildEnder> ender_;
    std::string text_;
    std::optional<std::vector<std::string>> answer_;
    std::optional<DialogFailure> failure_;
};

// Starts zenity with args, its standard output a pipe whose reading end does not block.
std::unique_ptr<DialogRun> start_zenity(DialogKind kind, std::vector<std::string> args,
                                        const std::shared_ptr<ChildEnder>& ender) {
    args.insert(args.begin(), "zenity");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        std::fprintf(stderr, "[dialog] zenity could not be started: %s\n", std::strerror(error));
        return std::make_unique<ZenityRun>(failure_of(false, std::strerror(error)));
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
        return std::make_unique<ZenityRun>(failure_of(rc == ENOENT, std::strerror(rc)));
    }
    return std::make_unique<ZenityRun>(kind, pid, out[0], ender);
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
    explicit ZenityDialogs(std::chrono::milliseconds grace) : ender_(std::make_shared<ChildEnder>(grace)) {}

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
                return start_zenity(request.kind, std::move(args), ender_);
            case DialogKind::SaveFile:
                args.insert(args.end(),
                            {"--save", "--confirm-overwrite", "--filename=" + request.suggested_name});
                break;
        }
        for (std::string& a : filter_args(request.filters)) args.push_back(std::move(a));
        return start_zenity(request.kind, std::move(args), ender_);
    }

  private:
    // Shared with the dialogs up, which may outlive this object; it ends the children given up.
    std::shared_ptr<ChildEnder> ender_;
};

}  // namespace

std::unique_ptr<FileDialogs> make_zenity_dialogs(std::chrono::milliseconds grace) {
    return std::make_unique<ZenityDialogs>(grace);
}

}  // namespace qpx::platform

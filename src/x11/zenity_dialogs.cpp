// zenity --file-selection, run as a child process whose standard output is the chosen path(s).
#include "x11/zenity_dialogs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "x11/child_process.h"

namespace qpx::platform {
namespace {

// Runs zenity with args; its output when it exits with status 0 (a choice was made).
std::optional<std::string> run_zenity(std::vector<std::string> args) {
    args.insert(args.begin(), "zenity");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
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
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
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
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override {
        std::vector<std::string> args = {"--file-selection"};
        for (std::string& a : filter_args(filters)) args.push_back(std::move(a));
        return non_empty(run_zenity(std::move(args)));
    }

    std::vector<std::string> open_files(const std::vector<FileFilter>& filters) override {
        std::vector<std::string> args = {"--file-selection", "--multiple", "--separator=\n"};
        for (std::string& a : filter_args(filters)) args.push_back(std::move(a));
        std::vector<std::string> paths;
        if (std::optional<std::string> text = run_zenity(std::move(args))) {
            size_t start = 0;
            while (start <= text->size()) {
                size_t end = text->find('\n', start);
                if (end == std::string::npos) end = text->size();
                if (end > start) paths.push_back(text->substr(start, end - start));
                start = end + 1;
            }
        }
        return paths;
    }

    std::optional<std::string> pick_folder() override {
        return non_empty(run_zenity({"--file-selection", "--directory"}));
    }

    std::optional<std::string> save_file(const std::string& suggested_name,
                                         const std::vector<FileFilter>& filters) override {
        std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                         "--filename=" + suggested_name};
        for (std::string& a : filter_args(filters)) args.push_back(std::move(a));
        return non_empty(run_zenity(std::move(args)));
    }

private:
    static std::optional<std::string> non_empty(std::optional<std::string> s) {
        if (s && s->empty()) return std::nullopt;
        return s;
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_zenity_dialogs() { return std::make_unique<ZenityDialogs>(); }

}  // namespace qpx::platform

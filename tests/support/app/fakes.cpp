// Test doubles and the private home.
#include "app/fakes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace qpx::test {
namespace {

// Holds its own copy of the symbol table, so it can outlive the FakeLibraries that opened it; the
// addresses in the table are not owned.
class TableLibrary final : public platform::SharedLibrary {
public:
    explicit TableLibrary(std::map<std::string, void*> symbols) : symbols_(std::move(symbols)) {}
    // An unknown name gives null, as dlsym does for a symbol it cannot find.
    void* symbol(const char* name) const override {
        auto it = symbols_.find(name);
        return it == symbols_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, void*> symbols_;
};

// A dialog of FakeDialogs: up while its fake holds, then answering what was chosen at its start.
class FakeDialogRun final : public platform::DialogRun {
public:
  FakeDialogRun(std::shared_ptr<FakeDialogs::Board> board, std::vector<std::string> answer,
                std::optional<platform::DialogFailure> failure)
      : board_(std::move(board)), answer_(std::move(answer)), failure_(std::move(failure)) {
      // A failed run starts out as answered, so it never enters `up`, poll() ignores the hold, and
      // the destructor counts nothing.
      if (failure_) {
          answer_.clear();
          answered_ = true;  // never up
          return;
      }
      ++board_->up;
  }
    // Only a run dropped before its answer was polled still counts in `up`; it moves to
    // `closed_unanswered` here.
    ~FakeDialogRun() override {
        if (answered_) return;
        --board_->up;
        ++board_->closed_unanswered;
    }
    // The first poll that finds the board not held lowers `up`, once. Later polls return the same
    // answer again, even if the board is held anew.
    std::optional<std::vector<std::string>> poll() override {
        if (!answered_ && board_->held) return std::nullopt;
        if (!answered_) {
            answered_ = true;
            --board_->up;
        }
        return answer_;
    }
    std::optional<platform::DialogFailure> failure() const override { return failure_; }

  private:
    std::shared_ptr<FakeDialogs::Board> board_;
    std::vector<std::string> answer_;
    std::optional<platform::DialogFailure> failure_;
    bool answered_ = false;
};

// No path becomes an empty list, the same answer a cancelled dialog gives.
std::vector<std::string> paths_of(const std::optional<std::string>& path) {
    return path ? std::vector<std::string>{*path} : std::vector<std::string>{};
}

}  // namespace

std::unique_ptr<platform::DialogRun> FakeDialogs::start(const platform::DialogRequest& request) {
    std::vector<std::string> answer;
    switch (request.kind) {
        case platform::DialogKind::OpenFile:
            ++open_calls;
            last_open_filters = request.filters;
            answer = paths_of(open_answer);
            break;
        case platform::DialogKind::OpenFiles:
            ++open_files_calls;
            answer = files_answer;
            break;
        case platform::DialogKind::PickFolder:
            ++folder_calls;
            answer = paths_of(folder_answer);
            break;
        case platform::DialogKind::SaveFile:
            ++save_calls;
            last_suggested_name = request.suggested_name;
            // A failing dialog uses up no answer. With save_answers {"a", nullopt}, the first save
            // answers "a", the second is cancelled by the nullopt, and a third finds the list
            // empty and is cancelled too.
            if (!failure && !save_answers.empty()) {
                answer = paths_of(save_answers.front());
                save_answers.erase(save_answers.begin());
            }
            break;
    }
    return std::make_unique<FakeDialogRun>(board_, std::move(answer), failure);
}

Result<std::unique_ptr<platform::SharedLibrary>> FakeLibraries::open(const std::string& path) {
    // Recorded before the lookup, so failed opens are listed as well.
    opened.push_back(path);
    auto it = libraries.find(path);
    if (it == libraries.end())
        return Error{path + ": cannot open shared object file: No such file or directory"};
    return std::unique_ptr<platform::SharedLibrary>(std::make_unique<TableLibrary>(it->second));
}

TempHome::TempHome() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qpx-home-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "home");
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"XDG_CONFIG_HOME", dir_ / "config"}, {"XDG_CACHE_HOME", dir_ / "cache"}, {"QPX_HOME", dir_ / "home"},
        {"HOME", dir_ / "home"}};
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv. A nullopt marks a
        // variable that was not set, as distinct from one set to an empty string.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // With an error code the removal reports failure without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the function returns. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool drop_permission_override() {
    // Pid 0 means the calling thread: threads already running keep their capabilities, while those
    // it starts later inherit the reduced set.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t override = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);  // both in word 0
    data[0].effective &= ~override;
    // Cleared in the permitted set too, so the thread cannot raise them again; the kernel also
    // refuses an effective capability that is not permitted.
    data[0].permitted &= ~override;
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace qpx::test

// Test doubles for the platform services, and a private home for the program's files.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"

namespace qpx::test {

class FakeKeyboard final : public platform::KeyboardState {
public:
    std::set<platform::Key> down;
    std::vector<platform::Key> reads;  // every key read, in order
    bool is_down(platform::Key key) override {
        reads.push_back(key);
        return down.count(key) != 0;
    }
};

class FakeClock final : public platform::MonotonicClock {
public:
    platform::MonotonicTime t{std::chrono::seconds(1000)};
    platform::MonotonicTime now() override { return t; }
    void advance_ms(int ms) { t += std::chrono::milliseconds(ms); }
};

// Answers each dialog from the fields below, chosen as the dialog is shown, at its first poll; after
// hold() every dialog stays up (its answer kept) until release(). While `failure` is set, every dialog
// could not be shown: it answers at its first poll with no path and that failure, held or not. Counts
// the dialogs asked for by kind and those the program closed before they answered. For one thread (the
// frames').
class FakeDialogs final : public platform::FileDialogs {
public:
  std::optional<platform::DialogFailure> failure;
  std::vector<std::optional<std::string>> save_answers;  // consumed front first; none left: cancelled
  std::optional<std::string> open_answer;
  std::optional<std::string> folder_answer;
  std::vector<std::string> files_answer;  // what open_files picks (empty: cancelled)
  int open_calls = 0, save_calls = 0, folder_calls = 0, open_files_calls = 0;
  std::vector<platform::FileFilter> last_open_filters;
  std::string last_suggested_name;

  std::unique_ptr<platform::DialogRun> start(const platform::DialogRequest& request) override;
  void hold() { board_->held = true; }
  void release() { board_->held = false; }
  // Dialogs shown and not yet answered nor closed.
  int up() const { return board_->up; }
  // Dialogs the program closed (dropped their run) before they answered.
  int closed_unanswered() const { return board_->closed_unanswered; }

  // What the runs share with the fake (which may go first).
  struct Board {
      bool held = false;
      int up = 0;
      int closed_unanswered = 0;
    };

private:
    std::shared_ptr<Board> board_ = std::make_shared<Board>();
};

// Starts real threads, or fails every start when `fail` is set.
class FakeSpawner final : public platform::ThreadSpawner {
public:
    bool fail = false;
    int starts = 0;
    Result<std::thread> spawn(std::function<void()> body, platform::ThreadRole) override {
        ++starts;
        if (fail) return Error{"Resource temporarily unavailable"};
        return std::thread(std::move(body));
    }
};

// Starts real threads that wait at a gate until open() is called, so a test can act while a worker
// has not begun; the first `free_starts` threads run at once (a file's load, before the work a test
// holds). Open the gate before whatever joins the threads goes.
class GatedSpawner final : public platform::ThreadSpawner {
public:
    int starts = 0;
    int free_starts = 0;
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    Result<std::thread> spawn(std::function<void()> body, platform::ThreadRole) override {
        if (++starts <= free_starts) return std::thread(std::move(body));
        return std::thread([this, body = std::move(body)] {
            {
                std::unique_lock lock(mutex_);
                opened_.wait(lock, [this] { return open_; });
            }
            body();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Hands out texture ids 1, 2, 3, ... and records what is alive, and the blocks (tiles) uploaded.
class FakeTextures final : public platform::TextureStore {
public:
    uint32_t max_size = 16384;
    std::map<platform::TextureId, std::pair<uint32_t, uint32_t>> alive;  // id -> width, height
    std::vector<platform::TextureId> released;
    size_t most_alive = 0;    // the most textures alive at once
    uint64_t most_bytes = 0;  // the most bytes of textures alive at once
    struct Block {
        platform::TextureId id;
        uint32_t x, y, width, height;
    };
    std::vector<Block> blocks;  // every upload_block, in order
    Result<platform::TextureId> upload(std::span<const uint8_t> rgba, uint32_t width,
                                       uint32_t height) override {
        if (width == 0 || height == 0 || width > max_size || height > max_size) return Error{"texture size"};
        if (rgba.size() != uint64_t{width} * height * 4) return Error{"texture bytes"};
        return add(width, height);
    }
    Result<platform::TextureId> upload_block(std::span<const uint8_t> rgba, uint32_t stride, uint32_t x,
                                             uint32_t y, uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0 || width > max_size || height > max_size) return Error{"texture size"};
        if (stride == 0 || uint64_t{x} + width > stride || uint64_t{y} + height > rgba.size() / 4 / stride) {
            return Error{"texture block"};
        }
        const platform::TextureId id = add(width, height);
        blocks.push_back({id, x, y, width, height});
        return id;
    }
    Status replace(platform::TextureId id, std::span<const uint8_t> rgba, uint32_t width,
                   uint32_t height) override {
        const auto at = alive.find(id);
        if (at == alive.end() || at->second != std::pair{width, height}) return Error{"texture size"};
        if (rgba.size() != uint64_t{width} * height * 4) return Error{"texture bytes"};
        replaced.push_back(id);
        return {};
    }
    std::vector<platform::TextureId> replaced;
    void release(platform::TextureId id) override {
        alive.erase(id);
        released.push_back(id);
    }
    uint32_t max_texture_size() const override { return max_size; }
    uint64_t bytes_alive() const {
        uint64_t sum = 0;
        for (const auto& [id, size] : alive) sum += uint64_t{size.first} * size.second * 4;
        return sum;
    }

private:
    platform::TextureId add(uint32_t width, uint32_t height) {
        alive[++last_] = {width, height};
        most_alive = std::max(most_alive, alive.size());
        most_bytes = std::max(most_bytes, bytes_alive());
        return last_;
    }
    platform::TextureId last_ = 0;
};

// A library "loaded" from a table of symbols; every other path fails as the loader would.
class FakeLibraries final : public platform::LibraryLoader {
public:
    std::map<std::string, std::map<std::string, void*>> libraries;  // path -> symbol -> address
    std::vector<std::string> opened;
    Result<std::unique_ptr<platform::SharedLibrary>> open(const std::string& path) override;
};

// Key-table indices of the keys without an ImGuiKey in headless frames (HeadlessGui::press_key).
inline constexpr platform::ToolkitKeys kTestKeys{
    .f = 401, .r = 402, .f11 = 403, .minus = 404, .equal = 405, .keypad_add = 406, .keypad_subtract = 407};

// Records every path it is asked to open; fails every call when `fail` is set.
class FakeLauncher final : public platform::Launcher {
public:
    bool fail = false;
    std::vector<std::filesystem::path> opened;
    Status open_path(const std::filesystem::path& path) override {
        if (fail) return Error{"xdg-open could not be started: No such file or directory"};
        opened.push_back(path);
        return {};
    }
};

// Hands out `picture` (a copy per grab), or fails with `error` while there is none. Grabs may come
// from worker threads: read the counters after joining them.
class FakeScreenGrabber final : public platform::ScreenGrabber {
public:
    std::optional<BgraBuffer> picture;
    std::string error = "No screen";
    std::string throw_text;  // not empty: every grab throws it
    std::atomic<int> grabs{0};
    Result<BgraBuffer> grab_primary() override {
        ++grabs;
        if (!throw_text.empty()) throw std::runtime_error(throw_text);
        if (!picture) return Error{error};
        return *picture;
    }
};

// Answers each run with on_run (by default: cancelled at once), recording the pictures' sizes.
class FakeCaptureOverlay final : public platform::CaptureOverlay {
public:
    std::function<Result<platform::OverlayOutcome>(const BgraBuffer&, const std::atomic<bool>&)> on_run =
        [](const BgraBuffer&, const std::atomic<bool>&) { return platform::OverlayOutcome{}; };
    std::atomic<int> runs{0};
    Result<platform::OverlayOutcome> run(const BgraBuffer& picture, const std::atomic<bool>& stop) override {
        ++runs;
        return on_run(picture, stop);
    }
    // An overlay whose user ends it with `action` after dragging from (x0, y0) to (x1, y1).
    static auto answers(platform::OverlayAction action, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return [=](const BgraBuffer&, const std::atomic<bool>&) -> Result<platform::OverlayOutcome> {
            return platform::OverlayOutcome{action, {x0, y0, x1, y1}};
        };
    }
};

// Keeps every image offered; refuses with `refusal` when it is set (keeping nothing then). Counts the
// calls of stop_making(); making() and take_failure() answer what the test sets. on_offer, when set,
// runs at each offer on the offering thread.
class FakeClipboard final : public platform::Clipboard {
public:
    std::optional<std::string> refusal;
    std::vector<platform::ClipboardImage> offers;
    int making_stops = 0;
    std::atomic<bool> still_making{false};
    std::optional<std::string> failure;
    std::function<void()> on_offer;
    Status offer(platform::ClipboardImage image) override {
        if (on_offer) on_offer();
        if (refusal) return Error{*refusal};
        offers.push_back(std::move(image));
        return {};
    }
    void stop_making() override { ++making_stops; }
    bool making() override { return still_making.load(); }
    std::optional<std::string> take_failure() override { return std::exchange(failure, std::nullopt); }
};

struct FakeServices {
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeDialogs dialogs;
    FakeSpawner spawner;
    FakeTextures textures;
    FakeLibraries libraries;
    FakeLauncher launcher;
    FakeScreenGrabber grabber;
    FakeCaptureOverlay overlay;
    FakeClipboard clipboard;
    platform::CaptureGate capture_gate;
    platform::Services services() {
        return platform::Services{.dialogs = &dialogs,
                                  .keyboard = &keyboard,
                                  .clock = &clock,
                                  .threads = &spawner,
                                  .textures = &textures,
                                  .libraries = &libraries,
                                  .launcher = &launcher,
                                  .keys = kTestKeys,
                                  .screen_grabber = &grabber,
                                  .capture_overlay = &overlay,
                                  .clipboard = &clipboard,
                                  .capture_gate = &capture_gate};
    }
};

// A fresh folder that stands in for the user's home and XDG folders while it lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path settings_file() const { return dir_ / "config/qpx/qpx-compressor/config/settings.json"; }
    std::filesystem::path presets_file() const { return dir_ / "home/qpx_strategies.json"; }
    std::filesystem::path log_file() const { return dir_ / "home/qpx_compress_log.csv"; }

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Drops this process's right to override file permissions (root's CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that a read-only folder refuses it as it refuses a user; for a child
// process of a test. False when the capabilities cannot be changed.
bool drop_permission_override();

}  // namespace qpx::test

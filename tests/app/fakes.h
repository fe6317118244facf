// Test doubles for the platform services, and a private home for the program's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services.h"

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
    // Time stands still until a test moves it: from the start at 1000 s, advance_ms(250) makes
    // now() return 1000.25 s.
    platform::MonotonicTime t{std::chrono::seconds(1000)};
    platform::MonotonicTime now() override { return t; }
    void advance_ms(int ms) { t += std::chrono::milliseconds(ms); }
};

class FakeDialogs final : public platform::FileDialogs {
public:
    std::vector<std::optional<std::string>> save_answers;  // consumed front first
    std::optional<std::string> folder_answer;
    int save_calls = 0, folder_calls = 0;
    std::string last_suggested_name;

    std::optional<std::string> open_file(const std::vector<platform::FileFilter>&) override { return std::nullopt; }
    std::vector<std::string> open_files(const std::vector<platform::FileFilter>&) override { return {}; }
    std::optional<std::string> pick_folder() override {
        ++folder_calls;
        return folder_answer;
    }
    std::optional<std::string> save_file(const std::string& name, const std::vector<platform::FileFilter>&) override {
        ++save_calls;
        last_suggested_name = name;
        // With the prepared answers used up, further calls return nullopt but are still counted
        // and still record the suggested name.
        if (save_answers.empty()) return std::nullopt;
        std::optional<std::string> a = save_answers.front();
        save_answers.erase(save_answers.begin());
        return a;
    }
};

// Starts real threads, or fails every start when `fail` is set.
class FakeSpawner final : public platform::ThreadSpawner {
public:
    bool fail = false;
    int starts = 0;
    Result<std::thread> spawn(std::function<void()> body) override {
        // Counted before the failure test, so refused starts are included.
        ++starts;
        if (fail) return Error{"Resource temporarily unavailable"};
        return std::thread(std::move(body));
    }
};

struct FakeServices {
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeDialogs dialogs;
    FakeSpawner spawner;
    // The result points into this object, which must outlive it and stay where it is; a copy's
    // services() would point at the copy's own fakes.
    app::Services services() { return app::Services{&dialogs, &keyboard, &clock, &spawner, nullptr}; }
};

// A fresh folder that stands in for the user's home and XDG folders while it lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& dir() const { return dir_; }
    // These paths rest on the variables set by the constructor: settings lie under
    // XDG_CONFIG_HOME, presets and the log under QPX_HOME. Nothing here creates the files.
    std::filesystem::path settings_file() const { return dir_ / "config/qpx/qpx-compressor/config/settings.json"; }
    std::filesystem::path presets_file() const { return dir_ / "home/qpx_strategies.json"; }
    std::filesystem::path log_file() const { return dir_ / "home/qpx_compress_log.csv"; }

private:
    std::filesystem::path dir_;
    // Variable names with their earlier values; nullopt marks one that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace qpx::test

// Test doubles and the private home.
#include "fakes.h"

#include <fstream>
#include <random>
#include <sstream>

namespace qpx::test {

// Points the home and XDG variables at a new, randomly named folder for the life of a TempHome,
// keeping the old values so that the destructor can put them back before it deletes the folder.
// The environment belongs to the whole process, so two such objects must end in reverse order of
// creation.
TempHome::TempHome() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qpx-home-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "home");
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"XDG_CONFIG_HOME", dir_ / "config"}, {"XDG_CACHE_HOME", dir_ / "cache"}, {"QPX_HOME", dir_ / "home"},
        {"HOME", dir_ / "home"}};
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // An unset variable is kept as nullopt, apart from one set to empty text, so it is unset
        // again later.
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
    std::error_code ec;
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qpx::test

// XDG base directories and the home folder.
#include "platform/known_folders.h"

#include <cstdlib>

namespace qpx::platform {
namespace {

// Finds per-user folders by trying environment variables in a fixed order, all read through the
// caller's lookup. A value counts only when it starts with '/', so an unset, empty or relative one
// sends the search on to HOME, or ends it with nothing. No step checks that the folder exists or
// creates it.
std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, std::string_view name) {
    std::optional<std::string> v = env(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> xdg_dir(const EnvLookup& env, std::string_view var,
                                             const char* home_relative) {
    if (auto dir = absolute_var(env, var)) return dir;
    if (auto home = absolute_var(env, "HOME")) return *home / home_relative;
    return std::nullopt;
}

}  // namespace

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the
        // temporary.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::optional<std::filesystem::path> roaming_data_dir(const EnvLookup& env) {
    return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_data_dir(const EnvLookup& env) {
    return xdg_dir(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> user_files_dir(const EnvLookup& env) {
    if (auto dir = absolute_var(env, "QPX_HOME")) return dir;
    return absolute_var(env, "HOME");
}

}  // namespace qpx::platform

// Per-user folders and the fixed file paths of the program.
#include "logic/app_dirs.h"

namespace qpx::app {

// Each path is worked out by a function that takes an environment lookup, and a shorter overload
// passes it the process's own environment. The settings path is built on project_dirs, the
// strategies and log paths on user_file, and both routes fall back to a bare file name when the
// folder is unknown.
std::optional<AppDataDirs> project_dirs(std::string_view app_name, const platform::EnvLookup& env) {
    // Both folders are asked for, and both must be known.
    std::optional<std::filesystem::path> local = platform::local_data_dir(env);
    std::optional<std::filesystem::path> roaming = platform::roaming_data_dir(env);
    if (!local || !roaming) return std::nullopt;
    // For kSettingsApp this is qpx/qpx-compressor, so the config folder ends in
    // qpx/qpx-compressor/config.
    const std::filesystem::path relative = std::filesystem::path("qpx") / std::string(app_name);
    return AppDataDirs{*roaming / relative / "config", *local / relative / "cache"};
}

std::optional<AppDataDirs> project_dirs(std::string_view app_name) {
    return project_dirs(app_name, platform::process_env());
}

std::filesystem::path settings_path(const platform::EnvLookup& env) {
    if (auto dirs = project_dirs(kSettingsApp, env)) return dirs->config / "settings.json";
    return "settings.json";
}

std::filesystem::path settings_path() { return settings_path(platform::process_env()); }

namespace {
// The fallback name is relative, so what it points to depends on the working directory when it is
// opened.
std::filesystem::path user_file(const platform::EnvLookup& env, const char* name) {
    if (auto dir = platform::user_files_dir(env)) return *dir / name;
    return name;
}
}  // namespace

std::filesystem::path strategies_path(const platform::EnvLookup& env) {
    return user_file(env, "qpx_strategies.json");
}
std::filesystem::path strategies_path() { return strategies_path(platform::process_env()); }

std::filesystem::path compress_log_path(const platform::EnvLookup& env) {
    return user_file(env, "qpx_compress_log.csv");
}
std::filesystem::path compress_log_path() { return compress_log_path(platform::process_env()); }

std::filesystem::path user_files_folder() {
    // Joining a file name to the empty path gives that bare name, which matches user_file's
    // fallback.
    return platform::user_files_dir(platform::process_env()).value_or(std::filesystem::path());
}

}  // namespace qpx::app

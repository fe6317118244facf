// Where the program's own files live: the per-user folders of one application, settings.json, the
// strategy presets file and the compression log. Nothing here creates a folder or touches a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/known_folders.h"

namespace qpx::app {

// The per-user folders of one application under the organisation folder "qpx".
struct AppDataDirs {
    std::filesystem::path config;  // <roaming>/qpx/<application>/config
    std::filesystem::path cache;   // <local>/qpx/<application>/cache
};

inline constexpr std::string_view kSettingsApp = "qpx-compressor";
inline constexpr std::string_view kPhotoApp = "qpx-photo";

// Present only when both the roaming and the local folder can be determined.
std::optional<AppDataDirs> project_dirs(std::string_view app_name, const platform::EnvLookup& env);
std::optional<AppDataDirs> project_dirs(std::string_view app_name);

// <config of qpx-compressor>/settings.json, or the relative "settings.json" (the working directory)
// when project_dirs gives nothing. Worked out afresh on every call.
std::filesystem::path settings_path(const platform::EnvLookup& env);
std::filesystem::path settings_path();

// qpx_strategies.json and qpx_compress_log.csv in the user's files folder, or bare names.
std::filesystem::path strategies_path(const platform::EnvLookup& env);
std::filesystem::path strategies_path();
std::filesystem::path compress_log_path(const platform::EnvLookup& env);
std::filesystem::path compress_log_path();

// The user's files folder itself, where those two live; empty (the working directory) without one.
std::filesystem::path user_files_folder();

}  // namespace qpx::app

// The per-user folders of the desktop: roaming configuration, local cache, and the folder of the
// user's own files (the strategy presets and the compression log). Plain value functions of an
// environment lookup, so tests pass their own environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qpx::platform {

// Returns the value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvLookup process_env();

// $XDG_CONFIG_HOME, else $HOME/.config. A variable that is unset, empty or not absolute counts as
// unset; nothing when neither gives an absolute folder.
std::optional<std::filesystem::path> roaming_data_dir(const EnvLookup& env);

// $XDG_CACHE_HOME, else $HOME/.cache, with the same rules.
std::optional<std::filesystem::path> local_data_dir(const EnvLookup& env);

// The folder that holds qpx_strategies.json and qpx_compress_log.csv: $QPX_HOME when it is set and
// absolute (tests point it elsewhere), else $HOME when absolute, else nothing (the caller then uses
// the bare file name, which resolves against the working directory).
std::optional<std::filesystem::path> user_files_dir(const EnvLookup& env);

}  // namespace qpx::platform

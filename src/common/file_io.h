// Whole-file reading and the safe whole-file write used for every file the program replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "qpx/result.h"

namespace qpx::app {

// The whole file's bytes. Error: "<path>: <reason>".
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The whole file's bytes, for a regular file of at most max_bytes. It is opened without blocking, so
// a pipe or a device is refused before anything is read. Errors, without the path: the system's text
// ("No such file or directory", "Is a directory", ...), "not a regular file", "the file has {} bytes,
// more than the limit of {} MiB", and "the file grew past the limit of {} MiB while being read".
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

// Writes data to a new temporary file in the target's folder, flushes it to disk and renames it over
// the target, so the target holds either its old or its new contents, never a part. On failure the
// temporary file is removed and the error reads "<path>: <reason>".
Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> data);
Status write_file_atomic(const std::filesystem::path& target, std::string_view text);

// Renames path to path + ".bak", replacing an older backup. A missing file is not an error.
Status move_to_backup(const std::filesystem::path& path);

// The path as display text: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qpx::app

// Whole-file reading and the safe whole-file write used for every file the program replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qpx/result.h"

namespace qpx::app {

// The whole file's bytes. Error: "<path>: <reason>".
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The whole content of a regular file of at most max_bytes (symbolic links followed). Anything else (a
// folder, a FIFO, a device) is refused without being read or waited on. Errors, without the path: the
// system's reason ("No such file or directory", "Is a directory"), "Not a regular file", "the file has
// {} bytes, more than the limit of {} MiB", "the file grew past the limit of {} MiB while being read",
// "Out of memory: {} bytes for the file".
Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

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

// Whole-file reading and the safe whole-file write used for every file the program replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// "Out of memory: {} bytes for the file". `stop`, when given, is asked before each piece of 64 KiB read;
// once it says true the read ends with stopped_error().
Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path,
                                               uint64_t max_bytes = std::numeric_limits<uint64_t>::max(),
                                               const std::function<bool()>& stop = {});

// How write_file_atomic makes its temporary file.
enum class TempFile : uint8_t {
    // Unnamed (O_TMPFILE) where the file system allows it, so that a process killed while writing
    // leaves nothing behind; named elsewhere.
    Unnamed,
    // Always named, as on a file system without O_TMPFILE.
    Named,
};

// Writes data to a temporary file in the target's folder, flushes it to disk and renames it over the
// target, so the target holds either its old or its new contents, never a part. The temporary has a
// name of bounded length (temp_file_name), so every output name the file system allows works. A
// temporary is first given that name when the file is complete (unnamed), or from the start (named);
// an unnamed file that cannot be given a name, for whatever reason, is written again as a named one.
// At the process's first write into a folder, temporaries of this program on this host whose process
// is gone and which are older than kStaleTempAgeSeconds are removed from it (later writes into that
// folder do not list it again). On failure the temporary file is removed and the error reads
// "<path>: <reason>".
Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> data,
                         TempFile temp = TempFile::Unnamed);
Status write_file_atomic(const std::filesystem::path& target, std::string_view text,
                         TempFile temp = TempFile::Unnamed);

// Whether a file can be written in `folder`: creates and removes a temporary file there, as
// write_file_atomic would. Error: the system's reason alone ("Permission denied", "No such file or
// directory", "Read-only file system").
Status probe_folder_writable(const std::filesystem::path& folder, TempFile temp = TempFile::Unnamed);

// A temporary left by a killed write is removed once its process is gone and it is this old.
inline constexpr int64_t kStaleTempAgeSeconds = 10 * 60;

// The name of a temporary file: ".qpx-{host}-{pid}-{tag as 8 hex digits}.tmp", the host cut to 64
// bytes with bytes other than letters, digits, '.', '-' and '_' shown as '_'. At most 102 bytes.
std::string temp_file_name(std::string_view host, int64_t pid, uint32_t tag);

// This machine's name as temporary names hold it ("localhost" when it cannot be read).
std::string temp_host_name();

// Makes a write past the file-size limit (RLIMIT_FSIZE, `ulimit -f`) fail with "File too large", as
// a full disk fails it, through the writers' own error paths, instead of SIGXFSZ killing the process
// in the middle of it: the signal is ignored, for the whole process. The window runner calls it as it
// starts.
void ignore_file_size_signal();

// Renames path to path + ".bak", replacing an older backup. A missing file is not an error.
Status move_to_backup(const std::filesystem::path& path);

// The path as display text: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether anything has that name, a dangling symbolic link included (a file written there would
// replace it or write through it).
bool name_taken(const std::filesystem::path& path);

}  // namespace qpx::app

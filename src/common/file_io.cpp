// POSIX file reading and atomic replacement through unnamed or named temporary files.
#include "common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "common/utf8.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

Error errno_error(const std::filesystem::path& path, int err) {
    return Error{strf("{}: {}", path_text(path), std::strerror(err))};
}

// Appends what is left to read from fd to out, at most max_bytes in all: the errno of a failed read,
// EFBIG when the file holds more than max_bytes, ECANCELED once `stop` (asked before each read) says
// true, else 0.
template <class Buffer>
int read_to_end(int fd, Buffer& out, uint64_t max_bytes = std::numeric_limits<uint64_t>::max(),
                const std::function<bool()>& stop = {}) {
    char buf[65536];
    for (;;) {
        if (stop && stop()) return ECANCELED;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (out.size() + static_cast<uint64_t>(n) > max_bytes) return EFBIG;
        out.insert(out.end(), buf, buf + n);
    }
}

// Writes all of data, repeating interrupted and partial writes: 0, or the errno of the failed write.
int write_all(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Host names are short words on every system we know, but nothing stops a byte that a file name
// cannot hold ('/') or that a listing shows badly.
std::string clean_host(std::string_view host) {
    std::string out(host.substr(0, 64));
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return out.empty() ? std::string("localhost") : out;
}

// The open errors that mean "this kernel or file system makes no unnamed files" rather than "this
// folder cannot be written".
bool lacks_unnamed_files(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// The pid of a temporary of this program made on `host`, read from its name; nothing for any other name.
std::optional<int64_t> temp_pid_on(std::string_view name, std::string_view host) {
    const std::string prefix = strf(".qpx-{}-", host);
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    // "{pid}-{8 hex digits}" and nothing else, so a longer host name sharing our prefix never matches.
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10 || rest.size() != dash + 9)
        return std::nullopt;
    int64_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    for (char c : rest.substr(dash + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return pid;
}

bool process_alive(int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Removes this host's temporaries of this program in `folder` whose process is gone and which are
// older than kStaleTempAgeSeconds: what a write killed before its rename left. A shared folder may
// hold another machine's write in progress, and a process id may be in use again: those stay.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string host = temp_host_name();
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<int64_t> pid = temp_pid_on(entry->d_name, host);
        if (!pid || process_alive(*pid)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now - static_cast<int64_t>(st.st_mtime) < kStaleTempAgeSeconds) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The folders this process has swept (remove_stale_temporaries), as absolute paths: each is listed
// once per process, not at every write. Batch workers, the capture and the UI thread write at once.
struct SweptFolders {
    std::mutex lock;
    std::set<std::filesystem::path> done;
};
SweptFolders g_swept;

// Sweeps `folder` unless this process already did. Without memory to note it, it is not swept: the
// write itself matters more than an old temporary.
void sweep_folder_once(const std::filesystem::path& folder) {
    try {
        std::error_code ec;
        std::filesystem::path key = std::filesystem::absolute(folder, ec);
        if (ec) key = folder;
        key = key.lexically_normal();
        if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();  // "/a/b/" is "/a/b"
        std::lock_guard hold(g_swept.lock);
        if (!g_swept.done.insert(std::move(key)).second) return;
    } catch (const std::bad_alloc&) {
        return;
    }
    remove_stale_temporaries(folder);
}

struct NamedTemp {
    int fd = -1;
    int err = 0;
    std::filesystem::path path;
};

// A new temporary file of a name no other writer uses in `folder`.
NamedTemp create_named(const std::filesystem::path& folder) {
    std::random_device rd;
    const std::string host = temp_host_name();
    NamedTemp t;
    for (int attempt = 0; attempt < 16; ++attempt) {
        t.path = folder / temp_file_name(host, ::getpid(), static_cast<uint32_t>(rd()));
        t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (t.fd >= 0 || errno != EEXIST) break;
    }
    if (t.fd < 0) t.err = errno;
    return t;
}

// Renames the complete temporary over the target; removes it when that fails.
Status replace_with(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error(target, err);
    }
    return {};
}

struct UnnamedWrite {
    int fd = -1;  // the written and flushed file, or -1
    int err = 0;  // why it failed; 0 with fd -1: the file system makes no unnamed files
};

// The data in a new unnamed file of `folder`, flushed to disk.
UnnamedWrite write_unnamed(const std::filesystem::path& folder, std::span<const uint8_t> data) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return {-1, lacks_unnamed_files(errno) ? 0 : errno};
    int err = write_all(fd, data);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        ::close(fd);  // the file has no name: closing it frees it
        return {-1, err};
    }
    return {fd, 0};
}

// Gives the complete unnamed file `fd` a temporary name and renames that over the target; closes fd.
// Nothing when no name can be given to it here, whatever the reason (no /proc and no privilege, a file
// system without hard links, a link count at its limit): the caller writes a named temporary instead,
// whose own failure then says what is wrong with the folder.
std::optional<Status> name_and_replace(int fd, const std::filesystem::path& folder,
                                       const std::filesystem::path& target) {
    std::random_device rd;
    const std::string host = temp_host_name();
    const std::string self = strf("/proc/self/fd/{}", fd);
    std::filesystem::path temp;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        temp = folder / temp_file_name(host, ::getpid(), static_cast<uint32_t>(rd()));
        // Through /proc, which needs no privilege; AT_EMPTY_PATH (which does) where /proc is missing.
        err = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        if (err == ENOENT) err = ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    if (err != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return errno_error(target, err);
    }
    return replace_with(temp, target);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool name_taken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error(path, errno);
    std::string out;
    const int err = read_to_end(fd, out);
    ::close(fd);
    if (err != 0) return errno_error(path, err);
    return out;
}

Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                               const std::function<bool()>& stop) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type is then checked on the
    // descriptor itself, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error{std::strerror(errno)};
    struct stat st {};
    const int stat_err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (stat_err != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{stat_err != 0 ? std::string(std::strerror(stat_err)) : std::string("Not a regular file")};
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) {
        ::close(fd);
        return Error{strf("the file has {} bytes, more than the limit of {} MiB", size, max_bytes >> 20)};
    }
    std::vector<uint8_t> out;
    int err = 0;
    try {
        out.reserve(static_cast<size_t>(size));
        err = read_to_end(fd, out, max_bytes, stop);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Error{strf("Out of memory: {} bytes for the file", size)};
    }
    ::close(fd);
    if (err == ECANCELED) return stopped_error();
    if (err == EFBIG) return Error{strf("the file grew past the limit of {} MiB while being read", max_bytes >> 20)};
    if (err != 0) return Error{std::strerror(err)};
    return out;
}

std::string temp_file_name(std::string_view host, int64_t pid, uint32_t tag) {
    return strf(".qpx-{}-{}-{:08x}.tmp", clean_host(host), pid, tag);
}

std::string temp_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return clean_host(name);
}

Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> data, TempFile temp) {
    const std::filesystem::path folder = folder_of(target);
    sweep_folder_once(folder);
    if (temp == TempFile::Unnamed) {
        UnnamedWrite unnamed = write_unnamed(folder, data);
        if (unnamed.fd >= 0) {
            if (std::optional<Status> done = name_and_replace(unnamed.fd, folder, target)) return *done;
        } else if (unnamed.err != 0) {
            return errno_error(target, unnamed.err);
        }
    }
    NamedTemp named = create_named(folder);
    if (named.fd < 0) return errno_error(target, named.err);
    const int fd = named.fd;
    const auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(named.path.c_str());
        return errno_error(target, err);
    };
    if (const int err = write_all(fd, data)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(named.path.c_str());
        return errno_error(target, err);
    }
    return replace_with(named.path, target);
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view text, TempFile temp) {
    return write_file_atomic(
        target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), temp);
}

Status probe_folder_writable(const std::filesystem::path& folder, TempFile temp) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    if (temp == TempFile::Unnamed) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return {};
        }
        if (!lacks_unnamed_files(errno)) return Error{std::strerror(errno)};
    }
    NamedTemp named = create_named(dir);
    if (named.fd < 0) return Error{std::strerror(named.err)};
    ::close(named.fd);
    ::unlink(named.path.c_str());
    return {};
}

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

Status move_to_backup(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup += ".bak";
    if (::rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) return errno_error(path, errno);
    return {};
}

}  // namespace qpx::app

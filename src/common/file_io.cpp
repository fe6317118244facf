// POSIX file reading and atomic replacement.
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "common/utf8.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

Error errno_error(const std::filesystem::path& path, int err) {
    return Error{strf("{}: {}", path_text(path), std::strerror(err))};
}

// Appends what is left to read from fd to out, at most max_bytes in all: the errno of a failed read,
// EFBIG when the file holds more than max_bytes, else 0.
template <class Buffer>
int read_to_end(int fd, Buffer& out, uint64_t max_bytes = std::numeric_limits<uint64_t>::max()) {
    char buf[65536];
    for (;;) {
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

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error(path, errno);
    std::string out;
    const int err = read_to_end(fd, out);
    ::close(fd);
    if (err != 0) return errno_error(path, err);
    return out;
}

Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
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
        err = read_to_end(fd, out, max_bytes);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Error{strf("Out of memory: {} bytes for the file", size)};
    }
    ::close(fd);
    if (err == EFBIG) return Error{strf("the file grew past the limit of {} MiB while being read", max_bytes >> 20)};
    if (err != 0) return Error{std::strerror(err)};
    return out;
}

Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> data) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // A name no other writer uses: pid, a per-process counter and a random part.
    std::random_device rd;
    int fd = -1;
    std::filesystem::path temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / strf(".{}.{}-{:08x}.tmp", target.filename().native(), static_cast<int64_t>(::getpid()),
                             static_cast<uint32_t>(rd()));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno_error(target, errno);
    }
    if (fd < 0) return errno_error(target, EEXIST);

    const auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(target, err);
    };
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error(target, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error(target, err);
    }
    return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view text) {
    return write_file_atomic(target,
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Status move_to_backup(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup += ".bak";
    if (::rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) return errno_error(path, errno);
    return {};
}

}  // namespace qpx::app

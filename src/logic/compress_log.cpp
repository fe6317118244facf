// The compression log's writer and reader.
#include "logic/compress_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/file_io.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "logic/app_dirs.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Every append and clear of the process takes this lock, so a clear never lands between the header
// and a record, and two first appends cannot both write the header. (Other processes are kept out by
// flock on the file itself.)
std::mutex g_log_lock;

Error errno_error(const std::filesystem::path& path, int err) {
    return Error{strf("{}: {}", path_text(path), std::strerror(err))};
}

// The text cut to at most `max_chars` code points, the last of them "…" when it was cut.
std::string cut_chars(std::string_view text, size_t max_chars) {
    size_t i = 0, chars = 0, keep_end = 0;
    char32_t cp = 0;
    while (next_code_point(text, i, cp)) {
        ++chars;
        if (chars == max_chars - 1) keep_end = i;
        if (chars > max_chars) return std::string(text.substr(0, keep_end)) + "…";
    }
    return std::string(text);
}

bool begins_formula(std::string_view name) {
    return !name.empty() && (name[0] == '=' || name[0] == '+' || name[0] == '-' || name[0] == '@');
}

std::string csv_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Writes all of data, repeating interrupted and partial writes. Error: errno of the failed write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The log file opened (created when missing) and locked against other processes (a file system
// without locks still gets the write). Only a regular file is written: the open does not wait (a FIFO
// would hold an open for writing until a reader comes, and its writes once its buffer is full), and
// anything else is refused with "Not a regular file".
class LockedLog {
public:
  LockedLog(const std::filesystem::path& path, int flags) : path_(path) {
      fd_ = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
      if (fd_ < 0) {
          // A FIFO without a reader, or a device without its driver.
          error_ = errno == ENXIO ? not_regular() : errno_error(path, errno);
          return;
      }
      struct stat st {};
      const bool stated = ::fstat(fd_, &st) == 0;
      if (!stated || !S_ISREG(st.st_mode)) {
          error_ = stated ? not_regular() : errno_error(path, errno);
          ::close(fd_);
          fd_ = -1;
          return;
      }
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
    ~LockedLog() {
        if (fd_ >= 0) ::close(fd_);  // closing also releases the lock
    }
    LockedLog(const LockedLog&) = delete;
    LockedLog& operator=(const LockedLog&) = delete;
    int fd() const { return fd_; }
    // Why the file could not be opened; only when fd() < 0.
    const Error& error() const { return error_; }

  private:
    Error not_regular() const { return Error{strf("{}: Not a regular file", path_text(path_))}; }

    std::filesystem::path path_;
    int fd_ = -1;
    Error error_;
};

}  // namespace

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    return csv_quoted(text);
}

std::string format_log_record(const CompressLogRecord& r, int64_t unix_seconds) {
    const double original_kb = static_cast<double>(r.original_size) / 1024.0;
    const double compressed_kb = static_cast<double>(r.compressed_size) / 1024.0;
    const double ratio = r.compressed_size == 0
                             ? 0.0
                             : static_cast<double>(r.original_size) / static_cast<double>(r.compressed_size);
    const double change = compressed_kb - original_kb;
    std::string name = utf8_lossy(r.file_name);
    if (begins_formula(name)) name.insert(0, "'");
    return strf("{},{},{},{:.1},{:.1},{:.2},{}{:.1},{},{},{},{}\n", csv_quoted(name), r.width, r.height,
                original_kb, compressed_kb, ratio, change >= 0 ? "+" : "-", change >= 0 ? change : -change,
                csv_field(utf8_lossy(r.mode_text)),
                csv_field(cut_chars(utf8_lossy(r.encoder_text), kMaxEncoderTextChars)), r.elapsed_ms,
                utc_time_of_day(std::max<int64_t>(unix_seconds, 0)));
}

Status append_compress_log(const std::filesystem::path& path, const CompressLogRecord& record,
                           int64_t unix_seconds) {
    std::string text = format_log_record(record, unix_seconds);
    std::lock_guard lock(g_log_lock);
    LockedLog log(path, O_RDWR | O_APPEND);
    if (log.fd() < 0) return log.error();
    struct stat st {};
    if (::fstat(log.fd(), &st) != 0) return errno_error(path, errno);
    const off_t before = st.st_size;
    if (before == 0) {
        text.insert(0, kCompressLogHeader);
    } else {
        // A file that does not end in a line feed (edited by hand, or cut by an older writer) gets
        // one first, so this record starts on its own line.
        char last = '\n';
        if (::pread(log.fd(), &last, 1, before - 1) == 1 && last != '\n') text.insert(0, "\n");
    }
    if (const int err = write_all(log.fd(), text)) {
        // Part of the record may be on disk (a full disk takes what fits): cut the file back to its
        // old length, so that no fragment glues itself to the next record.
        (void)::ftruncate(log.fd(), before);
        return errno_error(path, err);
    }
    return {};
}

Status append_compress_log(const CompressLogRecord& record) {
    return append_compress_log(compress_log_path(), record, unix_now());
}

Status clear_compress_log(const std::filesystem::path& path) {
    std::lock_guard lock(g_log_lock);
    LockedLog log(path, O_WRONLY);
    if (log.fd() < 0) return log.error();
    if (::ftruncate(log.fd(), 0) != 0) return errno_error(path, errno);
    if (const int err = write_all(log.fd(), kCompressLogHeader)) {
        (void)::ftruncate(log.fd(), 0);  // empty, the next append writes the whole header
        return errno_error(path, err);
    }
    return {};
}

CsvRecordSpan next_csv_record(std::string_view text, size_t pos) {
    bool in_quotes = false;
    bool field_start = true;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;  // a doubled quote stays inside
                } else {
                    in_quotes = false;
                }
            }
            continue;
        }
        if (c == '\n') {
            size_t end = i;
            if (end > pos && text[end - 1] == '\r') --end;
            return {text.substr(pos, end - pos), i + 1};
        }
        if (c == '"' && field_start) {
            in_quotes = true;
            field_start = false;
            continue;
        }
        field_start = c == ',';
    }
    return {text.substr(pos), text.size()};
}

std::vector<std::string> parse_csv_fields(std::string_view record) {
    std::vector<std::string> fields;
    size_t i = 0;
    for (;;) {
        std::string field;
        if (i < record.size() && record[i] == '"') {
            for (++i; i < record.size(); ++i) {
                if (record[i] == '"') {
                    if (i + 1 < record.size() && record[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(record[i]);
            }
        }
        while (i < record.size() && record[i] != ',') field.push_back(record[i++]);
        fields.push_back(std::move(field));
        if (i >= record.size()) return fields;
        ++i;  // the comma
    }
}

std::vector<std::string> shown_csv_fields(std::string_view record, size_t max_fields) {
    if (record.size() > kShownRecordBytes) {
        size_t end = kShownRecordBytes;
        while (end > 0 && (static_cast<uint8_t>(record[end]) & 0xC0) == 0x80) --end;  // a continuation byte
        record = record.substr(0, end);
    }
    std::vector<std::string> fields = parse_csv_fields(record);
    if (fields.size() > max_fields) fields.resize(max_fields);
    return fields;
}

std::vector<std::vector<std::string>> parse_compress_log(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    for (size_t pos = 0; pos < text.size();) {
        const CsvRecordSpan span = next_csv_record(text, pos);
        records.push_back(parse_csv_fields(span.text));
        pos = span.next;
    }
    return records;
}

}  // namespace qpx::app

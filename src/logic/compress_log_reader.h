// Reading the compression log as it grows, on a worker: the top bar's record count and the log
// window's rows.
//
// The window's thread only looks at the file's metadata (one stat, which never opens it, so a FIFO or
// a device at the log's path is named, not waited on) and takes what the worker found. The worker
// reads what was appended since its last read and scans those bytes alone (LogRecordScanner carries a
// quote or a character cut at the old end over to the new bytes); it reads the file again from its
// start only when the file shrank, was replaced (another inode) or no longer holds, at its start or
// just before the old end, the bytes read there (Clear, or another program, wrote it anew in place).
// A file written anew in place, as long or longer, with the same bytes at both places is taken as
// grown.
//
// A reader that keeps rows holds the log's bytes in pieces of about 1 MiB, each of whole records
// and shared read-only with the window's snapshot, so an append copies at most one piece. It holds
// at most LogLimits: a larger log is named too large and nothing of it is held.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logic/channel.h"
#include "logic/compress_log_count.h"
#include "platform/threads.h"

namespace qpx::app {

// The most a reader that keeps rows holds. The window's: 1,000,000 records, since the table scrolls in
// float pixels, exact up to 2^24 = 16,777,216 px, and a row is about 15 px high (a million rows keep
// every scroll position on a whole pixel); and 128 MiB of text, which holds those records at up to
// about 134 bytes each (a converted file's record has about 90), the reader's memory for them.
struct LogLimits {
    uint64_t max_bytes = 128ull << 20;
    uint64_t max_records = 1'000'000;
};
// A count with no limits: the top bar counts a log of any size.
inline constexpr LogLimits kNoLogLimits{std::numeric_limits<uint64_t>::max(),
                                        std::numeric_limits<uint64_t>::max()};

// The top bar's count while the first read of the log runs.
inline constexpr uint64_t kLogCountUnknown = std::numeric_limits<uint64_t>::max();

// Bytes of whole records, each ending in its line feed.
struct LogChunk {
    std::string bytes;
    std::vector<uint32_t> ends;  // the position after each record's line feed
};

// The records of the log as last read, shared read-only between the worker and the window.
class LogRows {
  public:
    LogRows(std::vector<std::shared_ptr<const LogChunk>> chunks, std::vector<uint64_t> first,
            std::string open, size_t columns);
    // Every record, the header (when the log has one) first.
    uint64_t size() const { return ended_ + (open_.empty() ? 0 : 1); }
    // The record's text, its line ending excluded (as next_csv_record gives it); i < size().
    std::string_view record(uint64_t i) const;
    // Fields of the widest record.
    size_t columns() const { return columns_; }

  private:
    std::vector<std::shared_ptr<const LogChunk>> chunks_;
    std::vector<uint64_t> first_;  // the index of each chunk's first record
    uint64_t ended_ = 0;           // records in the chunks
    std::string open_;             // the last record when it has no line feed yet
    size_t columns_ = 0;
};

enum class LogStatus : uint8_t {
    Reading,     // the first read of the file runs
    Missing,     // nothing at the log's path (or its metadata cannot be read)
    Ready,       // read
    NotRegular,  // a folder, a FIFO, a device or a socket: never opened
    TooLarge,    // over the reader's limits: nothing of it is held
    Unreadable,  // it could not be opened or read; `reason` says why
};

// What the reader knows of the log.
struct LogSnapshot {
    LogStatus status = LogStatus::Reading;
    // Records that do not begin with the header's word (0 unless Ready and valid UTF-8).
    uint64_t records = 0;
    // The text read is valid UTF-8 (a log that is not counts 0 and shows no rows).
    bool utf8 = true;
    // The file's size at the last look, and the bytes the read that made this snapshot took from it
    // (what was appended since the read before, or the whole file when it was read anew).
    uint64_t file_bytes = 0;
    uint64_t bytes_read = 0;
    // A reader that keeps rows, Ready and UTF-8: the records.
    std::shared_ptr<const LogRows> rows;
    std::string reason;  // Unreadable: the system's reason
};

// What the worker keeps between two reads of one file; it moves to the worker for a read and back.
struct LogReadState {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t offset = 0;  // bytes read and scanned
    // The first and the last bytes read (up to 256 each), to see a file written anew in place.
    std::string head;
    std::string before_offset;
    LogRecordScanner scanner;
    // Why reading stopped for good, until the file is written anew: appends cannot undo either.
    enum class Halt : uint8_t { None, TooLarge, IllFormed } halt = Halt::None;
    // The rows (a reader that keeps them): frozen chunks, the chunk being filled, the open record.
    std::vector<std::shared_ptr<const LogChunk>> chunks;
    std::vector<uint64_t> first;
    LogChunk filling;
    uint64_t filling_first = 0;
    std::string open;
};

// What a read hands back: the state for the next read (none after a failure: the next starts afresh).
struct LogReadOutcome {
    std::optional<LogReadState> state;
    LogSnapshot snapshot;
};

// Reads the log at a path for the window's thread. Not thread-safe: the window's thread calls it.
class CompressLogReader {
  public:
    enum class Keep : uint8_t { Count, Rows };
    explicit CompressLogReader(Keep keep, LogLimits limits = {});
    ~CompressLogReader();  // stops a running read and waits for it (at most one piece of it)
    CompressLogReader(const CompressLogReader&) = delete;
    CompressLogReader& operator=(const CompressLogReader&) = delete;

    // Takes a finished read, then looks at the file's metadata; when it changed (or the path did),
    // starts a read of what changed on the worker, unless one runs. True when the snapshot changed.
    bool poll(const std::filesystem::path& path);
    // poll, then the count the top bar shows: kLogCountUnknown while the first read runs, 0 when the
    // log is missing, not a regular file, unreadable or not UTF-8.
    uint64_t count(const std::filesystem::path& path);
    const LogSnapshot& snapshot() const { return snapshot_; }
    const LogLimits& limits() const { return limits_; }
    // New limits for a reader that keeps rows (a reader that counts has none); the file is forgotten,
    // to be read again under them.
    void set_limits(LogLimits limits);
    // Forgets the file (the window closed): a running read is stopped, the rows are let go, and the
    // next poll reads the file from its start.
    void forget();

    // For tests: whether a read runs, and waiting (until the deadline) for its outcome, which the
    // next poll takes.
    bool reading() const { return running_.has_value(); }
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  private:
    // What one stat of the path says.
    struct Look {
        int error = 0;  // errno of a stat that failed
        bool regular = false;
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static Look look_at(const std::filesystem::path& path);
    void take(LogReadOutcome outcome);
    void start_read(const std::filesystem::path& path);
    // A status found without a read (Missing, NotRegular, Unreadable): nothing of the file is kept.
    void set_status(LogStatus status, uint64_t file_bytes, std::string reason = {});

    Keep keep_;
    LogLimits limits_;
    // Reads are no page's work: they start on a spawner of their own, apart from the services'.
    platform::StdThreadSpawner spawner_;
    std::thread thread_;
    struct Running {
        Receiver<LogReadOutcome> outcome;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    std::optional<Running> running_;
    LogReadState state_;  // moved to the worker while a read runs
    std::filesystem::path path_;
    std::optional<Look> looked_;  // the look that started the last read, or that needed none
    LogSnapshot snapshot_;
};

}  // namespace qpx::app

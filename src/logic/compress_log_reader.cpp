// The compression log read as it grows, on a worker.
#include "logic/compress_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "logic/worker.h"

namespace qpx::app {
namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;  // read and scanned at once; the stop is asked between two
constexpr size_t kChunkBytes = size_t{1} << 20;  // a chunk of rows is frozen once it holds this much
// The bytes kept of the file's start and of those before the read end, to see a file written anew in
// place: a clear and new appends change its first record, another content its last ones.
constexpr size_t kMarkBytes = 256;

class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

// Reads up to size bytes at offset, repeating interrupted reads. Error: errno; fewer bytes at the end.
Result<size_t> read_at(int fd, char* out, size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Error{std::strerror(errno)};
    }
}

bool holds_at(int fd, const std::string& mark, uint64_t offset) {
    if (mark.empty()) return true;
    std::string now(mark.size(), '\0');
    const Result<size_t> n = read_at(fd, now.data(), now.size(), offset);
    return n && *n == mark.size() && now == mark;
}

// Whether the file still holds, at its start and just before the state's end, the bytes read there.
bool still_holds(int fd, const LogReadState& state) {
    return holds_at(fd, state.head, 0) &&
           holds_at(fd, state.before_offset, state.offset - state.before_offset.size());
}

void remember_marks(LogReadState& state, std::string_view piece) {
    if (state.head.size() < kMarkBytes) state.head.append(piece.substr(0, kMarkBytes - state.head.size()));
    if (piece.size() >= kMarkBytes) {
        state.before_offset.assign(piece.substr(piece.size() - kMarkBytes));
        return;
    }
    state.before_offset.append(piece);
    if (state.before_offset.size() > kMarkBytes) {
        state.before_offset.erase(0, state.before_offset.size() - kMarkBytes);
    }
}

void drop_rows(LogReadState& state) {
    state.chunks.clear();
    state.first.clear();
    state.filling = {};
    state.open.clear();
}

void freeze_filling(LogReadState& state) {
    if (state.filling.ends.empty()) return;
    const uint64_t first = state.filling_first;
    state.filling_first += state.filling.ends.size();
    state.chunks.push_back(std::make_shared<const LogChunk>(std::move(state.filling)));
    state.first.push_back(first);
    state.filling = {};
}

// The last chunk, frozen at the end of the previous read, is filled on when it is small: it is copied
// (at most one chunk), since the window's rows may still share it.
void reopen_last_chunk(LogReadState& state) {
    if (!state.filling.ends.empty() || state.chunks.empty() ||
        state.chunks.back()->bytes.size() >= kChunkBytes)
        return;
    state.filling = *state.chunks.back();
    state.filling_first = state.first.back();
    state.chunks.pop_back();
    state.first.pop_back();
}

// Adds the records that end in the piece (at `ends`) to the rows, as many at once as the chunk being
// filled takes; the rest is the open record.
void add_rows(LogReadState& state, std::string_view piece, const std::vector<size_t>& ends) {
    size_t from = 0;  // the first byte not yet added
    for (size_t k = 0; k < ends.size();) {
        LogChunk& chunk = state.filling;
        if (chunk.bytes.capacity() < kChunkBytes) chunk.bytes.reserve(kChunkBytes);
        chunk.bytes += state.open;
        state.open.clear();
        const size_t at = chunk.bytes.size();  // where the piece's byte `from` goes
        // Records up to the one that fills the chunk.
        for (;;) {
            const size_t end = at + (ends[k] - from);
            chunk.ends.push_back(static_cast<uint32_t>(end));
            ++k;
            if (end >= kChunkBytes || k == ends.size()) break;
        }
        chunk.bytes.append(piece.substr(from, ends[k - 1] - from));
        from = ends[k - 1];
        if (chunk.bytes.size() >= kChunkBytes) freeze_filling(state);
    }
    state.open.append(piece.substr(from));
}

LogSnapshot snapshot_of(LogReadState& state, bool keep_rows, uint64_t file_bytes) {
    LogSnapshot snap;
    snap.file_bytes = file_bytes;
    if (state.halt == LogReadState::Halt::TooLarge) {
        snap.status = LogStatus::TooLarge;
        return snap;
    }
    snap.status = LogStatus::Ready;
    snap.utf8 = state.scanner.utf8_valid();
    if (!snap.utf8) return snap;
    snap.records = state.scanner.records();
    if (keep_rows) {
        freeze_filling(state);
        snap.rows =
            std::make_shared<const LogRows>(state.chunks, state.first, state.open, state.scanner.widest());
    }
    return snap;
}

LogReadOutcome failed(LogStatus status, uint64_t file_bytes, std::string reason = {}) {
    LogReadOutcome out;
    out.state.emplace();
    out.snapshot.status = status;
    out.snapshot.file_bytes = file_bytes;
    out.snapshot.reason = std::move(reason);
    return out;
}

// One read on the worker: what was appended since the state's end, or the whole file when it was
// written anew. Never blocks on the file's kind: it is opened without waiting and refused unless
// regular. Nothing (no outcome) when stopped.
std::optional<LogReadOutcome> read_log(LogReadState state, const std::filesystem::path& path, bool keep_rows,
                                       LogLimits limits, const std::atomic<bool>& stop) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return failed(LogStatus::Missing, 0);
        return failed(LogStatus::Unreadable, 0, std::strerror(err));
    }
    const FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(LogStatus::Unreadable, 0, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(LogStatus::NotRegular, 0);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (state.device != st.st_dev || state.inode != st.st_ino || size < state.offset ||
        !still_holds(fd, state)) {
        state = LogReadState{};
        state.device = st.st_dev;
        state.inode = st.st_ino;
    }
    if (keep_rows && state.halt == LogReadState::Halt::None && size > limits.max_bytes) {
        // Not read: as if it had been, so that only a cut or another file makes the next read start over.
        state.halt = LogReadState::Halt::TooLarge;
        state.offset = size;
        state.head.clear();
        state.before_offset.clear();
        drop_rows(state);
    }
    if (keep_rows) reopen_last_chunk(state);
    std::string piece;
    std::vector<size_t> ends;
    uint64_t bytes_read = 0;
    // Up to the size seen as the read began: what is appended meanwhile is the next read's.
    while (state.halt == LogReadState::Halt::None && state.offset < size) {
        if (stop.load()) return std::nullopt;
        piece.resize(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size - state.offset)));
        const Result<size_t> n = read_at(fd, piece.data(), piece.size(), state.offset);
        if (!n) return failed(LogStatus::Unreadable, size, n.error());
        if (*n == 0) break;  // cut while read: the next look sees it shrink
        piece.resize(*n);
        bytes_read += *n;
        ends.clear();
        state.scanner.feed(piece, keep_rows ? &ends : nullptr);
        if (keep_rows) add_rows(state, piece, ends);
        state.offset += *n;
        remember_marks(state, piece);
        if (state.scanner.utf8_ill_formed()) {
            state.halt = LogReadState::Halt::IllFormed;
            drop_rows(state);
        } else if (keep_rows &&
                   (state.offset > limits.max_bytes || state.scanner.all_records() > limits.max_records)) {
            state.halt = LogReadState::Halt::TooLarge;
            drop_rows(state);
        }
    }
    LogReadOutcome out;
    out.snapshot = snapshot_of(state, keep_rows, size);
    out.snapshot.bytes_read = bytes_read;
    out.state = std::move(state);
    return out;
}

}  // namespace

LogRows::LogRows(std::vector<std::shared_ptr<const LogChunk>> chunks, std::vector<uint64_t> first,
                 std::string open, size_t columns)
    : chunks_(std::move(chunks)), first_(std::move(first)), open_(std::move(open)), columns_(columns) {
    if (!chunks_.empty()) ended_ = first_.back() + chunks_.back()->ends.size();
}

std::string_view LogRows::record(uint64_t i) const {
    if (i >= ended_) return open_;
    const size_t k =
        static_cast<size_t>(std::upper_bound(first_.begin(), first_.end(), i) - first_.begin()) - 1;
    const LogChunk& chunk = *chunks_[k];
    const size_t local = static_cast<size_t>(i - first_[k]);
    const size_t begin = local == 0 ? 0 : chunk.ends[local - 1];
    size_t end = chunk.ends[local] - 1;  // the line feed
    if (end > begin && chunk.bytes[end - 1] == '\r') --end;
    return std::string_view(chunk.bytes).substr(begin, end - begin);
}

CompressLogReader::CompressLogReader(Keep keep, LogLimits limits) : keep_(keep) {
    set_limits(limits);
}

void CompressLogReader::set_limits(LogLimits limits) {
    forget();
    limits_ = keep_ == Keep::Count ? kNoLogLimits : limits;
    // A chunk's record ends are 32-bit: no reader that keeps rows holds more than 1 GiB.
    if (keep_ == Keep::Rows) limits_.max_bytes = std::min<uint64_t>(limits_.max_bytes, 1ull << 30);
}

CompressLogReader::~CompressLogReader() {
    if (running_) running_->stop->store(true);
    join_worker(thread_);
}

CompressLogReader::Look CompressLogReader::look_at(const std::filesystem::path& path) {
    Look look;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        look.error = errno;
        return look;
    }
    look.regular = S_ISREG(st.st_mode);
    look.device = st.st_dev;
    look.inode = st.st_ino;
    look.size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    look.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    look.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return look;
}

bool CompressLogReader::poll(const std::filesystem::path& path) {
    bool changed = false;
    if (running_) {
        std::optional<LogReadOutcome> outcome = running_->outcome.try_recv();
        if (!outcome) return false;
        running_.reset();
        join_worker(thread_);  // it has sent its last message
        take(std::move(*outcome));
        changed = true;
    }
    if (path != path_) {
        changed = changed || !path_.empty();  // another file's snapshot goes
        forget();
        path_ = path;
    }
    const Look now = look_at(path);
    if (looked_ && *looked_ == now) return changed;
    looked_ = now;
    if (now.error != 0) {
        set_status(LogStatus::Missing, 0);
        return true;
    }
    if (!now.regular) {
        set_status(LogStatus::NotRegular, now.size);
        return true;
    }
    start_read(path);
    return changed;
}

uint64_t CompressLogReader::count(const std::filesystem::path& path) {
    (void)poll(path);
    return snapshot_.status == LogStatus::Reading ? kLogCountUnknown : snapshot_.records;
}

void CompressLogReader::forget() {
    if (running_) {
        running_->stop->store(true);
        running_.reset();  // its outcome is dropped; the thread is joined before the next starts
    }
    state_ = LogReadState{};
    looked_.reset();
    snapshot_ = LogSnapshot{};
}

bool CompressLogReader::wait_until(std::chrono::steady_clock::time_point deadline) const {
    return !running_ || running_->outcome.wait_until(deadline);
}

void CompressLogReader::take(LogReadOutcome outcome) {
    state_ = outcome.state ? std::move(*outcome.state) : LogReadState{};
    snapshot_ = std::move(outcome.snapshot);
}

void CompressLogReader::set_status(LogStatus status, uint64_t file_bytes, std::string reason) {
    state_ = LogReadState{};
    snapshot_ = LogSnapshot{};
    snapshot_.status = status;
    snapshot_.file_bytes = file_bytes;
    snapshot_.reason = std::move(reason);
}

void CompressLogReader::start_read(const std::filesystem::path& path) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const bool keep_rows = keep_ == Keep::Rows;
    std::function<void(const Sender<LogReadOutcome>&)> body =
        [state = std::move(state_), path, keep_rows, limits = limits_,
         stop](const Sender<LogReadOutcome>& tx) mutable {
            std::optional<LogReadOutcome> out = read_log(std::move(state), path, keep_rows, limits, *stop);
            if (out) tx.send(std::move(*out));
        };
    state_ = LogReadState{};
    Result<Receiver<LogReadOutcome>> rx =
        start_worker<LogReadOutcome>(spawner_, thread_, std::move(body), [](const std::string& text) {
            LogReadOutcome out;
            out.snapshot.status = LogStatus::Unreadable;
            out.snapshot.reason = text;
            return out;
        });
    if (!rx) {
        set_status(LogStatus::Unreadable, 0, rx.error());
        return;
    }
    running_.emplace(Running{std::move(*rx), std::move(stop)});
}

}  // namespace qpx::app

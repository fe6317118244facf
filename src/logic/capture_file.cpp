// The capture's file written on a worker, and the name of one saved without its dialog.
#include "logic/capture_file.h"

#include <span>
#include <utility>

#include "common/file_io.h"
#include "logic/worker.h"

namespace qpx::app {

namespace fs = std::filesystem;

CaptureWrite::~CaptureWrite() {
    running.reset();
    join_worker(thread);
}

void start_capture_write(CaptureWrite& w, const fs::path& path, std::shared_ptr<const Bytes> stream,
                         platform::ThreadSpawner* threads) {
    if (!stream || w.running) return;
    w.target = path;
    // The worker shares the stream: it never changes, and the capture keeps it for another offer.
    const auto write = [path, stream = std::move(stream)]() -> Status {
        return write_file_atomic(path, std::span<const uint8_t>(*stream));
    };
    if (threads) {
        Result<Receiver<Status>> rx = start_worker<Status>(
            *threads, w.thread, [write](const Sender<Status>& tx) { tx.send(write()); },
            [path](const std::string& text) -> Status { return Error{path_text(path) + ": " + text}; });
        if (rx) {
            w.running = std::move(*rx);
            return;
        }
    }
    auto [tx, rx] = make_channel<Status>();
    tx.send(write());
    w.running = std::move(rx);
}

std::optional<Status> take_capture_write(CaptureWrite& w) {
    if (!w.running) return std::nullopt;
    std::optional<Status> end = w.running->try_recv();
    if (end) w.running.reset();  // the thread is joined when the next write starts, or when it goes
    return end;
}

Result<fs::path> unused_capture_path(const fs::path& folder, const std::string& name) {
    const fs::path wanted = folder / name;
    if (!name_taken(wanted)) return wanted;
    const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
    for (int n = 2; n <= kMaxCaptureNameNumber; ++n) {
        fs::path candidate = folder / (stem + "-" + std::to_string(n) + ext);
        if (!name_taken(candidate)) return candidate;
    }
    return Error{path_text(wanted) + ": File exists"};
}

}  // namespace qpx::app

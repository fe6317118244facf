// A capture's file: its stream written on a worker of its own, as Save HD's file is, so that the window
// never waits for the write and the flush of up to a few dozen megabytes; and the file a capture goes
// to when no save dialog can be shown.
//
// One capture is saved at a time: the capture's stream is shared with the worker (not copied), and
// stays with its capture, so a failed write can offer it again.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "logic/channel.h"
#include "platform/threads.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

// The capture's writer and the write on its way. Going, it waits for that write to end, so the file
// asked for is written.
struct CaptureWrite {
    std::thread thread;                       // the worker of the last write started
    std::optional<Receiver<Status>> running;  // until the write's end is taken
    std::filesystem::path target;             // the file the last write writes

    CaptureWrite() = default;
    CaptureWrite(const CaptureWrite&) = delete;
    CaptureWrite& operator=(const CaptureWrite&) = delete;
    ~CaptureWrite();
};

// Writes `stream` whole to `path` (write_file_atomic: the file holds its old contents or the new,
// never a part) on a worker (`threads`, below the window's priority; without one, or when its thread
// cannot start, here and now). Nothing while a write runs. Its end is taken by take_capture_write.
void start_capture_write(CaptureWrite& write, const std::filesystem::path& path,
                         std::shared_ptr<const Bytes> stream, platform::ThreadSpawner* threads);

// The end of the write once it has come: done, or the write's error "<path>: <reason>".
std::optional<Status> take_capture_write(CaptureWrite& write);

// From the start of a write until its end is taken.
inline bool writing_capture(const CaptureWrite& write) {
    return write.running.has_value();
}

// True when the write's end has come and waits to be taken.
inline bool capture_write_ended(const CaptureWrite& write) {
    return write.running && write.running->has_waiting();
}

// The file of a capture saved without its dialog (none could be shown): `name` (the name the dialog
// would have suggested) in `folder`, or, when something has that name, the first of "{stem}-2{ext}"
// to "{stem}-9999{ext}" that nothing has, so no file is replaced unasked. An empty folder gives a
// bare name (the working directory). Error, when every one is taken: "{folder/name}: File exists".
inline constexpr int kMaxCaptureNameNumber = 9999;
Result<std::filesystem::path> unused_capture_path(const std::filesystem::path& folder,
                                                  const std::string& name);

}  // namespace qpx::app

// Starting worker threads, as a value: a thread that cannot start is an error text, not an exception.
// Workers run below the window's priority, so that a busy machine still draws the window's frames.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "qpx/result.h"

namespace qpx::platform {

// How many nice steps a worker runs below the main thread, which runs the window.
inline constexpr int kWorkerNiceSteps = 10;
// The system's lowest priority: no thread's nice value goes above it.
inline constexpr int kLowestNice = 19;

// Lowers the calling thread's priority to the main thread's nice value plus kWorkerNiceSteps (at most
// 19); a thread already that low, or lower, stays as it is, and so does the main thread itself. Threads
// started from a lowered thread inherit its value. A refusal by the system changes nothing and is not
// reported: the thread then runs as before.
void lower_thread_priority();

// What a thread is for: work, which runs below the window's priority from its start; or a window of its
// own first (the capture's overlay, which answers the pointer as the main window does), which keeps the
// window's priority until it turns to work and calls lower_thread_priority.
enum class ThreadRole : uint8_t { Work, Window };

class ThreadSpawner {
public:
    virtual ~ThreadSpawner() = default;
    // A running thread executing body, or the reason it could not start.
    virtual Result<std::thread> spawn(std::function<void()> body, ThreadRole role) = 0;
};

// A thread of role Work runs body after lower_thread_priority; one of role Window runs it as it starts.
class StdThreadSpawner final : public ThreadSpawner {
public:
    Result<std::thread> spawn(std::function<void()> body, ThreadRole role) override;
};

}  // namespace qpx::platform

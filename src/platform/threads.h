// Starting worker threads, as a value: a thread that cannot start is an error text, not an exception.
#pragma once

#include <functional>
#include <thread>

#include "qpx/result.h"

namespace qpx::platform {

class ThreadSpawner {
public:
    virtual ~ThreadSpawner() = default;
    // A running thread executing body, or the reason it could not start.
    virtual Result<std::thread> spawn(std::function<void()> body) = 0;
};

class StdThreadSpawner final : public ThreadSpawner {
public:
    Result<std::thread> spawn(std::function<void()> body) override;
};

}  // namespace qpx::platform

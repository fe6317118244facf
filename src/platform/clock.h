// The monotonic clock (hotkey debounce, timings), behind an interface so tests can drive it.
#pragma once

#include <chrono>

namespace qpx::platform {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonotonicTime now() = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    MonotonicTime now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace qpx::platform

// A latch a worker waits at until the test opens it: the test acts while the worker is known to be
// held, without timing. Open it before whatever joins the worker goes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qpx::test {

class Latch {
  public:
    // Called by the worker: counts the arrival, then waits until open().
    void hold() {
        std::unique_lock lock(m_);
        ++arrivals_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // Returns once a worker has reached hold().
    void wait_arrival() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return arrivals_ > 0; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    int arrivals() {
        std::lock_guard lock(m_);
        return arrivals_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int arrivals_ = 0;
    bool open_ = false;
};

}  // namespace qpx::test

// A latch a worker waits at until the test opens it: the test acts while the worker is known to be
// held, without timing. Open it before whatever joins the worker goes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qpx::test {

class Latch {
  public:
    // Called by the worker: counts the arrival, then waits until open().
    void hold() { arrive(0); }
    // Called by a worker that is held on one arrival alone: counts it, and waits until open() when it
    // is arrival number `held_arrival` (counted from 1).
    void pass(int held_arrival) { arrive(held_arrival); }
    // Returns once `count` workers have arrived (the last one may be held).
    void wait_arrival(int count = 1) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return arrivals_ >= count; });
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
    // Counts an arrival, and holds it when every arrival is held (0) or it is the held one.
    void arrive(int held_arrival) {
        std::unique_lock lock(m_);
        ++arrivals_;
        cv_.notify_all();
        if (held_arrival == 0 || arrivals_ == held_arrival) cv_.wait(lock, [&] { return open_; });
    }

    std::mutex m_;
    std::condition_variable cv_;
    int arrivals_ = 0;
    bool open_ = false;
};

}  // namespace qpx::test

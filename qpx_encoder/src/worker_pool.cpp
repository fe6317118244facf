// The process-wide worker pool: lazy start, a FIFO of tasks, and an orderly stop at process exit.
#include "worker_pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "qpx/codec.h"

namespace qpx {
namespace {

// Made on first use and never freed: a static destructor that encodes after the stop below still finds
// the object (and does its work on its own thread).
WorkerPool* g_pool = nullptr;
std::once_flag g_pool_once;

// What each pool thread runs before its next task (set_pool_thread_setup).
std::atomic<PoolThreadSetup> g_thread_setup{nullptr};

}  // namespace

// Joins the threads when the process's static objects are destroyed, so that none runs while the rest
// of the program is torn down.
struct PoolStopAtExit {
    ~PoolStopAtExit() {
        if (g_pool != nullptr) g_pool->stop();
    }
};

namespace {
PoolStopAtExit g_stop_at_exit;
}  // namespace

size_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return size_t(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

WorkerPool& WorkerPool::shared() {
    std::call_once(g_pool_once, [] { g_pool = new WorkerPool(available_cores() - 1); });
    return *g_pool;
}

WorkerPool::WorkerPool(size_t threads) : owner_pid_(long(getpid())) {
    try {
        threads_.reserve(threads);
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        // The machine refuses more threads (or the memory for them): the callers take up the slack.
    }
}

bool WorkerPool::post(std::function<void()> task) {
    // A forked child has none of the parent's threads, and the mutex may have been copied locked.
    if (threads_.empty() || long(getpid()) != owner_pid_) return false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void set_pool_thread_setup(PoolThreadSetup setup) {
    g_thread_setup.store(setup, std::memory_order_relaxed);
}

void WorkerPool::work() {
    PoolThreadSetup done = nullptr;  // the setup this thread has run
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (const PoolThreadSetup setup = g_thread_setup.load(std::memory_order_relaxed); setup != done) {
            if (setup != nullptr) setup();
            done = setup;
        }
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; nothing may end a worker thread.
        }
    }
}

void WorkerPool::stop() {
    if (long(getpid()) != owner_pid_) return;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace qpx

// The process's pool of worker threads that run the encoder's candidates side by side.
//
// One pool serves every thread that encodes (the batch worker, a capture, the UI), so that two encodes at
// once share the machine's cores instead of each starting its own threads. The pool is made on first use
// with one thread per available core but one (the caller of an encode helps with its own work), and its
// threads are joined when the process exits; an encode after that, in a child process after fork(), or
// when no thread could be started, runs on its caller's thread alone. Each thread runs the setup given to
// set_pool_thread_setup (codec.h) once before its next task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qpx {

class WorkerPool {
public:
    // The process's pool, started on first use. Never fails: a thread that cannot start leaves the pool
    // smaller (possibly empty).
    static WorkerPool& shared();

    // Queues `task` for a worker thread. Returns false, dropping the task, when the pool has no threads
    // (none could start, the process is exiting, or this is a forked child): the caller then does the
    // work itself. A task must not throw.
    bool post(std::function<void()> task);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    explicit WorkerPool(size_t threads);
    void work();
    void stop();  // joins the threads; later posts are refused

    friend struct PoolStopAtExit;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    long owner_pid_ = 0;  // the process that started the threads
};

// The cores this process may run on (its CPU affinity), at least 1.
size_t available_cores();

}  // namespace qpx

// The clipboard's formats made on threads of their own, and the threads given up.
#include "x11/clipboard_makers.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace qpx::platform {

namespace {

constexpr const char* kOutOfMemoryText = "内存分配失败";
constexpr const char* kNoThreadText = "线程无法启动";
// A maker thread's name, as the system lists it (at most 15 bytes).
constexpr const char* kMakerThreadName = "qpx-clip-maker";

}  // namespace

// The owner sets `stop` when the format is no longer wanted, and joins the thread once `done` says it
// has ended.
struct MakerJob {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Result<std::vector<uint8_t>> made = Error{"not made"};  // written by the thread before `done`
    std::thread thread;
};

StoppedMakers::~StoppedMakers() {
    finish();
}

void StoppedMakers::keep(std::shared_ptr<MakerJob> job) {
    try {
        jobs_.reserve(jobs_.size() + 1);
    } catch (const std::bad_alloc&) {
        job->thread.detach();  // it holds what it uses and ends on its own
        return;
    }
    jobs_.push_back(std::move(job));
}

void StoppedMakers::join_ended() {
    std::erase_if(jobs_, [](const std::shared_ptr<MakerJob>& job) {
        if (!job->done.load(std::memory_order_acquire)) return false;
        job->thread.join();
        return true;
    });
}

void StoppedMakers::finish() {
    for (const std::shared_ptr<MakerJob>& job : jobs_) {
        if (job->done.load(std::memory_order_acquire)) {
            job->thread.join();
        } else {
            job->thread.detach();
        }
    }
    jobs_.clear();
}

void MadeFormat::start(const SharedBytes& pixels, uint32_t width, uint32_t height,
                       const MakerContext& context) {
    if (!can_start()) return;
    try {
        auto job = std::make_shared<MakerJob>();
        ++*context.running;
        try {
            // The thread holds everything it uses, so it may outlive the owner.
            job->thread = std::thread([job, make = make_, pixels, width, height, running = context.running,
                                       wake = context.wake] {
                // Named apart from the owner, whose name it would inherit, and below its priority.
                pthread_setname_np(pthread_self(), kMakerThreadName);
                lower_thread_priority();
                try {
                    job->made = make(*pixels, width, height,
                                     [stop = &job->stop] { return stop->load(std::memory_order_relaxed); });
                } catch (const std::bad_alloc&) {
                    job->made = Error{kOutOfMemoryText};
                }
                job->done.store(true, std::memory_order_release);
                if (wake) wake();
                --*running;
            });
        } catch (...) {
            --*context.running;
            throw;
        }
        job_ = std::move(job);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[clipboard] %s: %s\n", what_.c_str(), kOutOfMemoryText);
    } catch (const std::system_error&) {
        std::fprintf(stderr, "[clipboard] %s: %s\n", what_.c_str(), kNoThreadText);
    }
}

std::optional<Status> MadeFormat::collect() {
    if (!job_ || !job_->done.load(std::memory_order_acquire)) return std::nullopt;
    job_->thread.join();
    Result<std::vector<uint8_t>> result = std::move(job_->made);
    job_.reset();
    if (!result) return Status(result.err());
    try {
        data_ = std::make_shared<const std::vector<uint8_t>>(std::move(*result));
    } catch (const std::bad_alloc&) {
        return Status(Error{kOutOfMemoryText});
    }
    return Status();
}

void MadeFormat::give_up(StoppedMakers& stopped) {
    if (!data_) make_ = {};
    if (std::shared_ptr<MakerJob> job = std::move(job_)) {
        job->stop.store(true, std::memory_order_relaxed);
        stopped.keep(std::move(job));
    }
}

}  // namespace qpx::platform

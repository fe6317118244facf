// Cancelling an inference from another thread: the run in progress is told to terminate through its
// run options, and a run that has not started yet does not start.
#pragma once

#include <functional>
#include <mutex>

namespace qpx::app {

class OnnxRuntime;

// Shared between the thread that runs the inference and the one that may cancel it (for example by
// std::shared_ptr); it must outlive the run.
class RunCancel {
  public:
    // Any thread. From now on every run under this object fails; a run in progress is terminated.
    void cancel();
    bool cancelled() const;
    // Whether an inference under this object is running now (for a busy mark).
    bool running() const;

  private:
    friend class OnnxRuntime;
    // Called by the runtime around one Run: `terminate` stops it. begin gives false (and registers
    // nothing) when cancel() came first.
    bool begin(std::function<void()> terminate);
    void end();

    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::function<void()> terminate_;  // set between begin and end
};

}  // namespace qpx::app

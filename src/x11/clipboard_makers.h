// The formats a clipboard's content makes after the selection is taken (the QPX stream, the PNG): each
// is made on a thread of its own from the content's shared, read-only pixels, so the owner's loop that
// answers the requests never makes one. The owner starts a format, looks now and then whether it has
// ended (collect), and gives it up when it is no longer wanted: the thread is told to stop and joined
// once it has ended, never waited for. A maker's thread holds everything it uses (the pixels, the
// maker, the wake-up), so it may outlive the owner and the clipboard.
//
// For the owner's thread alone: nothing here is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "qpx/result.h"

namespace qpx::platform {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One format being made on its thread; shared between the owner and that thread.
struct MakerJob;

// Maker threads that were given up while they ran: joined once they have ended.
class StoppedMakers {
  public:
    StoppedMakers() = default;
    StoppedMakers(const StoppedMakers&) = delete;
    StoppedMakers& operator=(const StoppedMakers&) = delete;
    // Detaches those still running (see finish()).
    ~StoppedMakers();

    // Keeps a given-up job until its thread has ended; one that cannot be kept (no memory) is detached.
    void keep(std::shared_ptr<MakerJob> job);
    // Joins the threads that have ended.
    void join_ended();
    // For the owner's end: joins those that have ended and detaches the others (a stream's encode
    // cannot be stopped): each ends on its own.
    void finish();

  private:
    std::vector<std::shared_ptr<MakerJob>> jobs_;
};

// What every maker thread of a clipboard shares with it: how many are running (stopped or not), and
// the call that wakes the owner's loop when one ends.
struct MakerContext {
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    std::function<void()> wake;  // called on the maker's thread once its outcome is ready
};

// One format of the content: offered while it is made or can still be made.
class MadeFormat {
  public:
    MadeFormat() = default;
    // `what` names the format in the lines written to standard error ("QPXImage").
    MadeFormat(FormatMaker make, std::string what) : make_(std::move(make)), what_(std::move(what)) {}

    // Made, or a maker that can still make it.
    bool offered() const { return data_ || make_; }
    // The format's bytes once made; null before.
    const SharedBytes& data() const { return data_; }
    // Neither made nor being made, but offered: a request for it starts it.
    bool can_start() const { return make_ && !data_ && !job_; }
    bool being_made() const { return job_ != nullptr; }

    // Starts making the format from `pixels` (B, G, R, X, width x height) on a thread of its own
    // (named "qpx-clip-maker"), below the window's priority; nothing when it is made, being made or not
    // offered. A thread that cannot start is written to standard error ("[clipboard] {what}: 线程无法启动")
    // and leaves it not being made.
    void start(const SharedBytes& pixels, uint32_t width, uint32_t height, const MakerContext& context);

    // Once the thread has ended: joins it and returns its outcome, the bytes kept as data() when it
    // made them (an allocation that fails then is the error "内存分配失败"). Nothing while it runs or
    // when none was started.
    std::optional<Status> collect();

    // The format is offered no more unless it was made (a stream that could not be made).
    void stop_offering() { make_ = {}; }

    // Stops a format still being made (its thread goes to `stopped`); one not yet made is offered no
    // more. Nothing when it was made.
    void give_up(StoppedMakers& stopped);

    const std::string& what() const { return what_; }

  private:
    FormatMaker make_;  // empty: not offered, or given up before it was made
    std::string what_;
    SharedBytes data_;               // once made
    std::shared_ptr<MakerJob> job_;  // while being made
};

}  // namespace qpx::platform

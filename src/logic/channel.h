// A multi-producer, single-consumer channel between worker threads and the UI thread.
//
// make_channel gives a Sender (copyable: every copy sends into the same queue) and a Receiver. The
// shared state lives as long as either end, so a worker may keep sending after the receiver is gone
// (the message is dropped) and the receiver may keep polling after every sender is gone (it sees an
// empty queue). try_recv never blocks; wait_until blocks until a message waits or a deadline passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qpx::app {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable arrived;  // told of every message queued
    std::deque<T> queue;
    bool receiver_alive = true;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
    // Queues the message; returns false (and drops it) when the receiving end is gone.
    bool send(T message) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(message));
        state_->arrived.notify_one();
        return true;
    }

private:
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The oldest waiting message, or nothing when none is waiting.
    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

    // True when a message is waiting.
    bool has_waiting() const {
        std::lock_guard lock(state_->mutex);
        return !state_->queue.empty();
    }

    // Waits until a message is waiting (true) or the deadline has passed without one (false).
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(state_->mutex);
        return state_->arrived.wait_until(lock, deadline, [&] { return !state_->queue.empty(); });
    }

private:
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qpx::app

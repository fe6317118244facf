// Worker threads: starting one with its channel, and joining it.
//
// Every worker reports over its own channel and has one last word: a worker body that throws still
// sends a message (built from the exception's text), so the page that waits for it never stays busy.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "logic/channel.h"
#include "platform/threads.h"
#include "qpx/result.h"

namespace qpx::app {

// Joins t if it was started (a finished thread returns at once).
void join_worker(std::thread& t);

// The text of the exception in flight; call only inside a catch block.
std::string current_exception_text();

// Starts body(sender) on a new thread kept in `slot`, with a new channel whose receiving end is
// returned. The thread `slot` held before is joined first: callers start a worker only after the
// previous one has sent its last message. When body throws, crash_message(text) is sent in its place.
// `role` says whether the thread starts below the window's priority (platform/threads.h). Error: the
// reason the thread could not start; then nothing runs and the channel is gone.
template <class Msg>
Result<Receiver<Msg>> start_worker(platform::ThreadSpawner& threads, std::thread& slot,
                                   std::function<void(const Sender<Msg>&)> body,
                                   std::function<Msg(const std::string&)> crash_message,
                                   platform::ThreadRole role = platform::ThreadRole::Work) {
    join_worker(slot);
    auto [tx, rx] = make_channel<Msg>();
    Result<std::thread> thread = threads.spawn(
        [tx = std::move(tx), body = std::move(body), crash_message = std::move(crash_message)]() {
            try {
                body(tx);
            } catch (...) {
                try {
                    tx.send(crash_message(current_exception_text()));
                } catch (...) {
                    // Not even the last word could be built (out of memory): nothing more can be done here.
                }
            }
        },
        role);
    if (!thread) return thread.err();
    slot = std::move(*thread);
    return std::move(rx);
}

}  // namespace qpx::app

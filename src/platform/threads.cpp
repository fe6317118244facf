// std::thread start-up with its failure turned into an error value, and the workers' lower priority.
#include "platform/threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace qpx::platform {
namespace {

// The nice value of the thread with this id (Linux keeps one per thread), or nothing when it cannot be
// read: -1 is also a valid value, so errno tells.
std::optional<int> nice_of(id_t thread) {
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, thread);
    if (value == -1 && errno != 0) return std::nullopt;
    return value;
}

}  // namespace

void lower_thread_priority() {
    // The main thread's id is the process id.
    const id_t self = id_t(::gettid());
    if (self == id_t(::getpid())) return;  // the window's own thread
    const std::optional<int> window = nice_of(id_t(::getpid()));
    const std::optional<int> own = nice_of(self);
    if (!window || !own) return;
    const int target = std::min(*window + kWorkerNiceSteps, kLowestNice);
    if (*own < target) ::setpriority(PRIO_PROCESS, self, target);
}

Result<std::thread> StdThreadSpawner::spawn(std::function<void()> body, ThreadRole role) {
    try {
        return std::thread([body = std::move(body), role] {
            if (role == ThreadRole::Work) lower_thread_priority();
            body();
        });
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }
}

}  // namespace qpx::platform

// posix_spawnp with the child's signal state set to a fresh process's, and the end of children given up.
#include "x11/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace qpx::platform {

int spawn_child(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                char* const argv[]) {
    posix_spawnattr_t attr;
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
    sigset_t none, defaults;
    sigemptyset(&none);
    // Every signal the C library lets a program set (it leaves out its internal ones), but the two
    // that cannot be caught or ignored.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(pid, program, actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// A pid is listed until it is reaped, and only the holder of the lock kills or reaps a listed one:
// once reaped, its number may belong to another process, which must never be sent a signal.
struct ChildEnder::Children {
    std::mutex mutex;
    std::vector<pid_t> pids;

    bool listed(pid_t pid) const { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }
    void unlist(pid_t pid) { std::erase(pids, pid); }
};

namespace {

// How often the thread that ends a child looks whether it has ended within its grace.
constexpr std::chrono::milliseconds kEndPollPeriod{2};

// Reaps the child when it has ended (or cannot be waited for: not ours any more). True when it is gone.
bool reap_if_ended(pid_t pid) {
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        return r == pid || r < 0;
    }
}

// Kills the child and reaps it; an ended child is reaped at once.
void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ChildEnder::ChildEnder(std::chrono::milliseconds grace)
    : grace_(grace), children_(std::make_shared<Children>()) {}

ChildEnder::~ChildEnder() {
    std::lock_guard lock(children_->mutex);
    for (pid_t pid : children_->pids) kill_and_reap(pid);
    children_->pids.clear();
}

void ChildEnder::end(pid_t pid) {
    ::kill(pid, SIGTERM);
    {
        std::lock_guard lock(children_->mutex);
        try {
            children_->pids.push_back(pid);
        } catch (const std::bad_alloc&) {
            kill_and_reap(pid);  // the child cannot be listed: it is killed and reaped now
            return;
        }
    }
    try {
        std::thread([children = children_, pid, grace = grace_] {
            const auto deadline = std::chrono::steady_clock::now() + grace;
            for (;;) {
                {
                    std::lock_guard lock(children->mutex);
                    if (!children->listed(pid)) return;  // the ender went and took it
                    const bool late = std::chrono::steady_clock::now() >= deadline;
                    if (late) kill_and_reap(pid);
                    if (late || reap_if_ended(pid)) {
                        children->unlist(pid);
                        return;
                    }
                }
                std::this_thread::sleep_for(kEndPollPeriod);
            }
        }).detach();
    } catch (const std::exception&) {  // no thread
        std::lock_guard lock(children_->mutex);
        ::kill(pid, SIGKILL);
        if (reap_if_ended(pid)) children_->unlist(pid);  // else reaped when the ender goes
    }
}

}  // namespace qpx::platform

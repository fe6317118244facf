// posix_spawnp with the child's signal state set to a fresh process's.
#include "x11/child_process.h"

#include <signal.h>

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

}  // namespace qpx::platform

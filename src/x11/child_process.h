// Other programs started from QPX (the desktop opener, the file dialogs): every one starts through
// spawn_child, so each begins with the signal state of a fresh process.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace qpx::platform {

// Starts `program` (looked up on PATH) with argv (argv[0] first, a null pointer last), this process's
// environment and `actions` (null: none). The child starts with no blocked signals and with SIGPIPE
// and SIGXFSZ at their defaults: this program ignores them (a write to a closed pipe or past the
// file-size limit fails instead of ending it), and an ignored signal stays ignored across exec. Returns
// 0 with the child's pid in *pid, or the error number (ENOENT: no such program).
int spawn_child(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                char* const argv[]);

}  // namespace qpx::platform

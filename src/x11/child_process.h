// Other programs started from QPX (the desktop opener, the file dialogs): every one starts through
// spawn_child, so each begins with the signal state of a fresh process.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace qpx::platform {

// Starts `program` (looked up on PATH) with argv (argv[0] first, a null pointer last), this process's
// environment and `actions` (null: none). QPX itself ignores SIGXFSZ (a write past the file-size limit
// fails instead of ending it), and whoever started QPX may have left others ignored (SIGHUP under
// nohup, SIGINT and SIGQUIT in a shell's background job); an ignored signal stays ignored across exec.
// So the child starts with every signal that can be set (1 to SIGRTMAX but SIGKILL and SIGSTOP) at its
// default and none blocked; only the C library's two internal signals, 32 and 33, which it keeps for
// itself, stay ignored, as its spawn leaves them. Returns 0 with the child's pid in *pid, or the error
// number (ENOENT: no such program).
int spawn_child(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                char* const argv[]);

}  // namespace qpx::platform

// Other programs started from QPX (the desktop opener, the file dialogs): every one starts through
// spawn_child, so each begins with the signal state of a fresh process; one that is given up is ended
// by a ChildEnder, which the caller never waits for.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <memory>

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

// Ends the children the program gives up (a dialog closed before it answered) beside the caller:
// end() sends SIGTERM and returns at once; a thread of its own then gives the child `grace` to end,
// kills it (SIGKILL) when it has not, and reaps it. Without a thread for that, the child is killed at
// once. Going (at the program's end), the ender kills and reaps every child of its own not yet
// reaped, so none stays behind as a zombie (the first process of a container may reap none). Safe
// from any thread.
class ChildEnder {
  public:
    explicit ChildEnder(std::chrono::milliseconds grace);
    ~ChildEnder();
    ChildEnder(const ChildEnder&) = delete;
    ChildEnder& operator=(const ChildEnder&) = delete;

    // `pid`: a child of this process, not yet reaped, that nothing else will reap.
    void end(pid_t pid);

    struct Children;  // the children being ended, shared with the threads that end them

  private:
    std::chrono::milliseconds grace_;
    std::shared_ptr<Children> children_;
};

}  // namespace qpx::platform

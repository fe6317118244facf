// File dialogs shown by the zenity program (started with an argument vector, never a shell), beside
// the window's loop: each dialog is a child process that the loop polls, and that is ended when the
// program gives up the dialog. Without zenity (or when it fails) a dialog's failure names the program
// and its package.
#pragma once

#include <chrono>
#include <memory>

#include "platform/dialogs.h"

namespace qpx::platform {

// How long a dialog given up is left to end on SIGTERM before it is killed, beside the caller
// (ChildEnder, x11/child_process.h). The dialogs' object, going, kills and reaps those still running.
inline constexpr std::chrono::milliseconds kDialogEndGrace{100};

std::unique_ptr<FileDialogs> make_zenity_dialogs(std::chrono::milliseconds grace = kDialogEndGrace);

}  // namespace qpx::platform

// File dialogs shown by the zenity program (started with an argument vector, never a shell), beside
// the window's loop: each dialog is a child process that the loop polls, and that is ended when the
// program gives up the dialog.
#pragma once

#include <memory>

#include "platform/dialogs.h"

namespace qpx::platform {

std::unique_ptr<FileDialogs> make_zenity_dialogs();

}  // namespace qpx::platform

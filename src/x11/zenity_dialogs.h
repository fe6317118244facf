// File dialogs shown by the zenity program (started with an argument vector, never a shell).
#pragma once

#include <memory>

#include "platform/dialogs.h"

namespace qpx::platform {

std::unique_ptr<FileDialogs> make_zenity_dialogs();

}  // namespace qpx::platform

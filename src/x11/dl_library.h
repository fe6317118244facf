// Shared libraries through the dynamic loader (dlopen).
#pragma once

#include <memory>

#include "platform/shared_library.h"

namespace qpx::platform {

std::unique_ptr<LibraryLoader> make_dl_loader();

}  // namespace qpx::platform

// The desktop opener: xdg-open started with the path as its one argument.
#pragma once

#include <memory>

#include "platform/launcher.h"

namespace qpx::platform {

std::unique_ptr<Launcher> make_xdg_launcher();

}  // namespace qpx::platform

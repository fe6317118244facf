// The pages of the main window.
#pragma once

#include <cstdint>

namespace qpx::app {

enum class Tab : uint8_t { Viewer = 0, ToQpx = 1, Changelog = 2, Diagnostics = 3 };

}  // namespace qpx::app

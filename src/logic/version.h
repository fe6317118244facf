// The program's version, as the title bar, the top bar and the changelog show it.
#pragma once

#include <string_view>

namespace qpx::app {

inline constexpr std::string_view kVersion = "v11.9.1";

}  // namespace qpx::app

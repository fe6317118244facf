// The folder that holds the running program, where files shipped beside it are looked for first.
#pragma once

#include <filesystem>
#include <optional>

namespace qpx::platform {

// The folder of the running executable (the target of /proc/self/exe), or nothing when it cannot be
// read.
std::optional<std::filesystem::path> program_folder();

}  // namespace qpx::platform

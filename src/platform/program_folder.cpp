// The running program's folder from the process's own executable link.
#include "platform/program_folder.h"

#include <system_error>

namespace qpx::platform {

std::optional<std::filesystem::path> program_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace qpx::platform

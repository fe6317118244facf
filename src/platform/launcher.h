// Opening a file or a folder with the desktop's default application, without waiting for it.
#pragma once

#include <filesystem>

#include "qpx/result.h"

namespace qpx::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the desktop's opener for `path` and returns at once; the opener is not waited for.
    // Error: the opener could not be started (the reason).
    virtual Status open_path(const std::filesystem::path& path) = 0;
};

}  // namespace qpx::platform

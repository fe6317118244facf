// Loading a shared library at run time and finding its entry points (the inference runtime).
#pragma once

#include <memory>
#include <string>

#include "qpx/result.h"

namespace qpx::platform {

// A loaded library; unloaded when the object goes.
class SharedLibrary {
public:
    virtual ~SharedLibrary() = default;
    // The address of an exported symbol, or null when the library has none by that name.
    virtual void* symbol(const char* name) const = 0;
};

class LibraryLoader {
public:
    virtual ~LibraryLoader() = default;
    // Loads the library at `path` (a bare file name is searched on the system's library path). Error:
    // the loader's own reason ("libfoo.so: cannot open shared object file: ...").
    virtual Result<std::unique_ptr<SharedLibrary>> open(const std::string& path) = 0;
};

}  // namespace qpx::platform

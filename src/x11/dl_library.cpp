// dlopen / dlsym / dlclose behind the library-loading seam.
#include "x11/dl_library.h"

#include <dlfcn.h>

namespace qpx::platform {
namespace {

class DlLibrary final : public SharedLibrary {
public:
    explicit DlLibrary(void* handle) : handle_(handle) {}
    ~DlLibrary() override { dlclose(handle_); }
    DlLibrary(const DlLibrary&) = delete;
    DlLibrary& operator=(const DlLibrary&) = delete;

    void* symbol(const char* name) const override { return dlsym(handle_, name); }

private:
    void* handle_;
};

class DlLoader final : public LibraryLoader {
public:
    Result<std::unique_ptr<SharedLibrary>> open(const std::string& path) override {
        // RTLD_LOCAL: the library's symbols stay out of the global namespace of the process.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            return Error{why ? why : path + ": cannot be loaded"};
        }
        return std::unique_ptr<SharedLibrary>(std::make_unique<DlLibrary>(handle));
    }
};

}  // namespace

std::unique_ptr<LibraryLoader> make_dl_loader() {
    return std::make_unique<DlLoader>();
}

}  // namespace qpx::platform

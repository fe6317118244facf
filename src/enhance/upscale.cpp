// Model paths and the model test load. Stand-in until the inference runtime is wired: every test
// load reports that no runtime is present.
#include "enhance/upscale.h"

#include "qpx/strf.h"

namespace qpx::app {

// Process-wide by design: set during start-up, read by the upscaler on any thread.
LockedPath UPSCALE_MODEL_2X;
LockedPath UPSCALE_MODEL_4X;

void LockedPath::set(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

std::optional<std::string> LockedPath::get() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool has_2x_model() { return UPSCALE_MODEL_2X.get().has_value(); }
bool has_4x_model() { return UPSCALE_MODEL_4X.get().has_value(); }

std::optional<std::string> check_model(const std::string&) {
    return strf("加载模型失败: {}", "ONNX Runtime is not available (libonnxruntime.so.1 not loaded)");
}

}  // namespace qpx::app

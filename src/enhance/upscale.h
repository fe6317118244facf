// Super-resolution models: the two process-wide model paths and the model test load.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qpx::app {

// An optional path behind its own lock; each access holds the lock only for that access.
class LockedPath {
public:
    void set(std::string path);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
};

// Written once at start-up by the model discovery, read by the upscaler.
extern LockedPath UPSCALE_MODEL_2X;
extern LockedPath UPSCALE_MODEL_4X;

bool has_2x_model();
bool has_4x_model();

// Builds an inference session from the model file and drops it; nothing on success, else
// "创建 Session 失败: {}" or "加载模型失败: {}".
std::optional<std::string> check_model(const std::string& path);

}  // namespace qpx::app

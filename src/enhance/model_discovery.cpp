// Upscale model discovery.
#include "enhance/model_discovery.h"

#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.h"
#include "enhance/upscale.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Whether the path's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

struct ModelSlot {
    const char* scale;               // "2x" / "4x"
    std::vector<const char*> names;  // candidates in order
    LockedPath* target;
};

void discover_slot(const std::filesystem::path& dir, const ModelSlot& slot, std::ostream& err) {
    std::optional<std::string> found;
    for (const char* name : slot.names) {
        const std::string candidate = strf("{}/{}", path_text(dir), name);
        if (has_metadata(candidate)) {
            found = candidate;
            break;
        }
    }
    if (!found) {
        std::string tried;
        for (const char* name : slot.names) tried += (tried.empty() ? "" : " / ") + std::string(name);
        err << strf("[upscale] 未找到 {} 模型 (尝试: {})", slot.scale, tried) << '\n';
        return;
    }
    err << strf("[upscale] 找到 {} 模型: {}", slot.scale, *found) << '\n';
    if (std::optional<std::string> error = check_model(*found)) {
        err << strf("[upscale] {} 模型加载失败: {}", slot.scale, *error) << '\n';
        return;
    }
    slot.target->set(*found);
    err << strf("[upscale] {} 模型就绪 (ONNX Runtime, CPU)", slot.scale) << '\n';
}

}  // namespace

void discover_upscale_models(const std::filesystem::path& models_dir, std::ostream& err) {
    discover_slot(models_dir, {"2x", {"RGT_x2.onnx", "real-cugan-2x.onnx"}, &UPSCALE_MODEL_2X}, err);
    discover_slot(models_dir, {"4x", {"RGT_x4.onnx", "RGT_x3.onnx", "real-cugan-4x.onnx"}, &UPSCALE_MODEL_4X},
                  err);
    if (!has_2x_model() && !has_4x_model()) {
        err << "[upscale] 未找到任何 Real-CUGAN 模型文件\n";
        err << "[upscale] 请运行: python download_model.py\n";
    }
    err.flush();
}

void discover_upscale_models() {
    discover_upscale_models("models", std::cerr);
}

}  // namespace qpx::app

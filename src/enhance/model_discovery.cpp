// Runtime and upscale model discovery at start-up.
#include "enhance/model_discovery.h"

#include <ostream>
#include <system_error>

#include "common/file_io.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Whether the path's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    // The error_code form keeps a missing or unreadable path from throwing; it simply counts as
    // absent. Links are followed, so a dangling one is absent too.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

struct ModelSlot {
    uint32_t scale;
    std::vector<const char*> names;  // candidates in order
};

// The order matters: the closing help text in discover_upscale_models takes entry 0 as the 2x slot
// and entry 1 as the 4x slot.
const ModelSlot kSlots[] = {
    {2, {"RGT_x2.onnx", "real-cugan-2x.onnx"}},
    {4, {"RGT_x4.onnx", "RGT_x3.onnx", "real-cugan-4x.onnx"}},
};

// Joins the candidates for messages, for example "RGT_x2.onnx / real-cugan-2x.onnx".
std::string names_text(const ModelSlot& slot) {
    std::string out;
    for (const char* name : slot.names) out += (out.empty() ? "" : " / ") + std::string(name);
    return out;
}

void discover_slot(Upscaler& upscaler, const std::filesystem::path& dir, const ModelSlot& slot,
                   std::ostream& err) {
    std::optional<std::string> found;
    for (const char* name : slot.names) {
        const std::string candidate = strf("{}/{}", path_text(dir), name);
        if (has_metadata(candidate)) {
            found = candidate;
            // Existence alone settles the choice: if RGT_x4.onnx is present but fails its check,
            // real-cugan-4x.onnx is not considered.
            break;
        }
    }
    if (!found) {
        err << strf("[upscale] 未找到 {}x 模型 (尝试: {})", slot.scale, names_text(slot)) << '\n';
        return;
    }
    err << strf("[upscale] 找到 {}x 模型: {}", slot.scale, *found) << '\n';
    // The check comes before set_model, so a file that fails it is reported and never put in the
    // slot here.
    if (Status loaded = upscaler.check_model(*found, slot.scale); !loaded) {
        err << strf("[upscale] {}x 模型加载失败: {}", slot.scale, loaded.error()) << '\n';
        return;
    }
    upscaler.set_model(slot.scale, *found);
    err << (slot.scale == 2 ? "[upscale] 2x 模型就绪 (ONNX Runtime)" : "[upscale] 4x 模型就绪") << '\n';
}

}  // namespace

// A program folder of /opt/app gives "/opt/app/libonnxruntime.so.1" and then the bare name.
std::vector<std::string> runtime_candidates(const std::optional<std::filesystem::path>& program_dir) {
    std::vector<std::string> out;
    if (program_dir) out.push_back(path_text(*program_dir / kRuntimeLibrary));
    out.push_back(kRuntimeLibrary);
    return out;
}

Result<std::shared_ptr<OnnxRuntime>> load_onnx_runtime(
    platform::LibraryLoader* loader, const std::optional<std::filesystem::path>& program_dir) {
    // Must precede the call below, which dereferences the loader.
    if (!loader) return Error{"没有加载共享库的方法"};
    return OnnxRuntime::load(*loader, runtime_candidates(program_dir));
}

// A missing runtime is reported but does not end the search; both slots are still examined.
void discover_upscale_models(Upscaler& upscaler, const std::filesystem::path& models_dir, std::ostream& err) {
    if (upscaler.has_runtime()) {
        err << "[upscale] " << upscaler.runtime_text() << '\n';
    } else {
        err << "[upscale] 没有 ONNX Runtime，超分不可用，增强只用场景锐化: " << upscaler.runtime_error()
            << '\n';
    }
    for (const ModelSlot& slot : kSlots) discover_slot(upscaler, models_dir, slot, err);
    // One filled slot is enough to skip the help. A 2x model alone even serves scale 4, since
    // enlarge can run it twice.
    if (!upscaler.has_2x_model() && !upscaler.has_4x_model()) {
        std::error_code ec;
        // If the absolute path cannot be formed, the path is shown as given. Otherwise "./models"
        // under /home/app reads /home/app/models, tidied without touching the disk.
        std::filesystem::path where = std::filesystem::absolute(models_dir, ec);
        where = ec ? models_dir : where.lexically_normal();
        // A relative folder depends on where the program was started, so both its given and its
        // resolved form are shown.
        const std::string folder = models_dir.is_relative() ? strf("工作目录下的 {} 文件夹 ({})",
                                                                   path_text(models_dir), path_text(where))
                                                            : strf("文件夹 {}", path_text(where));
        err << "[upscale] 未找到任何 Real-CUGAN 模型文件\n";
        err << strf(
                   "[upscale] 模型不随程序提供: 请放入{}，每个倍数取第一个存在的文件，其放大倍数须相符: "
                   "2x {}; 4x {}",
                   folder, names_text(kSlots[0]), names_text(kSlots[1]))
            << '\n';
    }
    // The lines end in '\n', which need not flush, so a buffered stream is pushed out here.
    err.flush();
}

}  // namespace qpx::app

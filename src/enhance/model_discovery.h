// Start-up of the super-resolution: finding the runtime library (beside the program first, then on
// the system's library path) and the upscale models, whose first existing file per slot is test-loaded.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enhance/onnx_runtime.h"
#include "enhance/upscale.h"
#include "platform/shared_library.h"

namespace qpx::app {

// The file name of the runtime library.
inline constexpr const char* kRuntimeLibrary = "libonnxruntime.so.1";

// Where the runtime is looked for, in order: the program's folder (when known), then the bare name,
// which the loader searches on the system's library path.
std::vector<std::string> runtime_candidates(const std::optional<std::filesystem::path>& program_dir);

// Loads the runtime from the first candidate that opens; the error says why none is usable. A null
// loader gives an error too.
Result<std::shared_ptr<OnnxRuntime>> load_onnx_runtime(
    platform::LibraryLoader* loader, const std::optional<std::filesystem::path>& program_dir);

// Reports the runtime, then looks for the models in models_dir: per slot (2x: RGT_x2.onnx,
// real-cugan-2x.onnx; 4x: RGT_x4.onnx, RGT_x3.onnx, real-cugan-4x.onnx) the first existing file is
// test-loaded at the slot's scale and stored in the slot when it passes; later candidates are not
// tried. Every step is a line on err; when both slots stay empty the last line says where models go
// and which names are taken. Never fails.
void discover_upscale_models(Upscaler& upscaler, const std::filesystem::path& models_dir, std::ostream& err);

}  // namespace qpx::app

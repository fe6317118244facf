// The enhanced picture of a preview: scene analysis, then super-resolution followed by the adaptive
// sharpen when the mode, the models and the output budget allow it, else (or when the enlargement
// fails) the scene's sharpening filter at the preview's size. Meant to run on a worker thread; a
// RunCancel stops the inference or the sharpening in progress.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "common/pixel_buffers.h"
#include "enhance/run_cancel.h"
#include "enhance/scene.h"
#include "enhance/upscale.h"
#include "image_files/memory_limits.h"
#include "qpx/result.h"

namespace qpx::app {

// The most output pixels a model may produce in an automatic enhancement: 16 megapixels. Above it only
// the scene sharpening runs (a 4x enlargement of a preview near the pixel budget would ask for some
// 130 million pixels and several gigabytes).
inline constexpr uint64_t kModelOutputBudget = 16'000'000;

// Whether (width x scale) x (height x scale), computed in 64 bits, is at most kModelOutputBudget.
bool within_model_budget(uint32_t width, uint32_t height, uint32_t scale);

struct EnhanceOutcome {
    SceneKind scene = SceneKind::Unknown;
    RgbaBuffer picture;      // the enhanced picture: enlarged, or the preview's size; empty when cancelled
    bool cancelled = false;  // the RunCancel fired: no picture was made
};

// Enhances `preview` (complete: width x height x 4 bytes). Scale 4 takes the 4x road (the 4x model, or
// the 2x model twice), any other value the 2x road. Writes its diagnostic lines to `log`: the scene
// line, "[viewer] 场景: ..." lines, "[viewer] AI超分失败: {}，降级到锐化", and a line when the budget
// or a cancel stops the model road or the sharpening. `cancel` is polled by the sharpening once per
// band of rows. The sharpened picture's buffer is checked against `budget` (what the machine could
// spare when the run started) before it is allocated. Errors: that check's "Not enough memory: ..."
// (or "Image too large: ..." for a size past 64 bits), "Out of memory: ..." when the allocation fails,
// "内存不足" when any other allocation does.
Result<EnhanceOutcome> enhance_picture(const Upscaler& upscaler, RgbaView preview, uint32_t scale,
                                       RunCancel* cancel, std::ostream& log, const MemoryBudget& budget = {});

}  // namespace qpx::app

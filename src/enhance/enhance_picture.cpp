// The enhancement road: scene, model or classic filter.
#include "enhance/enhance_picture.h"

#include <new>
#include <ostream>
#include <utility>

#include "enhance/sharpen.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

bool is_cancelled(const RunCancel* cancel) {
    return cancel && cancel->cancelled();
}

// The enlargement of the model road: the 4x model, or two 2x passes, or the 2x model.
Result<RgbaBuffer> enlarge(const Upscaler& upscaler, RgbaView preview, uint32_t scale,
                           RunCancel* cancel) {
    if (scale != 4) return upscaler.upscale_2x(preview.pixels, preview.width, preview.height, cancel);
    if (upscaler.has_4x_model()) {
        return upscaler.run_upscale(preview.pixels, preview.width, preview.height, 4, cancel);
    }
    Result<RgbaBuffer> half = upscaler.upscale_2x(preview.pixels, preview.width, preview.height, cancel);
    if (!half) return half;
    return upscaler.upscale_2x(half->pixels, half->width, half->height, cancel);
}

}  // namespace

bool within_model_budget(uint32_t width, uint32_t height, uint32_t scale) {
    const uint64_t w = uint64_t{width} * scale, h = uint64_t{height} * scale;  // each fits in 64 bits
    return w == 0 || h <= kModelOutputBudget / w;
}

Result<EnhanceOutcome> enhance_picture(const Upscaler& upscaler, RgbaView preview, uint32_t scale,
                                       RunCancel* cancel, std::ostream& log) try {
    EnhanceOutcome out;
    const uint32_t w = preview.width, h = preview.height;
    if (is_cancelled(cancel)) {
        out.cancelled = true;
        return out;
    }
    if (uint64_t{w} * h != 0) {
        const SceneFigures figures = measure_scene(preview.pixels, w, h);
        log << scene_line(figures) << '\n';
        out.scene = classify_scene(figures);
    }

    const bool has_2x = upscaler.has_2x_model(), has_4x = upscaler.has_4x_model();
    if ((scale == 4 || has_2x) && (has_2x || has_4x)) {
        const uint32_t s = scale == 4 ? 4 : 2;
        if (!within_model_budget(w, h, s)) {
            log << strf("[viewer] 超分输出 {}×{} 超过 {} 像素上限，只做场景锐化", uint64_t{w} * s,
                        uint64_t{h} * s, kModelOutputBudget)
                << '\n';
        } else {
            log << (s == 4 ? "[viewer] 场景: 截图/AI 4x超分" : "[viewer] 场景: 截图/AI 2x超分") << '\n';
            Result<RgbaBuffer> big = enlarge(upscaler, preview, s, cancel);
            if (is_cancelled(cancel)) {
                log << "[viewer] AI超分已取消\n";
                out.cancelled = true;
                return out;
            }
            if (big) {
                out.picture = RgbaBuffer{adaptive_sharpen(big->pixels, big->width, big->height), big->width,
                                         big->height};
                return out;
            }
            log << strf("[viewer] AI超分失败: {}，降级到锐化", big.error()) << '\n';
        }
    }

    out.picture.width = w;
    out.picture.height = h;
    if (out.scene == SceneKind::TextScreenshot) {
        log << "[viewer] 场景: 截图/文字锐化\n";
        out.picture.pixels = adaptive_sharpen(preview.pixels, w, h);
        edge_contrast_push(out.picture.pixels, w, h);
    } else {
        log << "[viewer] 场景: 照片/轻量锐化\n";
        out.picture.pixels = light_unsharp_mask(preview.pixels, w, h);
    }
    return out;
} catch (const std::bad_alloc&) {
    return Error{"内存不足"};
}

}  // namespace qpx::app

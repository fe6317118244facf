// The enhancement road: scene, model or classic filter.
#include "enhance/enhance_picture.h"

#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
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

enum class Filter : uint8_t {
    LightMask,         // photos
    Adaptive,          // after an enlargement
    AdaptiveAndEdges,  // text and screenshots
};

// Room for a w x h picture of `bytes` bytes, checked against the budget first as the full-resolution
// decode checks its picture, a failed allocation being the same "Out of memory: ..." text. Reserved,
// not filled: the filter touches its pages band by band, where a stop can end it.
Result<Bytes> room_for(uint64_t bytes, uint32_t w, uint32_t h, const MemoryBudget& budget) {
    if (Status fits = check_picture_size(w, h, 4, std::numeric_limits<uint64_t>::max(), budget); !fits) {
        return fits.err();
    }
    try {
        Bytes room;
        room.reserve(size_t(bytes));
        return room;
    } catch (const std::bad_alloc&) {
        return out_of_memory(bytes, w, h);
    } catch (const std::length_error&) {
        return out_of_memory(bytes, w, h);
    }
}

// `in` sharpened by `filter` into a new buffer within the budget; nothing when the run was cancelled
// meanwhile.
Result<std::optional<Bytes>> sharpen(RgbaView in, Filter filter, const RunCancel* cancel,
                                     const MemoryBudget& budget) {
    const uint32_t w = in.width, h = in.height;
    Result<Bytes> out = room_for(in.pixels.size(), w, h, budget);
    if (!out) return out.err();
    const StopTest stop = [cancel] { return is_cancelled(cancel); };
    bool whole = false;
    if (filter == Filter::LightMask) {
        whole = light_unsharp_mask(in.pixels, *out, w, h, stop);
    } else {
        whole = adaptive_sharpen(in.pixels, *out, w, h, stop) &&
                (filter == Filter::Adaptive || edge_contrast_push(*out, w, h, stop));
    }
    if (!whole) return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(*out));
}

// The outcome's picture from a sharpening: the pixels, or the cancelled mark.
Result<EnhanceOutcome> with_picture(EnhanceOutcome out, Result<std::optional<Bytes>> pixels, uint32_t width,
                                    uint32_t height, std::ostream& log) {
    if (!pixels) return pixels.err();
    if (!*pixels) {
        log << "[viewer] 锐化已取消\n";
        out.cancelled = true;
        return out;
    }
    out.picture = RgbaBuffer{std::move(**pixels), width, height};
    return out;
}

}  // namespace

bool within_model_budget(uint32_t width, uint32_t height, uint32_t scale) {
    const uint64_t w = uint64_t{width} * scale, h = uint64_t{height} * scale;  // each fits in 64 bits
    return w == 0 || h <= kModelOutputBudget / w;
}

Result<EnhanceOutcome> enhance_picture(const Upscaler& upscaler, RgbaView preview, uint32_t scale,
                                       RunCancel* cancel, std::ostream& log, const MemoryBudget& budget) try {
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
                return with_picture(std::move(out), sharpen(*big, Filter::Adaptive, cancel, budget), big->width,
                                    big->height, log);
            }
            log << strf("[viewer] AI超分失败: {}，降级到锐化", big.error()) << '\n';
        }
    }

    const bool text = out.scene == SceneKind::TextScreenshot;
    log << (text ? "[viewer] 场景: 截图/文字锐化\n" : "[viewer] 场景: 照片/轻量锐化\n");
    return with_picture(std::move(out),
                        sharpen(preview, text ? Filter::AdaptiveAndEdges : Filter::LightMask, cancel, budget), w,
                        h, log);
} catch (const std::bad_alloc&) {
    return Error{"内存不足"};
}

}  // namespace qpx::app

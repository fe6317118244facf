// The viewer's enhancement worker and the rules of the AI switch and the 2x / 4x buttons.
#include "logic/viewer_enhance.h"

#include <ostream>
#include <sstream>
#include <utility>

#include "logic/viewer_state.h"
#include "logic/worker.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// One run of the road, on whichever thread calls it.
EnhanceMsg run_enhance(const Upscaler* upscaler, RgbaView picture, uint32_t scale, RunCancel* cancel,
                       const MemoryBudget& budget) {
    std::ostringstream log;
    EnhanceMsg msg;
    if (upscaler) {
        msg.outcome = enhance_picture(*upscaler, picture, scale, cancel, log, budget);
    } else {
        const Upscaler sharpen_only(Error{"没有 ONNX Runtime"});
        msg.outcome = enhance_picture(sharpen_only, picture, scale, cancel, log, budget);
    }
    msg.log = log.str();
    return msg;
}

void apply(ViewerState& v, EnhanceMsg msg) {
    *v.log << msg.log;
    if (!msg.outcome) {
        *v.log << strf("[viewer] 增强失败: {}\n", msg.outcome.error());
        v.enhancement.tried = true;
        v.enhancement.failure = msg.outcome.error();
        return;
    }
    EnhanceOutcome& out = *msg.outcome;
    v.scene = out.scene;
    if (out.cancelled) {
        v.enhancement.tried = true;
        return;
    }
    v.enhanced = std::make_shared<const Bytes>(std::move(out.picture.pixels));
    v.enhanced_size = {out.picture.width, out.picture.height};
}

}  // namespace

ViewerEnhance::~ViewerEnhance() {
    stop();
}

bool ViewerEnhance::stop() {
    const bool was_running = running.has_value();
    if (cancel) cancel->cancel();
    running.reset();
    join_worker(thread);
    cancel.reset();
    return was_running;
}

void auto_enhance(ViewerState& v, const std::shared_ptr<const Upscaler>& upscaler,
                  platform::ThreadSpawner* threads) {
    if (!v.preview) {
        v.info_text = "没有图片";
        return;
    }
    ViewerEnhance& e = v.enhancement;
    if (v.enhanced || e.running || e.tried || v.enhance_mode == EnhanceMode::Off) return;
    const uint32_t scale = v.enhance_mode == EnhanceMode::X4 ? 4 : 2;
    // The run shares the picture's pixels rather than copying them: they never change, and the run keeps
    // them alive should the picture go before it ends.
    const LoadedImage& source = *base_picture(v);
    const std::shared_ptr<const Bytes> pixels = source.pixels;
    const uint32_t width = source.width, height = source.height;
    const MemoryBudget budget = e.read_budget();
    e.cancel = std::make_shared<RunCancel>();
    if (threads) {
        Result<Receiver<EnhanceMsg>> rx = start_worker<EnhanceMsg>(
            *threads, e.thread,
            [pixels, width, height, scale, upscaler, budget, cancel = e.cancel](const Sender<EnhanceMsg>& tx) {
                tx.send(run_enhance(upscaler.get(), RgbaView(*pixels, width, height), scale, cancel.get(),
                                    budget));
            },
            [](const std::string& text) {
                EnhanceMsg failed;
                failed.outcome = Error{text};
                return failed;
            });
        if (rx) {
            e.running = std::move(*rx);
            return;
        }
        *v.log << strf("[viewer] 后台增强无法启动 ({}), 在界面线程增强\n", rx.error());
    }
    EnhanceMsg msg =
        run_enhance(upscaler.get(), RgbaView(*pixels, width, height), scale, e.cancel.get(), budget);
    e.cancel.reset();
    apply(v, std::move(msg));
}

void take_enhancement(ViewerState& v) {
    ViewerEnhance& e = v.enhancement;
    if (!e.running) return;
    std::optional<EnhanceMsg> msg = e.running->try_recv();
    if (!msg) return;
    e.running.reset();
    e.cancel.reset();
    apply(v, std::move(*msg));
}

bool enhancing(const ViewerState& v) {
    return v.enhancement.running.has_value();
}

void cancel_enhancement(ViewerState& v) {
    ViewerEnhance& e = v.enhancement;
    if (!e.running) return;
    // The inference ends at once; the thread is joined when the next run starts or the viewer goes, so
    // the click never waits for a filter that is still running.
    e.cancel->cancel();
    e.running.reset();
    e.tried = true;
    *v.log << "[viewer] 增强已取消\n";
}

void drop_enhanced(ViewerState& v) {
    v.enhancement.stop();
    if (v.enhanced_texture != 0) v.retired_textures.push_back(v.enhanced_texture);
    v.enhanced_texture = 0;
    v.enhanced.reset();
    v.enhanced_size = {};
}

void toggle_ai(ViewerState& v) {
    v.ai_enabled = !v.ai_enabled;
    v.enhancement.tried = false;
    if (v.ai_enabled) return;
    drop_enhanced(v);
    v.enhance_mode = EnhanceMode::Off;
}

void enhance_with(ViewerState& v, EnhanceMode mode, const std::shared_ptr<const Upscaler>& upscaler,
                  platform::ThreadSpawner* threads) {
    if (v.enhance_mode == mode && (v.enhanced || enhancing(v))) return;
    drop_enhanced(v);
    v.enhancement.tried = false;
    v.enhance_mode = mode;
    auto_enhance(v, upscaler, threads);
}

}  // namespace qpx::app

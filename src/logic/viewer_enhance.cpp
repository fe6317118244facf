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

// What a run needs besides its picture and cancel.
struct RunSettings {
    uint32_t scale = 4;
    MemoryBudget budget;
    uint32_t max_texture_side = 0;  // 0: no reduced copy for the texture
    TextureReducer reduce;
};

// One run of the road, on whichever thread calls it, with the reduced copy of its picture for the
// texture (so the window's thread never makes one); a copy that cannot be made fails the run.
EnhanceMsg run_enhance(const Upscaler* upscaler, RgbaView picture, RunCancel* cancel,
                       const RunSettings& run) {
    std::ostringstream log;
    EnhanceMsg msg;
    if (upscaler) {
        msg.outcome = enhance_picture(*upscaler, picture, run.scale, cancel, log, run.budget);
    } else {
        const Upscaler sharpen_only(Error{"没有 ONNX Runtime"});
        msg.outcome = enhance_picture(sharpen_only, picture, run.scale, cancel, log, run.budget);
    }
    msg.log = log.str();
    if (msg.outcome && !msg.outcome->cancelled && run.max_texture_side > 0) {
        RgbaBuffer& p = msg.outcome->picture;
        const StopTest stop = [cancel] { return cancel && cancel->cancelled(); };
        Result<std::optional<RgbaBuffer>> source =
            run.reduce(p.pixels, p.width, p.height, run.max_texture_side, stop);
        if (!source && source.stopped()) {
            msg.outcome->cancelled = true;
            p = {};
        } else if (!source) {
            msg.outcome = source.err();
        } else {
            msg.texture_source = std::move(*source);
        }
    }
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
    v.enhanced_texture_source = std::move(msg.texture_source);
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
    if (v.switching) return;  // the file on screen is being left
    if (!v.preview) {
        v.info_text = "没有图片";
        return;
    }
    ViewerEnhance& e = v.enhancement;
    if (v.enhanced || e.running || e.tried || v.enhance_mode == EnhanceMode::Off) return;
    // The run shares the picture's pixels rather than copying them: they never change, and the run keeps
    // them alive should the picture go before it ends.
    const LoadedImage& source = *base_picture(v);
    const std::shared_ptr<const Bytes> pixels = source.pixels;
    const uint32_t width = source.width, height = source.height;
    const RunSettings run{.scale = v.enhance_mode == EnhanceMode::X4 ? 4u : 2u,
                          .budget = e.read_budget(),
                          .max_texture_side = v.max_texture_side,
                          .reduce = v.reduce_for_texture};
    e.cancel = std::make_shared<RunCancel>();
    if (threads) {
        Result<Receiver<EnhanceMsg>> rx = start_worker<EnhanceMsg>(
            *threads, e.thread,
            [pixels, width, height, upscaler, run, cancel = e.cancel](const Sender<EnhanceMsg>& tx) {
                tx.send(run_enhance(upscaler.get(), RgbaView(*pixels, width, height), cancel.get(), run));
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
    EnhanceMsg msg = run_enhance(upscaler.get(), RgbaView(*pixels, width, height), e.cancel.get(), run);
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
    if (v.enhanced_texture.whole()) {
        // It is on screen: it stays there until what shows next has its texture whole.
        retire_texture(v, v.kept_texture);
        v.kept_texture = std::exchange(v.enhanced_texture, {});
        v.kept_size = v.enhanced_size;
    } else {
        retire_texture(v, v.enhanced_texture);
    }
    v.enhanced_texture_source.reset();
    v.enhanced.reset();
    v.enhanced_size = {};
}

void toggle_ai(ViewerState& v) {
    if (v.switching) return;
    v.ai_enabled = !v.ai_enabled;
    v.enhancement.tried = false;
    if (v.ai_enabled) return;
    drop_enhanced(v);
    v.enhance_mode = EnhanceMode::Off;
}

void enhance_with(ViewerState& v, EnhanceMode mode, const std::shared_ptr<const Upscaler>& upscaler,
                  platform::ThreadSpawner* threads) {
    if (v.switching || (v.enhance_mode == mode && (v.enhanced || enhancing(v)))) return;
    drop_enhanced(v);
    v.enhancement.tried = false;
    v.enhance_mode = mode;
    auto_enhance(v, upscaler, threads);
}

}  // namespace qpx::app

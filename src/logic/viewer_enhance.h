// The viewer's enhancement on a worker thread: a copy of the picture shown (the preview, or the full
// image once it has come) is enhanced (scene analysis, then super-resolution or the scene's sharpening,
// enhance_picture) while the window keeps responding, and the result comes back over a channel. A run
// can be cancelled; it is cancelled and joined whenever its result would no longer be wanted (another
// file, another mode, the AI switch off, a full image that replaces the preview, the end). A cancel
// ends the inference at once and the sharpening within one band of rows, so the join is short.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "enhance/enhance_picture.h"
#include "enhance/run_cancel.h"
#include "enhance/upscale.h"
#include "image_files/memory_limits.h"
#include "logic/channel.h"
#include "platform/threads.h"
#include "qpx/result.h"

namespace qpx::app {

struct ViewerState;

// The enhancement the automatic enhancement and the toolbar ask for.
enum class EnhanceMode : uint8_t { Off = 0, X2 = 1, X4 = 2 };

// The worker's one message: its outcome, the reduced copy of its picture for the texture (when the picture
// is larger than the largest texture), and the diagnostic lines it wrote.
struct EnhanceMsg {
    Result<EnhanceOutcome> outcome = Error{"not run"};
    std::optional<RgbaBuffer> texture_source;
    std::string log;
};

// The enhancement worker of the open picture.
struct ViewerEnhance {
    std::thread thread;                           // the worker of the last run started
    std::optional<Receiver<EnhanceMsg>> running;  // the run on the worker, until its message arrives
    std::shared_ptr<RunCancel> cancel;            // the running run's cancel
    // The open picture's run in the current mode ended without a picture (cancelled, failed): it is
    // not started again by itself, also not when the full image replaces the preview; the 2x / 4x
    // buttons, the AI switch and another file clear it.
    bool tried = false;
    // The text of a run that failed, until the page has reported it.
    std::optional<std::string> failure;
    // What the machine can spare, read when a run starts; the sharpened picture must fit in it.
    std::function<MemoryBudget()> read_budget = read_memory_budget;  // tests set a budget of their own

    ViewerEnhance() = default;
    ViewerEnhance(const ViewerEnhance&) = delete;
    ViewerEnhance& operator=(const ViewerEnhance&) = delete;
    // Cancels a running run and joins its thread.
    ~ViewerEnhance();

    // Cancels the running run (its inference is terminated, its sharpening stops at the next band),
    // drops its channel and joins its thread; `tried` stays. Returns whether a run was stopped.
    bool stop();
};

// While the viewer switches files (the file on screen is being left), auto_enhance, toggle_ai and
// enhance_with do nothing.
//
// The automatic enhancement: "没有图片" in info_text without a preview; nothing when an enhanced
// picture exists, a run is on its way, the run of this picture and mode already ended without a
// picture, or the mode is Off. Otherwise starts a run of enhance_picture on a copy of the full image
// when there is one, else of the preview (scale 4 for X4, 2 for X2), with `upscaler` on a worker
// (`threads`; without one, or when its thread cannot start, the run happens here and now). A null
// upscaler enhances by sharpening. The run also makes the picture's reduced copy for the texture when
// it is larger than `max_texture_side` of the viewer (through its `reduce_for_texture`).
void auto_enhance(ViewerState& viewer, const std::shared_ptr<const Upscaler>& upscaler,
                  platform::ThreadSpawner* threads);

// Takes the worker's message when it has come: the scene, and the enhanced picture with its size; a
// cancelled or failed run marks the picture as tried, and a failed one leaves its text in
// `enhancement.failure`. The worker's lines go to the viewer's log.
void take_enhancement(ViewerState& viewer);

// True while a run is on its way.
bool enhancing(const ViewerState& viewer);

// The user's cancel: the running run is cancelled and its result dropped (its thread is joined later,
// by the next run or stop()); the picture is not enhanced again by itself.
void cancel_enhancement(ViewerState& viewer);

// Stops any run and drops the enhanced picture. Its texture, when whole, becomes the viewer's kept
// texture (the picture stays on screen until the one shown next has its texture whole); else it is
// released after its last frame. `tried` stays as it was.
void drop_enhanced(ViewerState& viewer);

// The AI switch: on to off stops the run, drops the picture and sets the mode Off; off to on changes
// nothing more (the mode stays Off until 2x or 4x is chosen). Either way `tried` is cleared.
void toggle_ai(ViewerState& viewer);

// The 2x and 4x buttons: nothing when the mode already is `mode` and its picture exists or is on its
// way; otherwise the picture is dropped, `tried` cleared, the mode set and the automatic enhancement
// started.
void enhance_with(ViewerState& viewer, EnhanceMode mode, const std::shared_ptr<const Upscaler>& upscaler,
                  platform::ThreadSpawner* threads);

}  // namespace qpx::app

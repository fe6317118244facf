// The full-resolution picture of an opened file, without a pixel budget: what the viewer shows when
// the user asks for the full image. A striped QPX stream is decoded in full, stripe by stripe.
#pragma once

#include <ostream>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

// The whole picture as RGBA. Size lines go to `log` ("[image_loader] QPX 全分辨率 {}x{} (~{:.0}MB
// RGBA)", and a warning line over 512 MB). A decode that needs more memory than the budget fails with
// "Not enough memory: ..." before it is attempted: what it holds at once is known from the header
// (for QPX streams the codec's RGB picture and the BGRA copy; qpx_file.h). Errors: "QPX: {}" (probe),
// "QPX 全分辨率: {}", "JPEG info: {}", "JPEG: 无尺寸", "JPEG 全分辨率: {}", "格式识别: {}", "读尺寸: {}",
// "全分辨率解码: {}"; an allocation that fails anyway is the out_of_memory_reading text. `stop` is asked
// throughout every decode (image_decoders.h) and the conversion to RGBA; when it says true the error is
// stopped_error() (Error::stopped), which is no message to show.
Result<RgbaBuffer> decode_full_rgba(ByteSpan bytes, std::ostream& log, const MemoryBudget& budget = {},
                                    const StopTest& stop = {});

// The text of an allocation that failed while the viewer read a file: "Out of memory: {} bytes for a
// {}x{} image" with the RGBA size of the picture the file's header claims, or "Out of memory" when no
// header gives a size.
Error out_of_memory_reading(ByteSpan bytes);

}  // namespace qpx::app

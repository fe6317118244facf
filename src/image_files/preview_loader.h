// The viewer's first picture of an opened file: at full size within the pixel budget, otherwise reduced
// by the cheapest means the format allows: sampling every d-th row and column (QPX container and
// striped streams, non-interlaced PNG read row by row), computing the sampled pixels of QPX streams that
// describe every pixel in a few bytes (qpx_formula.h), sampling onto the fitted size as the file is read
// (GIF, RLE BMP), IDCT scaling (JPEG), or a whole decode followed by sampling or a Lanczos resize
// (everything else). A QPX file whose payload cannot hold its picture is refused first (qpx_payload.h).
// Pure functions of the bytes: no file access. Each progress and memory line goes to `log`, beginning
// "[image_loader] " and ending in a line feed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::app {

// 3840 × 2160: an image of more pixels is reduced.
inline constexpr uint64_t PIXEL_BUDGET = 3840ull * 2160ull;

struct PreviewSize {
    uint32_t width = 0, height = 0;
    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

// The sampling step: max(2, ⌈√(w × h / PIXEL_BUDGET)⌉), saturated to 32 bits.
uint32_t sampling_step(uint32_t width, uint32_t height);

// The target of a sampled preview: max(256, ⌈w / d⌉) × max(256, ⌈h / d⌉), but never wider or higher
// than the image itself.
PreviewSize sampled_target(uint32_t width, uint32_t height, uint32_t d);

// The fit-to-budget size: s = min(3840 / w, 2160 / h, 1); (max(1, w × s), max(1, h × s)) truncated.
PreviewSize fit_to_budget(uint32_t width, uint32_t height);

// The preview of a QPX, JPEG, PNG, GIF, BMP or WebP file. Errors are single texts: "QPX: {}",
// "StripeDecoder: {}", "StripePreview: {}", "JPEG info: {}", "JPEG: 无法读取尺寸", "JPEG 解码: {}",
// "JPEG scale: {}", "PNG info: {}", "PNG 解码: {}", "PNG: 未能解码任何行", "格式识别: {}", "读尺寸: {}",
// "解码: {}"; an allocation that fails anyway is the out_of_memory_reading text (full_decode.h). Only
// the PNG sampling path returns a partial picture (the rows read before a row error). A QPX stream's
// whole decode (the fallback of a large picture) is sampled from the picture as its reader makes it (no
// BGRA copy of the codec's picture) and refused before it starts when that picture and the sampled
// target exceed the budget together: "QPX: Not enough memory: {}x{} needs {} bytes, {} available" (for a
// stream of the codec: 3 bytes a pixel and the target). `stop` is asked throughout every path and the
// downscales (at most about 50 ms of work apart, besides single allocations and a WebP bitstream piece
// whose rows cost no bits: webp_reader.h); when it says true the error is stopped_error()
// (Error::stopped), which is no message to show.
Result<RgbaBuffer> load_preview_bytes(ByteSpan bytes, std::ostream& log, const MemoryBudget& budget = {},
                                      const StopTest& stop = {});

// The striped QPX reduction: every d-th row and column of the stream, as ⌈w / d⌉ × ⌈h / d⌉ RGBA (w, h
// the probed size). Fails with "StripeDecoder: {}" or "StripePreview: {}", before any stripe is
// inflated with "StripePreview: the stripes hold {} rows, the picture {}" when the directory's entries
// hold more rows together than the picture's height.
Result<RgbaBuffer> decode_striped_preview(ByteSpan bytes, uint32_t width, uint32_t height, uint32_t d,
                                          const MemoryBudget& budget = {}, const StopTest& stop = {});

// "JPEG 解码: {}" with a JPEG decoder's error text.
std::string jpeg_error_text(std::string_view error);

}  // namespace qpx::app

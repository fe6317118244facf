// PNG decoding through libpng: the header alone, the picture row by row (the preview's sampling path)
// or whole (interlaced pictures included). Every row comes out as 8-bit grey, grey and alpha, RGB or
// RGBA: palettes are expanded, a tRNS chunk becomes alpha, 1/2/4-bit grey is widened and 16-bit samples
// are scaled to 8 bits (rounded).
//
// libpng reports errors by longjmp. Every libpng call that can fail runs inside a small function whose
// frame holds no C++ object, so the jump never skips a destructor; the reader object itself (and every
// buffer) lives in the caller's frame above it.
#pragma once

#include <cstdint>
#include <memory>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "qpx/result.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    bool has_trns = false;
};

// Rows wider than this are refused by the row-by-row reader (the PNG decoder's default limit).
inline constexpr uint64_t kPngRowLimit = uint64_t{64} << 20;

class PngReader {
public:
    // Reads the signature and the chunks before the image data of the PNG in `bytes`, which must
    // outlive the reader. Fails with libpng's own text ("Not a PNG file", "IHDR: CRC error", ...) or
    // "unexpected end of data".
    static Result<PngReader> open(ByteSpan bytes);

    PngReader(PngReader&&) noexcept;
    PngReader& operator=(PngReader&&) noexcept;
    ~PngReader();

    const PngHeader& header() const { return header_; }

    // Channels of the decoded picture (8-bit each): grey 1, grey and alpha 2, RGB 3, palette 3, RGBA 4,
    // one more for a tRNS chunk.
    uint8_t picture_channels() const;

    // Starts reading rows one at a time (non-interlaced pictures); returns the channels per row pixel.
    // Fails with "row of {} bytes exceeds the {} MiB limit" or libpng's text.
    Result<uint8_t> begin_rows();
    // The next row, width × channels bytes, into `row`. Fails with libpng's text.
    Status read_row(uint8_t* row);

    // The whole picture (any interlace), checked against `limit` and the budget first. Rows are read
    // one at a time, each counted on `stop`: stopped_error() once it says stop.
    Result<Picture> read_image(uint64_t limit, const MemoryBudget& budget, StopPoll* stop = nullptr);

    struct State;

private:
    PngReader() = default;
    Result<uint8_t> start(bool whole_image, int* passes);

    std::unique_ptr<State> state_;
    PngHeader header_;
    uint8_t channels_ = 0;
};

}  // namespace qpx::app

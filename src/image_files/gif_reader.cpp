// giflib from memory; only the records up to the first image, and its rows as far as the screen shows
// them, are read.
#include "image_files/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image_files/sampling.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

struct Source {
    ByteSpan bytes;
    size_t pos = 0;
};

int read_source(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<Source*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(length, 0)), src->bytes.size() - src->pos);
    std::memcpy(out, src->bytes.data() + src->pos, n);
    src->pos += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

Result<GifHandle> open_gif(Source& src) {
    int code = 0;
    GifHandle gif(DGifOpen(&src, read_source, &code));
    if (!gif) return Error{gif_error_text(code)};
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return Error{"image has no size"};
    return gif;
}

// Interlaced frames store rows in four passes: every 8th row from 0, every 8th from 4, every 4th from
// 2, every 2nd from 1. The frame row of stored row i.
uint32_t interlaced_row(uint32_t i, uint32_t height) {
    constexpr uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
        const uint32_t in_pass = start[p] < height ? (height - start[p] + step[p] - 1) / step[p] : 0;
        if (i < in_pass) return start[p] + i * step[p];
        i -= in_pass;
    }
    return 0;
}

}  // namespace

std::string gif_error_text(int code) {
    switch (code) {
        case D_GIF_ERR_OPEN_FAILED:
            return "failed to open the data";
        case D_GIF_ERR_READ_FAILED:
            return "failed to read the data (file truncated)";
        case D_GIF_ERR_NOT_GIF_FILE:
            return "data is not in GIF format";
        case D_GIF_ERR_NO_SCRN_DSCR:
            return "no screen descriptor";
        case D_GIF_ERR_NO_IMAG_DSCR:
            return "no image descriptor";
        case D_GIF_ERR_NO_COLOR_MAP:
            return "no colour map";
        case D_GIF_ERR_WRONG_RECORD:
            return "wrong record type";
        case D_GIF_ERR_DATA_TOO_BIG:
            return "image data larger than its frame";
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return "out of memory";
        case D_GIF_ERR_CLOSE_FAILED:
            return "failed to close the data";
        case D_GIF_ERR_NOT_READABLE:
            return "data not readable";
        case D_GIF_ERR_IMAGE_DEFECT:
            return "image is defective";
        case D_GIF_ERR_EOF_TOO_SOON:
            return "image data ends too soon";
    }
    return strf("error {}", code);
}

Result<GifSize> read_gif_size(ByteSpan bytes) {
    Source src{bytes};
    auto gif = open_gif(src);
    if (!gif) return gif.err();
    return GifSize{uint32_t((*gif)->SWidth), uint32_t((*gif)->SHeight)};
}

namespace {

// The first image's place, colours and transparent index, and how many of its rows land on the screen:
// frame rows 0 to shown - 1 (none when the frame starts right of the screen or below it).
struct Frame {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    const ColorMapObject* map = nullptr;
    int transparent = -1;
    uint32_t shown = 0;
};

// The offset just past the empty block that ends the data blocks starting at `at`; nothing when they
// run past the end of the bytes.
std::optional<size_t> end_of_blocks(ByteSpan bytes, size_t at) {
    while (at < bytes.size() && bytes[at] != 0) at += size_t(bytes[at]) + 1;
    if (at >= bytes.size()) return std::nullopt;
    return at + 1;
}

// The text of a giflib failure while the frame's rows are read. giflib reports both an early end of
// the frame's data blocks (its empty block) and a code that names no string yet as "image is
// defective"; where its reading stopped tells them apart. A frame larger than its screen that runs out
// of data is more likely a wrong size than lost data.
std::string row_error_text(const GifFileType* gif, const Frame& frame, size_t data_at) {
    const auto& src = *static_cast<const Source*>(gif->UserData);
    bool ended = gif->Error == D_GIF_ERR_EOF_TOO_SOON;
    if (gif->Error == D_GIF_ERR_IMAGE_DEFECT) {
        ended = src.pos == end_of_blocks(src.bytes, data_at);
        if (!ended) return "image is defective: an LZW code not yet defined";
    }
    if (!ended) return gif_error_text(gif->Error);
    if (frame.width > uint32_t(gif->SWidth) || frame.height > uint32_t(gif->SHeight))
        return "image is defective: the frame is larger than its screen";
    return "image is defective: the LZW data ended";
}

// Reads the records up to the first image: `begin(frame)` once its descriptor is read (its failure ends
// the reading), then `line(y, indices)` for each row of the frame that lands on the screen, y its screen
// row. Rows are read one at a time and only until the last row shown has come, so a frame larger than its
// screen costs what its part on the screen costs, and nothing after that is read. The rows a frame must
// read are checked as a screen's size is: width × rows × 4 bytes against `limit`, counting every row of
// an interlaced frame (its passes spread the rows shown over the whole frame). A frame wholly off the
// screen reads no row. Each row read and each extension block count on `stop` (when given):
// stopped_error() once it says stop.
template <class Begin, class Line>
Status read_first_frame(GifFileType* gif, uint64_t limit, StopPoll* stop, Begin begin, Line line) {
    constexpr uint64_t kBlockWork = 256;  // a data block's length byte and its bytes at most
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
        if (type == TERMINATE_RECORD_TYPE) return Error{"no image in the file"};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext) {
                if (stop != nullptr && (*stop)(kBlockWork)) return stopped_error();
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        // The descriptor and the LZW code size byte; the data blocks follow.
        if (DGifGetImageDesc(gif) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
        const size_t data_at = static_cast<const Source*>(gif->UserData)->pos;
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) return Error{"no colour map"};
        if (d.Width <= 0 || d.Height <= 0) return Error{"image has no size"};
        const uint32_t sw = uint32_t(gif->SWidth), sh = uint32_t(gif->SHeight);
        Frame frame{uint32_t(d.Left), uint32_t(d.Top), uint32_t(d.Width), uint32_t(d.Height), map,
                    transparent};
        if (frame.left < sw && frame.top < sh) frame.shown = std::min(frame.height, sh - frame.top);
        const uint32_t rows_read = d.Interlace ? frame.height : frame.shown;
        if (frame.shown > 0 && uint64_t(frame.width) * rows_read * 4 > limit)
            return Error{strf("Frame too large: {}x{}, reading {} rows needs {} bytes, limit {}", frame.width,
                              frame.height, rows_read, uint64_t(frame.width) * rows_read * 4, limit)};
        if (auto st = begin(frame); !st) return st;

        Bytes indices(frame.width);
        uint32_t left_to_show = frame.shown;
        // Every frame row comes once among the stored rows, so the loop ends within the frame's height.
        for (uint32_t i = 0; left_to_show > 0; ++i) {
            if (stop != nullptr && (*stop)(frame.width)) return stopped_error();
            if (DGifGetLine(gif, indices.data(), d.Width) == GIF_ERROR)
                return Error{row_error_text(gif, frame, data_at)};
            const uint32_t y = d.Interlace ? interlaced_row(i, frame.height) : i;
            if (y >= frame.shown) continue;
            line(frame.top + y, indices.data());
            --left_to_show;
        }
        return {};
    }
}

// Index `v` of the frame as an RGBA pixel; the transparent index leaves the pixel as it is.
void paint(const Frame& f, uint8_t v, uint8_t* p) {
    if (v == f.transparent) return;
    if (v < f.map->ColorCount) {
        const GifColorType& c = f.map->Colors[v];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
    } else {
        p[0] = p[1] = p[2] = 0;
    }
    p[3] = 255;
}

}  // namespace

Result<Picture> decode_gif(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget, StopPoll* stop) {
    Source src{bytes};
    auto opened = open_gif(src);
    if (!opened) return opened.err();
    GifFileType* gif = opened->get();
    const uint32_t sw = uint32_t(gif->SWidth), sh = uint32_t(gif->SHeight);
    if (auto st = check_picture_size(sw, sh, 4, limit, budget); !st) return st.err();

    Bytes canvas;
    Frame frame;
    auto begin = [&](const Frame& f) -> Status {
        frame = f;
        auto pixels = allocate_pixels(uint64_t(sw) * sh * 4, sw, sh, stop);
        if (!pixels) return pixels.err();
        canvas = std::move(*pixels);
        return {};
    };
    auto line = [&](uint32_t y, const uint8_t* indices) {
        uint8_t* row = canvas.data() + size_t(y) * sw * 4;
        const uint32_t cols = std::min(frame.width, sw - frame.left);
        for (uint32_t x = 0; x < cols; ++x) paint(frame, indices[x], row + (size_t(frame.left) + x) * 4);
    };
    if (auto st = read_first_frame(gif, limit, stop, begin, line); !st) return st.err();
    return Picture{std::move(canvas), sw, sh, 4};
}

Result<Picture> decode_gif_sampled(ByteSpan bytes, uint32_t width, uint32_t height,
                                   const MemoryBudget& budget, StopPoll* stop) {
    Source src{bytes};
    auto opened = open_gif(src);
    if (!opened) return opened.err();
    GifFileType* gif = opened->get();
    const uint32_t sw = uint32_t(gif->SWidth), sh = uint32_t(gif->SHeight);
    width = std::clamp<uint32_t>(width, 1, sw), height = std::clamp<uint32_t>(height, 1, sh);
    if (auto st = check_picture_size(width, height, 4, kImageAllocLimit, budget); !st) return st.err();
    const SampledSide across{sw, width}, down{sh, height};

    Bytes target;
    Frame frame;
    auto begin = [&](const Frame& f) -> Status {
        frame = f;
        auto pixels = allocate_pixels(uint64_t(width) * height * 4, width, height, stop);
        if (!pixels) return pixels.err();
        target = std::move(*pixels);
        return {};
    };
    auto line = [&](uint32_t y, const uint8_t* indices) {
        const std::optional<uint64_t> row = down.target_of(y);
        if (!row) return;
        uint8_t* out = target.data() + *row * width * 4;
        const uint64_t left = frame.left, right = left + frame.width;
        for (uint64_t i = across.first_at_or_after(left); i < width; ++i) {
            const uint64_t x = across.source_of(i);
            if (x >= right) break;
            paint(frame, indices[x - left], out + i * 4);
        }
    };
    if (auto st = read_first_frame(gif, kImageAllocLimit, stop, begin, line); !st) return st.err();
    return Picture{std::move(target), width, height, 4};
}

}  // namespace qpx::app

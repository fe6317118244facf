// giflib from memory; only the records up to the first image are read.
#include "image_files/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

Result<Picture> decode_gif(ByteSpan bytes, uint64_t limit, const MemoryBudget& budget) {
    Source src{bytes};
    auto opened = open_gif(src);
    if (!opened) return opened.err();
    GifFileType* gif = opened->get();
    const uint32_t sw = uint32_t(gif->SWidth), sh = uint32_t(gif->SHeight);
    if (auto st = check_picture_size(sw, sh, 4, limit, budget); !st) return st.err();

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
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) return Error{"no colour map"};
        if (d.Width <= 0 || d.Height <= 0) return Error{"image has no size"};
        auto canvas = allocate_pixels(uint64_t(sw) * sh * 4, sw, sh);
        if (!canvas) return canvas.err();
        Bytes line(size_t(d.Width));
        const uint32_t fw = uint32_t(d.Width), fh = uint32_t(d.Height);
        for (uint32_t i = 0; i < fh; ++i) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return Error{gif_error_text(gif->Error)};
            const uint64_t y = uint64_t(d.Top) + (d.Interlace ? interlaced_row(i, fh) : i);
            if (y >= sh) continue;
            uint8_t* row = canvas->data() + size_t(y) * sw * 4;
            for (uint32_t x = 0; x < fw; ++x) {
                const uint64_t cx = uint64_t(d.Left) + x;
                if (cx >= sw || line[x] == transparent) continue;
                uint8_t* p = row + cx * 4;
                if (line[x] < map->ColorCount) {
                    const GifColorType& c = map->Colors[line[x]];
                    p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
                } else {
                    p[0] = p[1] = p[2] = 0;
                }
                p[3] = 255;
            }
        }
        return Picture{std::move(*canvas), sw, sh, 4};
    }
}

}  // namespace qpx::app

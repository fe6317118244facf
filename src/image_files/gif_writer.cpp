// giflib's sequential writer into memory, with an exact colour table when the picture allows one.
#include "image_files/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

constexpr uint32_t kMaxSide = 65535;         // GIF sides are 16-bit
constexpr uint8_t kOpaqueFrom = 128;         // pixels of lower alpha are transparent
constexpr uint32_t kTransparent = 1u << 24;  // the key of every transparent pixel
constexpr size_t kMaxColours = 256;

uint32_t key_of(const uint8_t* p) {
    return p[3] < kOpaqueFrom ? kTransparent : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// One index per pixel and the colours they name.
struct Indexed {
    Bytes indices;
    std::vector<GifColorType> colours;
    int transparent = -1;  // the index of transparent pixels, if any
};

// The picture's own colours when it has at most 256; nothing otherwise.
std::optional<Indexed> exact_colours(ByteSpan rgba) {
    Indexed out;
    out.indices.resize(rgba.size() / 4);
    std::unordered_map<uint32_t, uint8_t> index_of;
    uint32_t last_key = ~0u;
    uint8_t last_index = 0;
    for (size_t i = 0; i < out.indices.size(); ++i) {
        const uint32_t key = key_of(&rgba[4 * i]);
        if (key != last_key) {
            auto [it, added] = index_of.try_emplace(key, uint8_t(index_of.size()));
            if (added) {
                if (index_of.size() > kMaxColours) return std::nullopt;
                if (key == kTransparent) out.transparent = it->second;
                out.colours.push_back({uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
            }
            last_key = key, last_index = it->second;
        }
        out.indices[i] = last_index;
    }
    return out;
}

// The picture reduced to 256 colours (255 and a transparent index when some pixels are transparent)
// by giflib's median cut.
Result<Indexed> quantized_colours(ByteSpan rgba, uint32_t width, uint32_t height) {
    const size_t n = rgba.size() / 4;
    Bytes r(n), g(n), b(n);
    bool any_transparent = false;
    for (size_t i = 0; i < n; ++i) {
        r[i] = rgba[4 * i], g[i] = rgba[4 * i + 1], b[i] = rgba[4 * i + 2];
        any_transparent = any_transparent || rgba[4 * i + 3] < kOpaqueFrom;
    }
    Indexed out;
    out.indices.resize(n);
    out.colours.resize(kMaxColours);
    int size = any_transparent ? int(kMaxColours) - 1 : int(kMaxColours);
    if (GifQuantizeBuffer(width, height, &size, r.data(), g.data(), b.data(), out.indices.data(),
                          out.colours.data()) == GIF_ERROR)
        return Error{"GIF: out of memory"};
    out.colours.resize(size_t(size));
    if (any_transparent) {
        out.transparent = size;
        out.colours.push_back({0, 0, 0});
        for (size_t i = 0; i < n; ++i)
            if (rgba[4 * i + 3] < kOpaqueFrom) out.indices[i] = uint8_t(size);
    }
    return out;
}

int write_to(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;  // giflib reports a failed write
    }
    return length;
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
    }
};
struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

Error gif_error(int code) {
    const char* text = GifErrorString(code);
    return Error{strf("GIF: {}", text ? text : strf("error {}", code))};
}

// giflib masks the rows it is given in place, hence a picture it may write to.
Result<Bytes> write_gif(Indexed& p, uint32_t width, uint32_t height) {
    // A colour table holds a power of two of at least 2 entries.
    const int bits = std::max(1, int(std::bit_width(p.colours.size() - 1)));
    std::vector<GifColorType> table(size_t(1) << bits, GifColorType{0, 0, 0});
    std::copy(p.colours.begin(), p.colours.end(), table.begin());
    std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(int(table.size()), table.data()));
    if (!map) return Error{"GIF: out of memory"};

    Bytes out;
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, write_to, &code));
    if (!gif) return gif_error(code);
    GifFileType* g = gif.get();
    EGifSetGifVersion(g, p.transparent >= 0);  // transparency needs GIF89a
    if (EGifPutScreenDesc(g, int(width), int(height), bits, 0, map.get()) == GIF_ERROR)
        return gif_error(g->Error);
    if (p.transparent >= 0) {
        // Graphics control: transparency on, no delay, the transparent index.
        const GifByteType control[4] = {0x01, 0, 0, GifByteType(p.transparent)};
        if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR) return gif_error(g->Error);
    }
    if (EGifPutImageDesc(g, 0, 0, int(width), int(height), false, nullptr) == GIF_ERROR)
        return gif_error(g->Error);
    for (uint32_t y = 0; y < height; ++y) {
        if (EGifPutLine(g, p.indices.data() + size_t(y) * width, int(width)) == GIF_ERROR)
            return gif_error(g->Error);
    }
    if (EGifCloseFile(gif.release(), &code) == GIF_ERROR) return gif_error(code);
    return out;
}

}  // namespace

Result<Bytes> encode_gif(ByteSpan rgba, uint32_t width, uint32_t height) try {
    if (width == 0 || height == 0) return Error{"GIF: empty picture"};
    if (rgba.size() != uint64_t{width} * height * 4)
        return Error{strf("GIF: {} bytes for {}x{}", rgba.size(), width, height)};
    if (width > kMaxSide || height > kMaxSide)
        return Error{strf("GIF: {}x{} is larger than a GIF can be (65535 a side)", width, height)};
    if (std::optional<Indexed> exact = exact_colours(rgba)) return write_gif(*exact, width, height);
    auto quantized = quantized_colours(rgba, width, height);
    if (!quantized) return quantized.err();
    return write_gif(*quantized, width, height);
} catch (const std::bad_alloc&) {
    return Error{"GIF: out of memory"};
}

}  // namespace qpx::app

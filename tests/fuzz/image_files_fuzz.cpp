// Fuzz target: what the converter and the viewer run on a user's file. The converter's decode by
// content (PNG, JPEG, GIF, BMP, WebP to RGB8), the viewer's QPX header probe, whole-file decoder,
// preview loader and full-resolution decode must each return a picture or an error text for any
// bytes, never crash, and never return a picture whose buffer disagrees with its size.
//
// Every call gets a memory budget of 4 MiB (a megapixel in RGBA), as the viewer passes MemAvailable:
// a header that claims a larger picture is refused before decoding, so the time goes to parsing
// rather than to filling legitimately large buffers. The input's last byte chooses the preview
// loader's budget: an odd byte gives it 64 MiB, room for a sampled preview of any picture (3840 × 2160
// in RGBA at most, beside what its reader holds), so that the paths that sample pictures over the
// pixel budget (striped streams, GIF and RLE BMP read onto the fitted size, streams that describe every
// pixel) are reached too, and its other bits the question at which the converter's second decode of
// the file is told to stop. The bytes before it are the file.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/preview_loader.h"
#include "image_files/qpx_file.h"

namespace {

using namespace qpx::app;

constexpr MemoryBudget kFuzzBudget{uint64_t{4} << 20};
constexpr MemoryBudget kSampledPreviewBudget{uint64_t{64} << 20};

void require(bool condition) {
    if (!condition) std::abort();
}

void check_picture(const qpx::Bytes& pixels, uint32_t width, uint32_t height, uint64_t channels) {
    require(width > 0 && height > 0);
    require(pixels.size() == uint64_t(width) * height * channels);
}

// The converter: decode by content, then RGB8. A decoded picture's size agrees with the size the
// format's header alone gives. Read again with a stop test that says stop from question `stop_at` on,
// the decode either ends stopped or gives what it gave without one.
void converter_decode(qpx::ByteSpan bytes, uint8_t stop_at) {
    auto rgb = decode_rgb8(bytes, kFuzzBudget);
    int asked = 0;
    auto stopped = decode_rgb8(bytes, kFuzzBudget, [&] { return ++asked > stop_at % 4; });
    if (!stopped.ok() && stopped.stopped()) {
        require(asked > 0);
    } else {
        require(stopped.ok() == rgb.ok());
        require(stopped.ok() ? stopped->pixels == rgb->pixels : stopped.error() == rgb.error());
    }
    if (!rgb) {
        require(!rgb.error().empty());
        return;
    }
    check_picture(rgb->pixels, rgb->width, rgb->height, 3);
    auto info = read_image_info(bytes, *guess_format(bytes));
    require(info.ok() && info->width == rgb->width && info->height == rgb->height);
}

// The viewer's QPX reading: the probe, then the whole-file decoder (which also reads sizes the probe
// refuses, the 16- and 17-byte legacy files).
void qpx_reading(qpx::ByteSpan bytes) {
    auto size = probe_qpx_header(bytes);
    if (!size) require(!size.error().text().empty());
    auto bgra = decode_file_bgra(bytes, {.budget = kFuzzBudget});
    if (!bgra) {
        require(!bgra.error().text().empty());
        return;
    }
    check_picture(bgra->pixels, bgra->width, bgra->height, 4);
}

template <class Run>
void viewer_load(Run run) {
    std::ostream no_log(nullptr);  // the loaders' progress lines go nowhere
    auto rgba = run(no_log);
    if (!rgba) {
        require(!rgba.error().empty());
        return;
    }
    check_picture(rgba->pixels, rgba->width, rgba->height, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qpx::ByteSpan bytes(data, size - 1);
    const MemoryBudget preview_budget = (data[size - 1] & 1) != 0 ? kSampledPreviewBudget : kFuzzBudget;
    converter_decode(bytes, data[size - 1] >> 1);
    qpx_reading(bytes);
    viewer_load([&](std::ostream& log) { return load_preview_bytes(bytes, log, preview_budget); });
    viewer_load([&](std::ostream& log) { return decode_full_rgba(bytes, log, kFuzzBudget); });
    return 0;
}

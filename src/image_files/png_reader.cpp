// libpng behind setjmp-safe steps.
#include "image_files/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include "qpx/strf.h"

namespace qpx::app {

// Decodes a PNG held in memory by driving libpng through small guarded steps that turn its error
// jumps into return values. Opening reads the header; a caller then either begins rows and pulls
// them one by one, or asks for the whole picture, and both ways set up the same conversions to
// 8-bit samples. The state shared with the callbacks holds the libpng structs, the read position
// and the last error text. Its address is registered with libpng, so it must stay put while the
// reader moves.
struct PngReader::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    char message[256] = {};

    ~State() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

namespace {

using State = PngReader::State;

// ---- Callbacks and guarded steps: plain C frames only (no object with a destructor) ----------------

void on_error(png_structp png, png_const_charp message) {
    // Keeps the text in the state, cut to 255 characters, because the jump abandons this frame;
    // failure() picks it up afterwards.
    auto* s = static_cast<State*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t length) {
    auto* s = static_cast<State*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction cannot wrap. With size 100 and pos 96, a request
    // for 8 bytes finds 4 and jumps out through on_error.
    if (s->size - s->pos < length) png_error(png, "unexpected end of data");
    std::memcpy(out, s->data + s->pos, length);
    s->pos += length;
}

// Each guarded step sets its own jump target, since a target is valid only while the function that
// called setjmp is still running. A libpng error returns here a second time with a nonzero value,
// giving false.
bool guarded_read_info(State* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_info(s->png, s->info);
    return true;
}

// Requests the conversions that make every row 8-bit. They must be set before
// png_read_update_info, which applies them to the info struct that start() then asks for the
// channel count.
bool guarded_start(State* s, int whole_image, int* passes) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    const png_byte type = png_get_color_type(s->png, s->info);
    const png_byte depth = png_get_bit_depth(s->png, s->info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    // Runs for palettes too, where the tRNS entries give RGBA instead of RGB.
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
    if (depth == 16) png_set_scale_16(s->png);
    *passes = whole_image ? png_set_interlace_handling(s->png) : 1;
    png_read_update_info(s->png, s->info);
    return true;
}

// One row of the current pass (of an interlaced picture: the row with this pass's pixels filled in).
bool guarded_read_row(State* s, uint8_t* row) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_row(s->png, row, nullptr);
    return true;
}

Error failure(const State& s) {
    return Error{s.message[0] ? s.message : "unknown error"};
}

}  // namespace

// Defaulted here, where State is complete, because destroying the unique_ptr needs its destructor.
PngReader::PngReader(PngReader&&) noexcept = default;
PngReader& PngReader::operator=(PngReader&&) noexcept = default;
PngReader::~PngReader() = default;

Result<PngReader> PngReader::open(ByteSpan bytes) {
    PngReader r;
    // On the heap so that the pointers given to libpng below survive a move of the reader. An
    // early return destroys r, and ~State frees whatever was created.
    r.state_ = std::make_unique<State>();
    State* s = r.state_.get();
    s->data = bytes.data();
    s->size = bytes.size();
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
    if (!s->png) return Error{"out of memory"};
    s->info = png_create_info_struct(s->png);
    if (!s->info) return Error{"out of memory"};
    png_set_read_fn(s->png, s, on_read);
    // Sides up to the format's own maximum: the allocation limits are checked by the callers.
    png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);
    // Caps the memory libpng may allocate for a single chunk at 64 MiB.
    png_set_chunk_malloc_max(s->png, kPngRowLimit);
    if (!guarded_read_info(s)) return failure(*s);

    r.header_.width = png_get_image_width(s->png, s->info);
    r.header_.height = png_get_image_height(s->png, s->info);
    r.header_.bit_depth = png_get_bit_depth(s->png, s->info);
    r.header_.color_type = png_get_color_type(s->png, s->info);
    r.header_.interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
    r.header_.has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    return r;
}

// Predicts from the header what guarded_start will produce, so that sizes can be checked before
// libpng is set up for rows. A palette picture with tRNS gives 3 + 1 = 4.
uint8_t PngReader::picture_channels() const {
    uint8_t c = 3;
    switch (header_.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            c = 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            c = 2;
            break;
        case PNG_COLOR_TYPE_RGB:
            c = 3;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            c = 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            c = 4;
            break;
    }
    return header_.has_trns ? c + 1 : c;
}

Result<uint8_t> PngReader::start(bool whole_image, int* passes) {
    // libpng allocates rows of the stored width itself (16-bit samples before scaling): bound them first.
    const uint64_t row = uint64_t(header_.width) * picture_channels() * (header_.bit_depth == 16 ? 2 : 1);
    // A 16-bit RGBA row takes 8 bytes a pixel, so a width of 8388608 just reaches 64 MiB and
    // passes. Whole pictures skip this test, as read_image has already checked their full size.
    if (!whole_image && row > kPngRowLimit)
        return Error{strf("row of {} bytes exceeds the {} MiB limit", row, kPngRowLimit >> 20)};
    if (!guarded_start(state_.get(), whole_image ? 1 : 0, passes)) return failure(*state_);
    channels_ = png_get_channels(state_->png, state_->info);
    return channels_;
}

Result<uint8_t> PngReader::begin_rows() {
    int passes = 1;
    return start(false, &passes);
}

Status PngReader::read_row(uint8_t* row) {
    if (!guarded_read_row(state_.get(), row)) return failure(*state_);
    return {};
}

Result<Picture> PngReader::read_image(uint64_t limit, const MemoryBudget& budget, StopPoll* stop) {
    const uint32_t w = header_.width, h = header_.height;
    // Checked before start(), so an oversized picture is refused before its pixel buffer is
    // allocated.
    if (auto st = check_picture_size(w, h, picture_channels(), limit, budget); !st) return st.err();
    int passes = 1;
    auto channels = start(true, &passes);
    if (!channels) return channels.err();
    const uint64_t stride = uint64_t(w) * *channels;
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    auto pixels = allocate_pixels(stride * h, w, h, stop);
    if (!pixels) return pixels.err();
    // An interlaced picture takes several passes, each visiting all h rows. Every pass must get
    // the same row buffers, because libpng fills in only that pass's pixels and leaves the earlier
    // ones in place.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) {
            if (!guarded_read_row(state_.get(), pixels->data() + size_t(y) * stride)) return failure(*state_);
            if (poll(stride)) return stopped_error();
        }
    return Picture{std::move(*pixels), w, h, *channels};
}

}  // namespace qpx::app

// libjpeg behind setjmp-safe steps.
#include "image_files/jpeg_reader.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "qpx/strf.h"

namespace qpx::app {

struct JpegReader::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    StopPoll* stop = nullptr;  // counted on by the progress hook while decoding
    bool stopped = false;
    // The components of a sequential picture split over scans (one scan each), else 0.
    uint32_t split_components = 0;

    ~State() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

namespace {

using State = JpegReader::State;

// libjpeg-turbo allocates the coefficients of a progressive picture (2 bytes a sample) besides the
// output: twice the picture limit and some room bound them. Beyond that, or beyond the budget left
// after the output, the library would need a backing store, which it does not have: an error.
constexpr uint64_t kLibraryMemory = 2 * kImageAllocLimit + (uint64_t{64} << 20);

// ---- Callbacks and guarded steps: plain C frames only (no object with a destructor) ----------------

State* state_of(j_common_ptr cinfo) {
    return static_cast<State*>(cinfo->client_data);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    State* s = state_of(cinfo);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        std::snprintf(s->message, sizeof s->message, "%s",
                      "the picture needs more decoder memory than allowed");
    else
        (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

// Warnings are ignored, except the end of the data before the end of the picture.
void on_message(j_common_ptr cinfo, int level) {
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

void on_output(j_common_ptr) {}

// The progress hook, called before each piece of input the library reads (the markers up to the next
// scan, or a row of blocks of the scan being read) and each row it hands out. It refuses the stream once
// the library has begun more scans than allowed, before a row of the scan over the bound is read, so
// the bound holds whatever the bytes around the scans say; then it counts about eight rows of samples
// on the poll and jumps back like an error once it says stop.
void on_progress(j_common_ptr cinfo) {
    State* s = state_of(cinfo);
    const auto scans = unsigned(std::max(s->cinfo.input_scan_number, 0));
    if (scans > kMaxJpegScans) {
        std::snprintf(s->message, sizeof s->message, "%u scans, more than %u", scans,
                      unsigned(kMaxJpegScans));
        std::longjmp(s->jump, 1);
    }
    if (s->split_components != 0 && scans > s->split_components) {
        std::snprintf(s->message, sizeof s->message, "%u scans, more than its %u components", scans,
                      unsigned(s->split_components));
        std::longjmp(s->jump, 1);
    }
    const uint64_t rows = uint64_t(s->cinfo.image_width) * uint64_t(s->cinfo.num_components) * 8;
    if (s->stop != nullptr && (*s->stop)(rows)) {
        s->stopped = true;
        std::longjmp(s->jump, 1);
    }
}

bool guarded_open(State* s, const uint8_t* data, size_t size, int* header) {
    if (setjmp(s->jump)) return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->cinfo.mem->max_memory_to_use = long(kLibraryMemory);
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    *header = jpeg_read_header(&s->cinfo, FALSE);
    return true;
}

// Sets the IDCT scale to eighths/8 (0 keeps the one set) and computes the output size.
bool guarded_scale(State* s, unsigned eighths) {
    if (setjmp(s->jump)) return false;
    if (eighths != 0) {
        s->cinfo.scale_num = eighths;
        s->cinfo.scale_denom = 8;
    }
    jpeg_calc_output_dimensions(&s->cinfo);
    return true;
}

// Reads every scanline: RGB rows go straight into `out`; CMYK rows go through `cmyk` (w × 4 bytes) and
// are converted, inverted when `adobe` (Adobe's APP14 writers store 255 − ink).
bool guarded_read(State* s, uint8_t* out, uint8_t* cmyk, int adobe) {
    if (setjmp(s->jump)) return false;
    jpeg_start_decompress(&s->cinfo);
    const size_t w = s->cinfo.output_width;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        uint8_t* row = out + size_t(s->cinfo.output_scanline) * w * 3;
        JSAMPROW target = cmyk ? cmyk : row;
        if (jpeg_read_scanlines(&s->cinfo, &target, 1) != 1) {
            std::snprintf(s->message, sizeof s->message, "%s", "decoder suspended");
            return false;
        }
        if (!cmyk) continue;
        for (size_t x = 0; x < w; ++x) {
            unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
            if (!adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            row[3 * x] = uint8_t((c * k + 127) / 255);
            row[3 * x + 1] = uint8_t((m * k + 127) / 255);
            row[3 * x + 2] = uint8_t((y * k + 127) / 255);
        }
    }
    return true;
}

Error failure(const State& s) {
    return Error{s.message[0] ? s.message : "unknown error"};
}

// The components of a sequential picture split over scans, one scan each, else 0 (a sequential picture
// read in one scan never reads a second one; a progressive one has no such rule). `cinfo` holds the
// frame header and the first scan's header.
uint32_t split_components(const jpeg_decompress_struct& cinfo) {
    const auto components = uint32_t(cinfo.num_components);
    const bool split = !cinfo.progressive_mode && uint32_t(cinfo.comps_in_scan) < components;
    return split ? components : 0;
}

// The scans counted in the bytes against those the picture can need: the refusal before any is read.
Status check_scan_count(ByteSpan bytes, uint32_t split) {
    const uint32_t scans = count_jpeg_scans(bytes);
    if (scans > kMaxJpegScans) return Error{strf("{} scans, more than {}", scans, kMaxJpegScans)};
    if (split != 0 && scans > split)
        return Error{strf("{} scans, more than its {} components", scans, split)};
    return {};
}

}  // namespace

JpegReader::JpegReader(JpegReader&&) noexcept = default;
JpegReader& JpegReader::operator=(JpegReader&&) noexcept = default;
JpegReader::~JpegReader() = default;

Result<JpegReader> JpegReader::open(ByteSpan bytes) {
    JpegReader r;
    r.bytes_ = bytes;
    r.state_ = std::make_unique<State>();
    State* s = r.state_.get();
    s->cinfo.client_data = s;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = on_error;
    s->err.emit_message = on_message;
    s->err.output_message = on_output;
    int header = 0;
    if (!guarded_open(s, bytes.data(), bytes.size(), &header)) return failure(*s);
    r.has_frame_ = header == JPEG_HEADER_OK;
    if (r.has_frame_) {
        r.width_ = s->cinfo.image_width;
        r.height_ = s->cinfo.image_height;
        r.components_ = uint8_t(s->cinfo.num_components);
        const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
        s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    }
    return r;
}

Result<JpegReader::Size> JpegReader::set_scale(uint32_t eighths) {
    if (!guarded_scale(state_.get(), eighths)) return failure(*state_);
    return Size{state_->cinfo.output_width, state_->cinfo.output_height};
}

Result<Picture> JpegReader::decode(uint64_t limit, const MemoryBudget& budget, StopPoll* stop) {
    State* s = state_.get();
    if (!has_frame_) return Error{"JPEG datastream contains no image"};
    s->split_components = split_components(s->cinfo);
    if (count_first_) {
        if (auto st = check_scan_count(bytes_, s->split_components); !st) return st.err();
    }
    if (!guarded_scale(s, 0)) return failure(*s);
    const uint32_t w = s->cinfo.output_width, h = s->cinfo.output_height;
    const bool cmyk = s->cinfo.out_color_space == JCS_CMYK;
    const uint64_t row_extra = cmyk ? uint64_t(w) * 4 : 0;
    if (auto st = check_picture_size(w, h, 3, limit, budget, row_extra); !st) return st.err();
    auto pixels = allocate_pixels(uint64_t(w) * h * 3, w, h, stop);
    if (!pixels) return pixels.err();
    // 0 would mean no limit to the library, so at least one byte.
    const uint64_t out_bytes = pixels->size() + row_extra;
    const uint64_t room = budget.available_bytes > out_bytes ? budget.available_bytes - out_bytes : 1;
    s->cinfo.mem->max_memory_to_use = long(std::min(kLibraryMemory, room));
    Bytes cmyk_row;
    if (cmyk) cmyk_row.resize(row_extra);
    s->stop = stop;
    s->progress.progress_monitor = on_progress;
    s->cinfo.progress = &s->progress;
    if (!guarded_read(s, pixels->data(), cmyk ? cmyk_row.data() : nullptr, s->cinfo.saw_Adobe_marker ? 1 : 0))
        return s->stopped ? stopped_error() : failure(*s);
    // The library's buffers of the picture (a multi-scan picture's coefficients) go now, not with the
    // reader: what the caller makes of the picture is not held beside them.
    jpeg_abort_decompress(&s->cinfo);
    return Picture{std::move(*pixels), w, h, 3};
}

uint64_t JpegReader::library_bytes() const {
    if (!has_frame_) return 0;
    const jpeg_decompress_struct& c = state_->cinfo;
    // Row buffers: a few block rows of each component, as the decoder's main, upsampling and colour
    // stages keep them, at the full width; and its tables.
    uint64_t bytes =
        4 * uint64_t(c.image_width) * uint64_t(c.num_components) * uint64_t(c.max_v_samp_factor) * DCTSIZE +
        (uint64_t{256} << 10);
    if (count_jpeg_scans(bytes_) > 1) {
        for (int i = 0; i < c.num_components; ++i) {
            const jpeg_component_info& comp = c.comp_info[i];
            const auto padded = [](uint64_t blocks, int factor) {
                return (blocks + uint64_t(factor) - 1) / uint64_t(factor) * uint64_t(factor);
            };
            bytes += padded(comp.width_in_blocks, comp.h_samp_factor) *
                     padded(comp.height_in_blocks, comp.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    return bytes;
}

uint32_t count_jpeg_scans(ByteSpan bytes) {
    constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDnl = 0xDC, kApp0 = 0xE0, kApp15 = 0xEF,
                      kCom = 0xFE;
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (n < 2 || b[0] != 0xFF || b[1] != kSoi) return 0;
    uint32_t scans = 0;
    size_t pos = 2;
    for (;;) {
        // The next marker: 0xFF, any fill bytes 0xFF, then its code. Other bytes are entropy-coded data
        // (or stray bytes, which the decoder skips too).
        const void* ff = std::memchr(b + pos, 0xFF, n - pos);
        if (ff == nullptr) return scans;
        pos = size_t(static_cast<const uint8_t*>(ff) - b) + 1;
        while (pos < n && b[pos] == 0xFF) ++pos;
        if (pos >= n) return scans;
        const uint8_t code = b[pos++];
        // A stuffed 0xFF, a restart marker, TEM (0x01) or a reserved code below 0xC0: no segment, the
        // data goes on. The decoder refuses a reserved code between segments, and skips it like a
        // restart marker where it meets one in a scan's data at a restart.
        if (code < 0xC0 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == kEoi || code == kSoi) return scans;
        if (n - pos < 2) return scans;
        const size_t length = size_t(b[pos]) << 8 | b[pos + 1];
        if (length < 2) {
            // The decoder skips the segments it does not read (APPn, COM, DNL) by their length less
            // two, so a length field of 0 or 1 skips the field alone; it refuses any other such segment.
            const bool skipped = (code >= kApp0 && code <= kApp15) || code == kCom || code == kDnl;
            if (!skipped) return scans;
            pos += 2;
            continue;
        }
        if (length > n - pos) return scans;
        if (code == kSos) ++scans;
        pos += length;  // after an SOS, its entropy-coded data follows
    }
}

uint32_t jpeg_scale_eighths(uint32_t width, uint32_t height, uint32_t rw, uint32_t rh) {
    for (uint32_t k : {1u, 2u, 4u}) {
        const uint64_t ow = (uint64_t(width) * k + 7) / 8, oh = (uint64_t(height) * k + 7) / 8;
        if (ow >= rw || oh >= rh) return k;
    }
    return 8;
}

}  // namespace qpx::app

// The preview loader: format detection, the budget test and one reduction per format.
#include "image_files/preview_loader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "image_files/lanczos.h"
#include "image_files/png_reader.h"
#include "image_files/qpx_file.h"
#include "image_files/qpx_formula.h"
#include "image_files/qpx_layout.h"
#include "image_files/qpx_payload.h"
#include "image_files/zlib_reader.h"
#include "qpx/rle_rans.h"
#include "qpx/strf.h"
#include "qpx/stripe.h"

namespace qpx::app {
namespace {

using namespace qpx_layout;

constexpr double kWarnMb = 512.0;

double mb(uint64_t bytes) {
    return double(bytes) / double(1 << 20);
}
bool within_budget(uint32_t w, uint32_t h) {
    return uint64_t(w) * h <= PIXEL_BUDGET;
}

PictureView view_of(const Picture& p) {
    return {p.samples.data(), p.width, p.height, p.channels};
}

// A conversion to RGBA whose allocation may fail; its rows count on the poll.
Result<RgbaBuffer> to_rgba(Picture picture, StopPoll& stop) {
    const uint32_t w = picture.width, h = picture.height;
    try {
        RgbaBuffer rgba = image_to_rgba(std::move(picture), &stop);
        if (stop.stopped()) return stopped_error();
        return rgba;
    } catch (const std::bad_alloc&) {
        return out_of_memory(uint64_t(w) * h * 4, w, h);
    }
}

Result<RgbaBuffer> rgb_samples_to_rgba(const Picture& picture, StopPoll& stop) {
    try {
        RgbaBuffer rgba = rgb_to_rgba(picture.samples, picture.width, picture.height, &stop);
        if (stop.stopped()) return stopped_error();
        return rgba;
    } catch (const std::bad_alloc&) {
        return out_of_memory(uint64_t(picture.width) * picture.height * 4, picture.width, picture.height);
    }
}

// The fit-to-budget Lanczos resize, then RGBA; each output row counts on the poll.
Result<RgbaBuffer> resize_to_budget(const PictureView& picture, StopPoll& stop) {
    const PreviewSize fit = fit_to_budget(picture.width, picture.height);
    try {
        Picture resized = resize_lanczos3(picture, fit.width, fit.height, &stop);
        return to_rgba(std::move(resized), stop);
    } catch (const std::bad_alloc&) {
        return out_of_memory(uint64_t(fit.width) * fit.height * 4, fit.width, fit.height);
    }
}

// What the preview makes of a decoded w × h picture of `channels` while the picture is held: its RGBA
// form (nothing for an RGBA picture, which is taken over) or, over the pixel budget, the Lanczos resize
// to the fitted size and then that one's RGBA form.
uint64_t made_from_picture(uint32_t w, uint32_t h, uint8_t channels) {
    const auto rgba_of = [&](uint64_t pixels) { return channels == 4 ? 0 : 4 * pixels; };
    if (within_budget(w, h)) return rgba_of(uint64_t(w) * h);
    const PreviewSize fit = fit_to_budget(w, h);
    const uint64_t fitted = uint64_t(fit.width) * fit.height;
    return std::max(resize_lanczos3_bytes(w, h, fit.width, fit.height, channels),
                    fitted * channels + rgba_of(fitted));
}

// Checks what a decode of another format holds at its peak before it starts: the picture its decoder
// hands over (`picture` bytes) and beside it the decoder's own buffers (`working`), which go when the
// decoder returns, or then what the preview makes of the picture (`made`), whichever is more.
Status decode_room(uint32_t w, uint32_t h, uint64_t picture, uint64_t working, uint64_t made,
                   const MemoryBudget& budget) {
    return check_bytes(saturated_add(picture, std::max(working, made)), w, h,
                       std::numeric_limits<uint64_t>::max(), budget);
}

// A zeroed target of a sampled preview, checked against the budget (and zeroed a step at a time).
Result<RgbaBuffer> make_target(PreviewSize t, const MemoryBudget& budget, StopPoll& stop,
                               uint64_t also_held = 0) {
    if (auto st = check_picture_size(t.width, t.height, 4, kImageAllocLimit, budget, also_held); !st)
        return st.err();
    auto pixels = allocate_pixels(uint64_t(t.width) * t.height * 4, t.width, t.height, &stop);
    if (!pixels) return pixels.err();
    return RgbaBuffer{std::move(*pixels), t.width, t.height};
}

// Columns 0, d, 2d, ... of an RGB row as R, G, B, 255 into target row k, at most `count` pixels.
void sample_rgb_row(const uint8_t* row, uint32_t count, uint32_t d, RgbaBuffer& target, uint32_t k) {
    uint8_t* o = target.pixels.data() + size_t(k) * target.width * 4;
    for (uint32_t j = 0; j < count; ++j, o += 4) {
        const uint8_t* p = row + size_t(j) * d * 3;
        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
    }
}

// ---- QPX --------------------------------------------------------------------------------------------

// Every d-th row and column of a whole decode into the target, as R, G, B, 255 (grey widened, B, G, R
// turned); target pixels the picture does not reach stay 0. Each row counts on the poll.
Status sample_picture(const QpxSamples& p, uint32_t d, RgbaBuffer& target, StopPoll& stop) {
    const uint32_t cols = std::min(ceil_div(p.width, d), target.width);
    const uint32_t rows = std::min(ceil_div(p.height, d), target.height);
    const uint64_t c = p.channels;
    for (uint32_t k = 0; k < rows; ++k) {
        if (stop(uint64_t(cols) * 4)) return stopped_error();
        uint8_t* o = target.pixels.data() + size_t(k) * target.width * 4;
        for (uint32_t j = 0; j < cols; ++j, o += 4) {
            const uint64_t at = (uint64_t(k) * d * p.width + uint64_t(j) * d) * c;
            if (at + c > p.bytes.size()) continue;
            const uint8_t* s = p.bytes.data() + at;
            if (c == 1) {
                o[0] = o[1] = o[2] = s[0];
            } else if (c == 3) {
                o[0] = s[0], o[1] = s[1], o[2] = s[2];
            } else {
                o[0] = s[2], o[1] = s[1], o[2] = s[0];
            }
            o[3] = 255;
        }
    }
    return {};
}

// A sampled preview, or nothing when its path does not serve the stream (the whole decode then decides).
using Sampled = Result<std::optional<RgbaBuffer>>;
Sampled not_served() {
    return std::optional<RgbaBuffer>();
}

// The container fast path: the payload sampled as it is inflated, never held whole (a rANS payload,
// which decodes in one piece, excepted). Nothing when the stream does not serve; the fallback decides.
// Every row counts on the poll; nothing also once it says stop (the caller asks it). A target that does
// not fit the budget is its error: the whole decode would need more.
Sampled sample_container(ByteSpan f, uint32_t w, uint32_t h, uint32_t d, PreviewSize t,
                         const MemoryBudget& budget, StopPoll& stop) {
    const uint8_t flags = f[5];
    if (codec_reads_container(flags) || !side_ok(w) || !side_ok(h)) return not_served();
    const uint64_t len = le32(&f[14]);
    if (kContainerHeader + len > f.size()) return not_served();
    const ByteSpan payload = f.subspan(kContainerHeader, size_t(len));
    const uint64_t n_bytes = uint64_t(w) * h * 3;
    const size_t row_len = size_t(w) * 3;
    const uint32_t cols = std::min(ceil_div(w, d), t.width), rows = ceil_div(h, d);
    const bool sums_allowed = (flags & kRowSumFlag) != 0;

    if (len > 0 && payload[0] == kRansTag) {
        auto target = make_target(t, budget, stop, n_bytes + row_len);
        if (!target) return target.stopped() ? not_served() : Sampled(target.err());
        auto plane = decode_rle_rans(payload, n_bytes, stop);
        if (!plane) return not_served();
        const uint64_t have = plane->size();
        if (have < n_bytes && (!sums_allowed || have == 0)) return not_served();
        Bytes row(row_len);
        for (uint32_t k = 0; k < rows; ++k) {
            if (stop(row_len)) return not_served();
            const uint64_t start = uint64_t(k) * d * row_len;
            const size_t got = start < have ? size_t(std::min<uint64_t>(row_len, have - start)) : 0;
            if (have >= n_bytes)
                std::copy_n(plane->data() + start, row_len, row.data());
            else if (got > 0)
                sum_row(plane->data() + start, got, row.data(), row_len);
            else
                std::fill(row.begin(), row.end(), 0);
            sample_rgb_row(row.data(), cols, d, *target, k);
        }
        return Sampled(std::move(*target));
    }

    auto target = make_target(t, budget, stop, row_len);
    if (!target) return target.stopped() ? not_served() : Sampled(target.err());
    Bytes row(row_len);
    // One pass with the rows as they are; a second with running sums only for a short payload, in
    // which the rows after the data are black.
    for (int pass = 0; pass < 2; ++pass) {
        ZlibReader z(payload, &stop);
        bool ended = false;
        for (uint32_t y = 0; y < h; ++y) {
            size_t got = 0;
            if (!ended) {
                auto n = z.read(row);
                if (!n) return not_served();
                got = *n;
                ended = got < row_len;
                if (ended && pass == 0) break;  // short: this pass is discarded
            }
            if (pass == 1) sum_row(row.data(), got, row.data(), row_len);
            if (y % d == 0) sample_rgb_row(row.data(), cols, d, *target, y / d);
        }
        const uint64_t total = z.total_out();
        if (pass == 1 || total >= n_bytes) return Sampled(std::move(*target));
        if (!sums_allowed || total == 0) return not_served();
        std::fill(target->pixels.begin(), target->pixels.end(), 0);
    }
    return not_served();
}

// A stream that describes every pixel, computed at the pixels the sampling takes: the preview a whole
// decode followed by sampling would give (target pixel (j, k) from (j × d, k × d); any target pixel
// beyond the picture's ⌈w / d⌉ × ⌈h / d⌉ stays 0), without a picture of the claimed size. Nothing when
// a Hybrid stream's corrections are left to the whole decode (QpxFormula::correct_samples).
Result<std::optional<RgbaBuffer>> sample_formula(const QpxFormula& formula, uint32_t d, PreviewSize t,
                                                 const MemoryBudget& budget, StopPoll& stop) {
    auto target = make_target(t, budget, stop);
    if (!target) return target.err();
    const uint32_t cols = std::min(ceil_div(formula.width(), d), t.width);
    const uint32_t rows = std::min(ceil_div(formula.height(), d), t.height);
    const size_t row_bytes = size_t(t.width) * 4;
    for (uint32_t k = 0; k < rows; ++k) {
        if (stop(row_bytes)) return stopped_error();
        uint8_t* row = target->pixels.data() + k * row_bytes;
        if (k > 0 && formula.rows_alike()) {
            std::copy_n(target->pixels.data(), row_bytes, row);
            continue;
        }
        const bool one_colour = formula.rows_of_one_colour();
        std::array<uint8_t, 3> c = formula.rgb_at(0, k * d);
        for (uint32_t j = 0; j < cols; ++j, row += 4) {
            if (!one_colour) c = formula.rgb_at(j * d, k * d);
            row[0] = c[0], row[1] = c[1], row[2] = c[2], row[3] = 255;
        }
    }
    auto corrected = formula.correct_samples(*target, d, stop);
    if (!corrected) return corrected.err();
    if (!*corrected) return std::optional<RgbaBuffer>();
    return std::optional<RgbaBuffer>(std::move(*target));
}

Result<RgbaBuffer> load_qpx(ByteSpan f, std::ostream& log, const MemoryBudget& budget,
                            const StopTest& stop_test) {
    auto size = probe_qpx_header(f);
    if (!size) return Error{"QPX: " + size.error().text()};
    if (auto st = check_qpx_payload(f); !st) return st.err("QPX: ");
    const uint32_t w = size->width, h = size->height;
    if (within_budget(w, h)) {
        auto bgra = decode_file_bgra(f, {budget, stop_test});
        if (!bgra) return bgra.error().to_error("QPX: ");
        return bgra_to_rgba(std::move(*bgra));
    }
    const uint32_t d = sampling_step(w, h);
    if (is_striped(f)) {
        log << strf("[image_loader] QPX 条纹格式 {}x{} -> StripeDecoder 预览\n", w, h);
        return decode_striped_preview(f, w, h, d, budget, stop_test);
    }
    StopPoll stop(stop_test);
    const PreviewSize t = sampled_target(w, h, d);
    log << strf("[image_loader] QPX 超大 {}x{} -> stride {}x{} 降采样\n", w, h, t.width, t.height);
    if (auto formula = QpxFormula::read(f)) {
        auto target = sample_formula(*formula, d, t, budget, stop);
        if (!target) return target.err("QPX: ");
        if (*target) return std::move(**target);
    }
    if (is_container(f)) {
        const uint64_t n_bytes = uint64_t(w) * h * 3;  // a container's sides are at most 65536
        auto sampled = sample_container(f, w, h, d, t, budget, stop);
        if (!sampled) return sampled.err("QPX: ");
        if (auto& target = *sampled) {
            log << strf(
                "[image_loader] QPX container stride 完成: {}x{} -> {}x{} (RGB+输出 ~{:.0}MB+{:.0}MB)\n", w,
                h, t.width, t.height, mb(n_bytes), mb(uint64_t(t.width) * t.height * 4));
            return std::move(*target);
        }
        if (stop.stopped()) return stopped_error();
    }

    // The whole decode, sampled from the picture as its reader makes it (the codec's R, G, B picture, no
    // BGRA copy of it): the reader checks that picture and the target beside it before it starts.
    const uint64_t target_bytes = uint64_t(t.width) * t.height * 4;
    const double m = double(w) * h * 3 / double(1 << 20);
    if (m > kWarnMb)
        log << strf("[image_loader] ⚠️ QPX 编码器格式 {}x{} (解压 ~{:.0}MB RGB)，内存较大\n",
                    w, h, m);
    log << strf("[image_loader] QPX 超大 {}x{} -> full decode + stride (约{:.0}MB RGB)\n", w, h, m);
    auto picture = decode_file_samples(f, {budget, stop_test}, target_bytes);
    if (!picture) return picture.error().to_error("QPX: ");
    auto target = make_target(t, budget, stop, picture->bytes.size());
    if (!target) return target.err("QPX: ");
    if (auto st = sample_picture(*picture, d, *target, stop); !st) return st.err();
    return std::move(*target);
}

// ---- JPEG -------------------------------------------------------------------------------------------

Result<RgbaBuffer> load_jpeg(ByteSpan f, std::ostream& log, const MemoryBudget& budget,
                             const StopTest& stop_test) {
    auto reader = JpegReader::open(f);
    if (!reader) return reader.err("JPEG info: ");
    if (!reader->has_frame()) return Error{"JPEG: 无法读取尺寸"};
    const uint32_t w = reader->width(), h = reader->height();
    StopPoll stop(stop_test);
    if (within_budget(w, h)) {
        auto room = decode_room(w, h, uint64_t(w) * h * 3, reader->library_bytes(),
                                made_from_picture(w, h, 3), budget);
        if (!room) return room.err(jpeg_error_text(""));
        auto picture = reader->decode(kImageAllocLimit, budget, &stop);
        if (!picture) return picture.err(jpeg_error_text(""));
        return rgb_samples_to_rgba(*picture, stop);
    }
    log << strf("[image_loader] JPEG 超大 {}x{} -> DCT scale (约 0MB 额外内存)\n", w, h);
    auto scaled = JpegReader::open(f);
    if (!scaled) return scaled.err("JPEG info: ");
    const PreviewSize want = fit_to_budget(w, h);
    auto out = scaled->set_scale(jpeg_scale_eighths(w, h, want.width, want.height));
    if (!out) return out.err("JPEG scale: ");
    auto room = decode_room(out->width, out->height, uint64_t(out->width) * out->height * 3,
                            scaled->library_bytes(), made_from_picture(out->width, out->height, 3), budget);
    if (!room) return room.err(jpeg_error_text(""));
    auto picture = scaled->decode(kImageAllocLimit, budget, &stop);
    if (!picture) return picture.err(jpeg_error_text(""));
    if (within_budget(picture->width, picture->height)) return rgb_samples_to_rgba(*picture, stop);
    return resize_to_budget(view_of(*picture), stop);
}

// ---- PNG --------------------------------------------------------------------------------------------

// One PNG row of `c` channels sampled into target row k (see the row-by-row path).
void sample_png_row(const uint8_t* row, size_t row_len, uint8_t c, uint32_t w, uint32_t d, RgbaBuffer& target,
                    uint32_t k) {
    uint8_t* out = target.pixels.data() + size_t(k) * target.width * 4;
    const uint32_t cols = std::min(ceil_div(w, d), target.width);
    auto at = [&](uint64_t i) -> uint8_t { return i < row_len ? row[i] : 0; };
    for (uint32_t j = 0; j < cols; ++j, out += 4) {
        const uint64_t e = uint64_t(j) * d * c;
        if (e >= row_len) break;
        if (c == 4) {
            out[0] = at(e), out[1] = at(e + 1), out[2] = at(e + 2), out[3] = at(e + 3);
        } else if (c == 3) {
            out[0] = at(e), out[1] = at(e + 1), out[2] = at(e + 2), out[3] = 255;
        } else {
            out[0] = out[1] = out[2] = row[e];
            out[3] = c == 2 && e + 1 < row_len ? row[e + 1] : 255;
        }
    }
}

Result<RgbaBuffer> load_png(ByteSpan f, std::ostream& log, const MemoryBudget& budget,
                            const StopTest& stop_test) {
    auto reader = PngReader::open(f);
    if (!reader) return reader.err("PNG info: ");
    const uint32_t w = reader->header().width, h = reader->header().height;
    const bool within = within_budget(w, h);
    StopPoll stop(stop_test);
    if (within || reader->header().interlaced) {
        if (!within) {
            const double m = mb(uint64_t(w) * h * 4);
            if (m > kWarnMb)
                log << strf("[image_loader] ⚠️ PNG interlaced {}x{} (~{:.0}MB)，注意内存\n", w, h,
                            m);
            log << strf("[image_loader] PNG interlaced {}x{} -> decode+resize (~{:.0}MB RGBA)\n", w, h, m);
        }
        const uint8_t c = reader->picture_channels();
        const ImageInfo info{ImageFormat::Png, w, h, c};
        auto room = decode_room(w, h, uint64_t(w) * h * c, decoder_working_bytes(f, info),
                                made_from_picture(w, h, c), budget);
        if (!room) return room.err("PNG 解码: ");
        auto picture = decode_picture_as(f, ImageFormat::Png, budget, stop_test);
        if (!picture) return picture.err("PNG 解码: ");
        return within ? to_rgba(std::move(*picture), stop) : resize_to_budget(view_of(*picture), stop);
    }

    const uint32_t d = sampling_step(w, h);
    const PreviewSize t = sampled_target(w, h, d);
    log << strf("[image_loader] PNG 超大 {}x{} -> stride {}x{} 降采样 (内存 {:.1}MB → {:.1}MB)\n", w, h,
                t.width, t.height, mb(uint64_t(w) * h * 4), mb(uint64_t(t.width) * t.height * 4));
    auto channels = reader->begin_rows();
    if (!channels) return channels.err("PNG info: ");
    const size_t row_len = size_t(w) * *channels;
    const ImageInfo info{ImageFormat::Png, w, h, *channels};
    auto target = make_target(t, budget, stop, row_len + decoder_working_bytes(f, info));
    if (!target) return target.err("PNG 解码: ");
    Bytes row(row_len);
    uint32_t read = 0;
    for (uint32_t r = 0; r < h; ++r) {
        if (stop(row_len)) return stopped_error();
        if (auto st = reader->read_row(row.data()); !st) {
            log << strf("[image_loader] PNG 行 {} 解码失败: {}，输出已有预览\n", r, st.error());
            break;
        }
        ++read;
        if (r % d == 0 && r / d < t.height)
            sample_png_row(row.data(), row_len, *channels, w, d, *target, r / d);
    }
    if (read == 0) return Error{"PNG: 未能解码任何行"};
    log << strf("[image_loader] PNG stride 解码完成: 已读 {} 行中的 {} 行, 输出 {}x{}\n", h, read, t.width,
                t.height);
    return std::move(*target);
}

// ---- Other formats ----------------------------------------------------------------------------------

Result<RgbaBuffer> load_other(ByteSpan f, std::ostream& log, const MemoryBudget& budget,
                              const StopTest& stop_test) {
    const auto format = guess_format(f);
    if (!format) return Error{strf("格式识别: {}", kUnknownFormatText)};
    auto info = read_image_info(f, *format);
    if (!info) return info.err("读尺寸: ");
    const uint32_t w = info->width, h = info->height;
    StopPoll stop(stop_test);
    const uint64_t working = decoder_working_bytes(f, *info);
    const uint64_t picture_bytes = uint64_t(w) * h * info->channels;
    if (within_budget(w, h)) {
        auto room =
            decode_room(w, h, picture_bytes, working, made_from_picture(w, h, info->channels), budget);
        if (!room) return room.err("解码: ");
        auto picture = decode_picture_as(f, *format, budget, stop_test);
        if (!picture) return picture.err("解码: ");
        return to_rgba(std::move(*picture), stop);
    }
    const std::string_view name = log_format_name(*format);
    const PreviewSize fit = fit_to_budget(w, h);
    if (info->sampled) {  // GIF and RLE BMP: sampled onto the fitted size as they are read
        log << strf("[image_loader] {} 超大 {}x{} -> 边读边采样 {}x{} (~{:.0}MB RGBA)\n", name, w, h,
                    fit.width, fit.height, mb(uint64_t(fit.width) * fit.height * 4));
        auto room = decode_room(w, h, uint64_t(fit.width) * fit.height * 4, working, 0, budget);
        if (!room) return room.err("解码: ");
        auto sampled = decode_picture_sampled(f, *format, fit.width, fit.height, budget, stop_test);
        if (!sampled) return sampled.err("解码: ");
        return to_rgba(std::move(*sampled), stop);
    }
    const double m = mb(uint64_t(w) * h * 4);
    if (m > kWarnMb)
        log << strf("[image_loader] ⚠️ {} {}x{} (~{:.0}MB RGBA)，解码+resize 注意内存\n", name, w,
                    h, m);
    log << strf("[image_loader] {} 超大 {}x{} -> decode+resize {}x{} (~{:.0}MB RGBA)\n", name, w, h,
                fit.width, fit.height, m);
    auto room = decode_room(w, h, picture_bytes, working, made_from_picture(w, h, info->channels), budget);
    if (!room) return room.err("解码: ");
    auto picture = decode_picture_as(f, *format, budget, stop_test);
    if (!picture) return picture.err("解码: ");
    return resize_to_budget(view_of(*picture), stop);
}

Result<RgbaBuffer> load(ByteSpan f, std::ostream& log, const MemoryBudget& budget, const StopTest& stop) {
    if (f.size() >= 4 && (is_qpxi(f) || std::equal(f.begin(), f.begin() + 3, "VRW")))
        return load_qpx(f, log, budget, stop);
    if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) return load_jpeg(f, log, budget, stop);
    if (f.size() >= 8 && f[0] == 0x89 && f[1] == 'P' && f[2] == 'N' && f[3] == 'G')
        return load_png(f, log, budget, stop);
    return load_other(f, log, budget, stop);
}

}  // namespace

uint32_t sampling_step(uint32_t width, uint32_t height) {
    const double r = std::ceil(std::sqrt(double(width) * double(height) / double(PIXEL_BUDGET)));
    const double d = std::max(2.0, r);
    return d >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                             : uint32_t(d);
}

PreviewSize sampled_target(uint32_t width, uint32_t height, uint32_t d) {
    d = std::max<uint32_t>(d, 1);
    return {std::min(width, std::max<uint32_t>(256, ceil_div(width, d))),
            std::min(height, std::max<uint32_t>(256, ceil_div(height, d)))};
}

PreviewSize fit_to_budget(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {1, 1};
    const double s = std::min({3840.0 / width, 2160.0 / height, 1.0});
    return {uint32_t(std::max(1.0, width * s)), uint32_t(std::max(1.0, height * s))};
}

Result<RgbaBuffer> load_preview_bytes(ByteSpan bytes, std::ostream& log, const MemoryBudget& budget,
                                      const StopTest& stop) {
    try {
        return load(bytes, log, budget, stop);
    } catch (const std::bad_alloc&) {
        return out_of_memory_reading(bytes);
    }
}

Result<RgbaBuffer> decode_striped_preview(ByteSpan bytes, uint32_t width, uint32_t height, uint32_t d,
                                          const MemoryBudget& budget, const StopTest& stop_test) {
    StopPoll stop(stop_test);
    d = std::max<uint32_t>(d, 1);
    auto copy = copied_bytes(bytes, stop);
    if (!copy) return copy.err("StripeDecoder: ");
    auto dec = StripeDecoder::open(std::move(*copy), std::min(kDefaultDecodeLimit, budget.available_bytes));
    if (!dec) return dec.err("StripeDecoder: ");
    // Before any stripe is inflated: stripes of more rows than the picture would multiply the work.
    const StripeRows rows_held = stripe_rows(dec->entries());
    if (rows_held.total > dec->height())
        return Error{
            strf("StripePreview: the stripes hold {} rows, the picture {}", rows_held.total, dec->height())};
    const PreviewSize out_size{ceil_div(width, d), ceil_div(height, d)};
    const uint64_t held = bytes.size() + stripe_reading_bytes(*dec, rows_held);
    auto target = make_target(out_size, budget, stop, held);
    if (!target) return target.err("StripePreview: ");
    const uint32_t cols = std::min(out_size.width, ceil_div(dec->width(), d));
    uint32_t kept = 0;
    const size_t count = stripes_to_read(dec->entries(), dec->width(), dec->height());
    for (size_t k = 0; k < count; ++k) {
        auto rows = dec->decode_stripe(k, stop);
        if (!rows) return rows.err("StripePreview: ");
        const StripeDirEntry& e = dec->entries()[k];
        for (uint32_t r = 0; r < e.rows && kept < out_size.height; ++r) {
            if ((uint64_t(e.first_row) + r) % d != 0) continue;
            sample_rgb_row(rows->data() + size_t(r) * dec->width() * 3, cols, d, *target, kept++);
            if (stop(uint64_t(cols) * 4)) return stopped_error();
        }
    }
    return std::move(*target);
}

std::string jpeg_error_text(std::string_view error) {
    return strf("JPEG 解码: {}", error);
}

}  // namespace qpx::app

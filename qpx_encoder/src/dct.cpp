// Lossy DCT streams: the transform coder (0xD8 to 0xDD) with its reader, and the DC-only reader.
//
// Transform stream, markers 0xD8..0xDD (one per quality band):
//   0  "VRW\0"   4  marker   5  width u16 BE   7  height u16 BE
//   9  quality as handed in (reported only)
//   10 chroma flag: 1 when Co and Cg are 2 x 2-averaged planes of ceil(W/2) x ceil(H/2), else 0
//   11 zlib stream (level 6) of the payload, every field little-endian:
//        for Y, Co, Cg in turn: plane width u16, plane height u16, coded plane
//      coded plane (bw = ceil(pw/8), bh = ceil(ph/8) blocks):
//        u16 block count bw * bh modulo 65536, then per block in raster order:
//          i16 DC level minus the previous block's (0 before the first; modulo 2^16, never reset)
//          u8  last: highest zig-zag index 1..63 with a non-zero level, 0 when there is none
//          per non-zero level from zig-zag index 1 to last: u8 zeros skipped, u8 level + 128 (level
//          clamped to -127..127)
//   Tables: the JPEG example tables (Y luma, Co and Cg chroma) times the band's scale; Y samples are
//   centred on zero. The reader rejects a flag other than 0 or 1, plane sizes other than those the
//   header and flag give, a block count other than bw * bh modulo 65536, a last above 63, a run past
//   index 63 and data that ends inside a plane. Bytes after the Cg plane are ignored.
//
// DC-only streams (read only), 6-byte records in raster order, bytes 0, 2 and 4 the Y, Co and Cg deltas
// + 128 (bytes 1, 3 and 5 unread):
//   0xD0:  9 quality (steps)   10 records; bw = ceil(W/8), bh = ceil(H/8)
//   0xD1:  9 quality (report)  10 bw u16 BE   12 bh u16 BE   14 step quality   15 records
#include "dct.h"

#include <algorithm>
#include <cmath>

#include "bytes.h"
#include "deflate.h"
#include "framing.h"
#include "qpx/strf.h"
#include "registry.h"

namespace qpx {
namespace {

constexpr uint8_t kTransformFirst = 0xD8;
constexpr uint8_t kTransformLast = 0xDD;
constexpr uint8_t kDcOnly = 0xD0;
constexpr uint8_t kDcOnlyGrid = 0xD1;
constexpr size_t kTransformHeader = 11;
constexpr int32_t kMaxAcLevel = 127;
constexpr uint64_t kMaxBlockBytes = 3 + 2 * 63;  // DC difference, last, 63 run/level pairs
// Units a transform strip counts per RGB byte it makes: its inverse transforms cost about as much as
// inflating this many bytes.
constexpr uint64_t kTransformWorkPerByte = 8;

constexpr std::array<DctBand, 6> kBands = {{
    {0xD8, 1.0, 0.5, false},
    {0xD9, 1.5, 0.75, false},
    {0xDA, 2.5, 1.0, true},
    {0xDB, 4.0, 1.25, true},
    {0xDC, 8.0, 1.5, true},
    {0xDD, 16.0, 2.0, true},
}};

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}
int32_t floor_half(int32_t v) { return int32_t(floor_div(v, 2)); }

// The inverse of DCT_BASIS / 2048 by Gauss-Jordan elimination with partial pivoting, evaluated by
// the compiler (IEEE double, round to nearest), so every build holds the same table.
constexpr std::array<std::array<double, 8>, 8> invert_basis() {
    double a[8][16] = {};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) a[i][j] = DCT_BASIS[i][j] / 2048.0;
        a[i][8 + i] = 1.0;
    }
    auto mag = [](double v) { return v < 0 ? -v : v; };
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (mag(a[r][c]) > mag(a[p][c])) p = r;
        for (int j = 0; j < 16; ++j) std::swap(a[c][j], a[p][j]);
        const double pivot = a[c][c];
        for (int j = 0; j < 16; ++j) a[c][j] /= pivot;
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 16; ++j) a[r][j] -= f * a[c][j];
        }
    }
    std::array<std::array<double, 8>, 8> inv{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) inv[i][j] = a[i][8 + j];
    return inv;
}
constexpr auto kBasisInverse = invert_basis();

// ---- colour step ------------------------------------------------------------------------------------

struct Ycocg {
    int32_t y, co, cg;
};

Ycocg to_ycocg(const uint8_t* p) {
    const int32_t co = int32_t(p[0]) - p[2];
    const int32_t t = p[2] + floor_half(co);
    const int32_t cg = int32_t(p[1]) - t;
    return {t + floor_half(cg) - 128, co, cg};
}

uint8_t clamp_byte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// ---- block coding -----------------------------------------------------------------------------------

int32_t quantise(int32_t c, int32_t q, double dead_zone) {
    const double a = std::abs(double(c));
    const double dq = dead_zone * q;
    if (a < dq) return 0;
    const int32_t level = int32_t(std::min((a - dq + q / 2.0) / q, 2147483647.0));
    return c < 0 ? -level : level;
}

void code_block(const Block64& samples, const QuantTable& table, double dead_zone, int32_t& prev_dc, Bytes& out) {
    const Block64 coef = forward_dct8x8(samples);
    Block64 zz;
    for (int k = 0; k < 64; ++k) zz[k] = quantise(coef[kZigZag[k]], table[kZigZag[k]], dead_zone);
    put_le16(out, uint16_t(uint32_t(zz[0]) - uint32_t(prev_dc)));
    prev_dc = zz[0];
    int last = 0;
    for (int k = 63; k >= 1 && last == 0; --k)
        if (zz[k] != 0) last = k;
    put_u8(out, uint8_t(last));
    uint8_t run = 0;
    for (int k = 1; k <= last; ++k) {
        if (zz[k] == 0) {
            ++run;
            continue;
        }
        put_u8(out, run);
        put_u8(out, uint8_t(std::clamp(zz[k], -kMaxAcLevel, kMaxAcLevel) + 128));
        run = 0;
    }
}

// Appends the coded pw x ph plane whose sample (x, y) is sample(x, y); samples outside the plane count
// as 0.
template <class Sample>
void code_plane(uint32_t pw, uint32_t ph, Sample sample, const QuantTable& table, double dead_zone, Bytes& out) {
    const uint32_t bw = (pw + 7) / 8, bh = (ph + 7) / 8;
    put_le16(out, uint16_t(uint64_t(bw) * bh));
    int32_t prev_dc = 0;
    Block64 x;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 8; ++c) {
                    const uint32_t px = 8 * bx + c, py = 8 * by + r;
                    x[r * 8 + c] = (px < pw && py < ph) ? sample(px, py) : 0;
                }
            code_block(x, table, dead_zone, prev_dc, out);
        }
}

uint64_t blocks_of(uint32_t pw, uint32_t ph) { return uint64_t((pw + 7) / 8) * ((ph + 7) / 8); }

// The payload of one quality band, planes computed from the pixels as the blocks need them.
Bytes transform_payload(ByteSpan pixels, uint32_t w, uint32_t h, const DctBand& band) {
    const QuantTable luma = scale_quant_table(kJpegLumaTable, band.table_scale);
    const QuantTable chroma = scale_quant_table(kJpegChromaTable, band.table_scale);
    auto at = [&](uint32_t x, uint32_t y) { return to_ycocg(pixels.data() + (size_t(y) * w + x) * 3); };
    const uint32_t cw = band.chroma_2x2 ? (w + 1) / 2 : w, ch = band.chroma_2x2 ? (h + 1) / 2 : h;
    // Above the small class, room for every block at its longest: only the bytes written take memory,
    // and the payload is never moved (so never held twice) while it grows. Small images grow it as
    // they go: there a fresh mapping per quality cost more time than the copies.
    Bytes payload;
    if (pixels.size() > kSmallClassMax)
        payload.reserve(size_t(18 + (blocks_of(w, h) + 2 * blocks_of(cw, ch)) * kMaxBlockBytes));
    auto plane = [&](uint32_t pw, uint32_t ph, auto sample, const QuantTable& table) {
        put_le16(payload, uint16_t(pw));
        put_le16(payload, uint16_t(ph));
        code_plane(pw, ph, sample, table, band.dead_zone, payload);
    };
    plane(w, h, [&](uint32_t x, uint32_t y) { return at(x, y).y; }, luma);
    for (int which = 0; which < 2; ++which) {
        auto pick = [which](const Ycocg& s) { return which == 0 ? s.co : s.cg; };
        if (!band.chroma_2x2) {
            plane(w, h, [&](uint32_t x, uint32_t y) { return pick(at(x, y)); }, chroma);
            continue;
        }
        // The same average as downsample_2x2 over the full-size plane.
        auto averaged = [&](uint32_t x, uint32_t y) {
            int32_t sum = 0, count = 0;
            for (uint32_t yy = 2 * y; yy < std::min(2 * y + 2, h); ++yy)
                for (uint32_t xx = 2 * x; xx < std::min(2 * x + 2, w); ++xx) {
                    sum += pick(at(xx, yy));
                    ++count;
                }
            return sum / count;
        };
        plane(cw, ch, averaged, chroma);
    }
    return payload;
}

// ---- transform reader -------------------------------------------------------------------------------

// Reads one plane's blocks in order, keeping the DC prediction.
struct PlaneCursor {
    const char* name;
    ByteSpan data;
    size_t pos = 0;
    uint16_t prev_dc = 0;

    // The next block's levels in zig-zag order.
    Status next(Block64& zz) {
        if (data.size() - pos < 3) return Error{strf("DCT: truncated {} plane data", name)};
        prev_dc = uint16_t(prev_dc + load_le16(data.data() + pos));
        const uint8_t last = data[pos + 2];
        pos += 3;
        if (last > 63) return Error{strf("DCT: last {} above 63", last)};
        zz.fill(0);
        zz[0] = int16_t(prev_dc);
        for (uint32_t k = 0; k < last;) {
            if (data.size() - pos < 2) return Error{strf("DCT: truncated {} plane data", name)};
            k += uint32_t(data[pos]) + 1;
            if (k > 63) return Error{"DCT: run past index 63"};
            zz[k] = int32_t(data[pos + 1]) - 128;
            pos += 2;
        }
        return {};
    }
};

struct PlaneLayout {
    uint32_t width, height, bw, bh;
    PlaneCursor start;  // at the plane's first block
};

// Checks a plane's header and every block (counting the bytes read on the poll), and moves `pos` past
// the plane.
Result<PlaneLayout> open_plane(ByteSpan data, size_t& pos, const char* name, uint32_t w, uint32_t h,
                               StopPoll& stop) {
    if (data.size() - pos < 6) return Error{strf("DCT: truncated {} plane header", name)};
    const uint32_t pw = load_le16(data.data() + pos), ph = load_le16(data.data() + pos + 2);
    if (pw != w || ph != h) return Error{strf("DCT: {} plane {}x{} != {}x{}", name, pw, ph, w, h)};
    const uint32_t bw = (w + 7) / 8, bh = (h + 7) / 8;
    const uint32_t count = load_le16(data.data() + pos + 4), expected = uint32_t((uint64_t(bw) * bh) & 0xFFFF);
    if (count != expected) return Error{strf("DCT: {} block count {} != {}", name, count, expected)};
    PlaneLayout layout{w, h, bw, bh, PlaneCursor{name, data, pos + 6, 0}};
    PlaneCursor walk = layout.start;
    Block64 zz;
    for (uint64_t b = 0; b < uint64_t(bw) * bh; ++b) {
        const size_t at = walk.pos;
        if (auto st = walk.next(zz); !st) return st.err();
        if (stop(walk.pos - at)) return stopped_error();
    }
    pos = walk.pos;
    return layout;
}

// Decodes block row `by` of a plane into `rows` (8 rows of the plane's width, row 0 = the block row's
// first); parts of blocks outside the plane are dropped.
void decode_block_row(PlaneCursor& cur, const PlaneLayout& pl, uint32_t by, const QuantTable& table, int32_t* rows) {
    Block64 zz, coef;
    for (uint32_t bx = 0; bx < pl.bw; ++bx) {
        (void)cur.next(zz);  // checked by open_plane
        for (int k = 0; k < 64; ++k)
            coef[kZigZag[k]] = int32_t(uint32_t(zz[k]) * uint32_t(table[kZigZag[k]]));
        const Block64 s = inverse_dct8x8(coef);
        for (uint32_t r = 0; r < 8 && 8 * by + r < pl.height; ++r)
            for (uint32_t c = 0; c < 8 && 8 * bx + c < pl.width; ++c) rows[size_t(r) * pl.width + 8 * bx + c] = s[r * 8 + c];
    }
}

// The three checked planes of a transform payload.
struct TransformLayout {
    PlaneLayout y, co, cg;
    bool halved;
};

Result<TransformLayout> open_payload(ByteSpan data, uint32_t w, uint32_t h, bool halved, StopPoll& stop) {
    const uint32_t cw = halved ? (w + 1) / 2 : w, ch = halved ? (h + 1) / 2 : h;
    size_t pos = 0;
    auto y = open_plane(data, pos, "Y", w, h, stop);
    if (!y) return y.err();
    auto co = open_plane(data, pos, "Co", cw, ch, stop);
    if (!co) return co.err();
    auto cg = open_plane(data, pos, "Cg", cw, ch, stop);
    if (!cg) return cg.err();
    return TransformLayout{*y, *co, *cg, halved};
}

// Decodes a checked payload in strips of one chroma block row (16 image rows when chroma is halved,
// else 8), so no whole-image plane is held: `rows(y0, n, rgb)` gets each strip's n RGB rows and
// returns false to stop early.
template <class Rows>
void decode_strips(const TransformLayout& pl, const DctBand& band, Rows rows) {
    const QuantTable luma = scale_quant_table(kJpegLumaTable, band.table_scale);
    const QuantTable chroma = scale_quant_table(kJpegChromaTable, band.table_scale);
    const uint32_t w = pl.y.width, h = pl.y.height, cw = pl.co.width;
    const uint32_t strip = pl.halved ? 16 : 8;
    std::vector<int32_t> ys(size_t(strip) * w), cos(size_t(8) * cw), cgs(size_t(8) * cw);
    Bytes rgb(size_t(strip) * w * 3);
    PlaneCursor yc = pl.y.start, coc = pl.co.start, cgc = pl.cg.start;
    for (uint32_t y0 = 0, cby = 0; y0 < h; y0 += strip, ++cby) {
        for (uint32_t by = y0 / 8; by < std::min(pl.y.bh, (y0 + strip) / 8); ++by)
            decode_block_row(yc, pl.y, by, luma, ys.data() + size_t(by * 8 - y0) * w);
        decode_block_row(coc, pl.co, cby, chroma, cos.data());
        decode_block_row(cgc, pl.cg, cby, chroma, cgs.data());
        const uint32_t n = std::min(strip, h - y0);
        uint8_t* px = rgb.data();
        for (uint32_t r = 0; r < n; ++r) {
            const uint32_t cy = pl.halved ? r / 2 : r;
            for (uint32_t x = 0; x < w; ++x, px += 3) {
                const size_t ci = size_t(cy) * cw + (pl.halved ? x / 2 : x);
                const int32_t co = cos[ci], cg = cgs[ci];
                const int32_t t = ys[size_t(r) * w + x] + 128 - floor_half(cg);
                const int32_t b = t - floor_half(co);
                px[0] = clamp_byte(b + co);
                px[1] = clamp_byte(t + cg);
                px[2] = clamp_byte(b);
            }
        }
        if (!rows(y0, n, rgb.data())) return;
    }
}

Result<DecodedImage> decode_transform(ByteSpan s, uint32_t w, uint32_t h, const DctBand& band, const DecodeContext& ctx) {
    if (s.size() < kTransformHeader) return Error{strf("DCT: data too short: {} < {}", s.size(), kTransformHeader)};
    const uint8_t quality = s[9], flag = s[10];
    if (flag > 1) return Error{strf("DCT: invalid chroma flag {}", flag)};
    if (auto st = check_output_size(w, h, ctx.max_output_bytes); !st) return st.err();
    const bool halved = flag == 1;
    const uint32_t cw = halved ? (w + 1) / 2 : w, ch = halved ? (h + 1) / 2 : h;

    // The most a valid payload can use: three plane headers and every block at its longest.
    const uint64_t blocks = uint64_t((w + 7) / 8) * ((h + 7) / 8) + 2 * uint64_t((cw + 7) / 8) * ((ch + 7) / 8);
    auto z = zlib_inflate_view(s.subspan(kTransformHeader), 18 + blocks * kMaxBlockBytes, ZlibOutput::Growing,
                               &ctx.stop);
    if (!z) return z.err("DCT: zlib: ");
    auto layout = open_payload(z->data(), w, h, halved, ctx.stop);
    if (!layout) return layout.err();
    auto out = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out) return out.err();
    decode_strips(*layout, band, [&](uint32_t y0, uint32_t n, const uint8_t* rgb) {
        std::copy_n(rgb, size_t(n) * w * 3, out->begin() + size_t(y0) * w * 3);
        return !ctx.stop(uint64_t(n) * w * 3 * kTransformWorkPerByte);
    });
    if (ctx.stop.stopped()) return stopped_error();
    return DecodedImage{std::move(*out), w, h, method::DCT{quality, 0.0}};
}

// ---- DC-only reader ---------------------------------------------------------------------------------

Result<DecodedImage> decode_dc_only(ByteSpan s, uint32_t w, uint32_t h, const DecodeContext& ctx) {
    const bool grid = s[4] == kDcOnlyGrid;
    if (grid && s.size() < 15) return Error{strf("Truncated DCT DC-only: {} < {}", s.size(), 15)};
    const size_t header = grid ? 15 : 10;
    const uint32_t bw = grid ? load_be16(s.data() + 10) : (w + 7) / 8;
    const uint32_t bh = grid ? load_be16(s.data() + 12) : (h + 7) / 8;
    const uint8_t step_quality = grid ? s[14] : s[9];
    const uint64_t need = checked_add(header, checked_mul(6, uint64_t(bw) * bh).value()).value();  // below 2^36
    if (s.size() < need) return Error{strf("Truncated DCT DC-only: {} < {}", s.size(), need)};
    auto out_r = alloc_rgb(w, h, ctx.max_output_bytes, ctx.stop);
    if (!out_r) return out_r.err();
    Bytes& out = *out_r;
    std::fill(out.begin(), out.end(), uint8_t(128));

    const int32_t luma_step = step_quality >= 99 ? 1 : step_quality == 48 ? 8 : 16;
    const int32_t chroma_step = step_quality >= 99 ? 1 : step_quality == 48 ? 8 : 17;
    // Every record moves the running sums, but a block wholly past the right edge paints only the last
    // column, which the row's last block paints again, and one wholly below the picture only the last
    // row, which the grid's last block row paints again: of those, only the last paint. A grid larger
    // than the picture so costs its records, not 64 pixels each.
    auto paints = [](uint64_t b, uint64_t count, uint64_t side) { return 8 * b < side || b + 1 == count; };
    int16_t y = 0, co = 0, cg = 0;  // wrap as 16-bit values, never reset
    const uint8_t* rec = s.data() + header;
    for (uint32_t by = 0; by < bh; ++by) {
        const bool row_paints = paints(by, bh, h);
        const uint64_t y0 = std::min<uint64_t>(8 * uint64_t(by), h - 1);
        const uint64_t y1 = std::min<uint64_t>(8 * uint64_t(by) + 7, h - 1);
        uint64_t work = bw;
        for (uint32_t bx = 0; bx < bw; ++bx, rec += 6) {
            y = int16_t(uint32_t(y) + uint32_t((rec[0] - 128) * luma_step));
            co = int16_t(uint32_t(co) + uint32_t((rec[2] - 128) * chroma_step));
            cg = int16_t(uint32_t(cg) + uint32_t((rec[4] - 128) * chroma_step));
            if (!row_paints || !paints(bx, bw, w)) continue;
            const int32_t t = y - floor_half(cg);
            const int32_t b = t - floor_half(co);
            const uint8_t rgb[3] = {clamp_byte(b + co), clamp_byte(t + cg), clamp_byte(b)};
            // The block's 8 x 8 area with the parts past the edges moved onto the last column and row.
            const uint64_t x0 = std::min<uint64_t>(8 * uint64_t(bx), w - 1);
            const uint64_t x1 = std::min<uint64_t>(8 * uint64_t(bx) + 7, w - 1);
            for (uint64_t py = y0; py <= y1; ++py)
                for (uint64_t px = x0; px <= x1; ++px) std::copy_n(rgb, 3, out.begin() + (py * w + px) * 3);
            work += (y1 - y0 + 1) * (x1 - x0 + 1) * 3;
        }
        if (ctx.stop(work)) return stopped_error();
    }
    return DecodedImage{std::move(out), w, h, method::DCT{s[9], 0.0}};
}

// True when the payload, decoded as the reader does, keeps a PSNR of at least 35 dB against the pixels
// over all samples: 10 log10(255^2 / mse) >= 35, i.e. sse * 10^3.5 <= 255^2 * n. Decoding stops as
// soon as the errors so far exceed that.
bool meets_quality_floor(ByteSpan payload, ByteSpan pixels, uint32_t w, uint32_t h, const DctBand& band) {
    StopPoll never;
    auto layout = open_payload(payload, w, h, band.chroma_2x2, never);
    if (!layout) return false;
    constexpr double kTenToThePower3_5 = 3162.2776601683795;
    const double budget = 65025.0 * double(pixels.size()) / kTenToThePower3_5;
    uint64_t sse = 0;
    bool within = true;
    decode_strips(*layout, band, [&](uint32_t y0, uint32_t n, const uint8_t* rgb) {
        const uint8_t* src = pixels.data() + size_t(y0) * w * 3;
        for (size_t i = 0; i < size_t(n) * w * 3; ++i) {
            const int32_t d = int32_t(rgb[i]) - src[i];
            sse += uint64_t(d * d);
        }
        within = double(sse) <= budget;
        return within;
    });
    return within;
}

}  // namespace

DctBand dct_band(uint8_t quality) {
    if (quality >= 90) return kBands[0];
    if (quality >= 70) return kBands[1];
    if (quality >= 50) return kBands[2];
    if (quality >= 30) return kBands[3];
    if (quality >= 10) return kBands[4];
    return kBands[5];
}

std::optional<DctBand> dct_band_of_marker(uint8_t marker) {
    if (marker < kTransformFirst || marker > kTransformLast) return std::nullopt;
    return kBands[marker - kTransformFirst];
}

std::array<DctPlane, 3> dct_planes(ByteSpan pixels, uint32_t width, uint32_t height) {
    std::array<DctPlane, 3> planes;
    const size_t n = size_t(width) * height;
    for (auto& p : planes) p = DctPlane{std::vector<int32_t>(n), width, height};
    for (size_t i = 0; i < n; ++i) {
        const Ycocg s = to_ycocg(pixels.data() + 3 * i);
        planes[0].samples[i] = s.y;
        planes[1].samples[i] = s.co;
        planes[2].samples[i] = s.cg;
    }
    return planes;
}

DctPlane downsample_2x2(const DctPlane& in) {
    DctPlane out{{}, (in.width + 1) / 2, (in.height + 1) / 2};
    out.samples.resize(size_t(out.width) * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            int64_t sum = 0, count = 0;
            for (uint32_t yy = 2 * y; yy < std::min(2 * y + 2, in.height); ++yy)
                for (uint32_t xx = 2 * x; xx < std::min(2 * x + 2, in.width); ++xx) {
                    sum += in.samples[size_t(yy) * in.width + xx];
                    ++count;
                }
            out.samples[size_t(y) * out.width + x] = int32_t(sum / count);
        }
    return out;
}

QuantTable scale_quant_table(const std::array<double, 64>& base, double scale) {
    QuantTable t;
    for (int i = 0; i < 64; ++i) {
        const double v = std::round(base[i] * scale);
        t[i] = v >= 2147483647.0 ? INT32_MAX : int32_t(std::max(1.0, v));
    }
    return t;
}

Block64 forward_dct8x8(const Block64& x) {
    auto descale = [](int64_t sum) {
        return int32_t(std::clamp<int64_t>(floor_div(sum + 1024, 2048), INT32_MIN, INT32_MAX));
    };
    Block64 rows, out;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int64_t sum = 0;
            for (int n = 0; n < 8; ++n) sum += int64_t(DCT_BASIS[n][k]) * x[r * 8 + n];
            rows[r * 8 + k] = descale(sum);
        }
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            int64_t sum = 0;
            for (int n = 0; n < 8; ++n) sum += int64_t(DCT_BASIS[n][k]) * rows[n * 8 + c];
            out[k * 8 + c] = descale(sum);
        }
    return out;
}

Block64 inverse_dct8x8(const Block64& coef) {
    // Forward: C = B^T x B (B the basis over 2048); so x = M^T C M with M = B^-1. Each sum runs in
    // index order from +0.0 and skips the terms of zero coefficients (and of all-zero rows of t): such a
    // term is a signed zero, and adding it changes no sum that starts at +0.0, so every value is the one
    // the full sums give, while the blocks of smooth images, mostly a DC level, cost a few products.
    double t[64] = {};
    bool row_used[8] = {};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const int32_t k = coef[v * 8 + u];
            if (k == 0) continue;
            row_used[v] = true;
            for (int c = 0; c < 8; ++c) t[v * 8 + c] += double(k) * kBasisInverse[u][c];
        }
    double sums[64] = {};
    for (int v = 0; v < 8; ++v) {
        if (!row_used[v]) continue;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) sums[r * 8 + c] += kBasisInverse[v][r] * t[v * 8 + c];
    }
    Block64 out;
    for (int i = 0; i < 64; ++i) out[i] = int32_t(std::floor(std::clamp(sums[i], -16777216.0, 16777216.0) + 0.5));
    return out;
}

Bytes dct_code_plane(const DctPlane& plane, const QuantTable& table, double dead_zone) {
    Bytes out;
    code_plane(plane.width, plane.height,
               [&](uint32_t x, uint32_t y) { return plane.samples[size_t(y) * plane.width + x]; }, table, dead_zone, out);
    return out;
}

std::optional<EncodeResult> encode_dct_quality(ByteSpan pixels, uint32_t width, uint32_t height, uint8_t quality,
                                               double smoothness, uint64_t budget) {
    if (width < 8 || height < 8 || exceeds_compact_sides(width, height)) return std::nullopt;
    if (pixels.size() != uint64_t(width) * height * 3) return std::nullopt;
    const DctBand band = dct_band(quality);
    Bytes payload = transform_payload(pixels, width, height, band);
    // The floor is checked on the payload (what the reader inflates) before spending a compression.
    if (!meets_quality_floor(payload, pixels, width, height, band)) return std::nullopt;
    Bytes stream = write_marker_header(band.marker, width, height);
    put_u8(stream, quality);
    put_u8(stream, band.chroma_2x2 ? 1 : 0);
    // The stream must be shorter than the pixels and fit the budget.
    const uint64_t limit = std::min<uint64_t>(pixels.size() - 1, budget);
    if (limit <= stream.size() || !zlib_compress_append_consuming(stream, std::move(payload), 6, limit - stream.size()))
        return std::nullopt;
    return make_encode_result(std::move(stream), method::DCT{quality, smoothness}, pixels.size());
}

std::optional<EncodeResult> encode_dct(ByteSpan pixels, uint32_t width, uint32_t height, std::span<const uint8_t> qualities,
                                       double smoothness) {
    std::optional<EncodeResult> best;
    for (uint8_t q : qualities) {
        auto r = encode_dct_quality(pixels, width, height, q, smoothness);
        if (r && (!best || r->compressed_size < best->compressed_size)) best = std::move(r);
    }
    return best;
}

Result<DecodedImage> decode_dct(ByteSpan s, const DecodeContext& ctx) {
    if (s.size() <= 8) return Error{strf("Truncated header, {} bytes", s.size())};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return Error{strf("Invalid DCT dimensions: {}x{}", w, h)};
    if (s.size() == 9) return Error{strf("Truncated header, {} bytes", 9)};
    const uint8_t m = s[4];
    if (auto band = dct_band_of_marker(m)) return decode_transform(s, w, h, *band, ctx);
    if (m != kDcOnly && m != kDcOnlyGrid) return Error{strf("Full DCT decode not yet implemented for marker 0x{:02X}", m)};
    return decode_dc_only(s, w, h, ctx);
}

DecodeMemory dct_memory(ByteSpan s) {
    if (s.size() <= 9) return {};
    const auto [w, h] = read_marker_dims(s);
    if (w == 0 || h == 0) return {};
    const uint8_t m = s[4];
    if (m == kDcOnly || m == kDcOnlyGrid) return picture_and(w, h, 0);
    if (!dct_band_of_marker(m) || s.size() < kTransformHeader || s[10] > 1) return {};
    const bool halved = s[10] == 1;
    const uint64_t cw = halved ? (w + 1) / 2 : w, ch = halved ? (h + 1) / 2 : h;
    const uint64_t blocks = uint64_t((w + 7) / 8) * ((h + 7) / 8) + 2 * ((cw + 7) / 8) * ((ch + 7) / 8);
    const uint64_t payload = inflate_room(18 + blocks * kMaxBlockBytes, s.size() - kTransformHeader);
    const uint64_t strip = halved ? 16 : 8;
    const uint64_t strips = strip * w * sizeof(int32_t) + 2 * 8 * cw * sizeof(int32_t) + strip * w * 3;
    return picture_and(w, h, held_add(payload, strips));
}

}  // namespace qpx

// Test images written by the image libraries themselves (libpng, libjpeg, giflib, libwebp), hand-built
// BMP files, and QPX files in every layout; nothing binary is committed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "image_files/pixel_buffers.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app::test {

// A loader's result and the lines it wrote to its log.
struct Logged {
    Result<RgbaBuffer> result;
    std::string log{};
};
Logged logged(const std::function<Result<RgbaBuffer>(std::ostream& log)>& run);

// Fills one row of the file's own sample layout (packed bits, 16-bit big-endian samples, indices).
using RowFn = std::function<void(uint32_t y, uint8_t* row)>;

// ---- PNG ----------------------------------------------------------------------------------------------

struct PngSpec {
    uint32_t width = 1, height = 1;
    int color_type = 2;  // PNG_COLOR_TYPE_RGB
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::array<uint8_t, 3>> palette{};
    std::vector<uint16_t> trns{};  // palette alphas, or the colour key: {grey} or {r, g, b}
    RowFn row{};
    // Breaks the image data after this many rows: their data, then an IDAT chunk of an invalid deflate
    // block, and nothing after it.
    std::optional<uint32_t> break_after_rows{};
};
Bytes write_png(const PngSpec& spec);

// A w × h PNG of one RGB colour (level 1: cheap for large images).
Bytes solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b);

// ---- JPEG ---------------------------------------------------------------------------------------------

// One scan of a scan script: the components it codes, its spectral band Ss..Se and the bit positions
// Ah, Al of successive approximation (Ah = Al = 0, Ss = 0, Se = 63 in a sequential file).
struct JpegScan {
    std::vector<int> components;
    int ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegSpec {
    uint32_t width = 1, height = 1;
    int components = 3;        // 1 grey, 3 RGB, 4 CMYK
    bool ycck = false;         // store CMYK as YCCK
    bool adobe_marker = true;  // for 4 components: an APP14 marker (with it, the data is read inverted)
    bool progressive = false;
    int quality = 95;
    bool tables_only = false;       // the quantisation and Huffman tables, no frame
    std::vector<JpegScan> scans{};  // a scan script of the writer's own (progressive when a band is partial)
    RowFn row{};                    // components bytes per pixel
};
Bytes write_jpeg(const JpegSpec& spec);

// The stream with `count` scans of no data added before its EOI, each a copy of its last scan's header.
Bytes with_empty_scans(const Bytes& jpeg, uint32_t count);

// A plain libjpeg decode of a 1- or 3-component JPEG to RGB at eighths/8 of its size (no bound on its
// scans): the pixels the readers must match.
struct RgbPixels {
    Bytes pixels;
    uint32_t width = 0, height = 0;
};
RgbPixels libjpeg_rgb(const Bytes& jpeg, unsigned eighths = 8);

// A JPEG stream of tables only (no frame).
Bytes jpeg_tables_only();

// ---- GIF ----------------------------------------------------------------------------------------------

struct GifFrame {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;
    std::vector<std::array<uint8_t, 3>> local_map{};  // empty: the global map
    std::vector<uint8_t> indices{};                   // width × height, in display order
};
Bytes write_gif(uint32_t screen_w, uint32_t screen_h, const std::vector<std::array<uint8_t, 3>>& global_map,
                const std::vector<GifFrame>& frames);

// LZW data (code size 2, as data blocks with their empty end block) for a run of index 0 coded as
// cheaply as LZW allows: each code names the string before it and one index more, and once the code
// table is full every code names its longest string, 4091 indices, so a byte gives about 2,700 pixels.
// At least `pixels` indices (the last code may give more), then the end code when `end_code`.
Bytes lzw_run(uint64_t pixels, bool end_code);

// A GIF of a w × h screen (global map: index 0 (200, 30, 40), index 1 (10, 20, 30)) and one frame
// placed as `frame` says (its indices unused), with `lzw_blocks` after the code size byte 2, then the
// trailer.
Bytes gif_with_lzw(uint32_t screen_w, uint32_t screen_h, const GifFrame& frame, const Bytes& lzw_blocks);

// ---- WebP ---------------------------------------------------------------------------------------------

// RGB (3 channels) or RGBA (4) pixels, lossless or lossy at `quality`.
Bytes write_webp(const Bytes& pixels, uint32_t w, uint32_t h, int channels, bool lossless,
                 float quality = 90);
// An animation of RGBA frames of w × h, lossless.
Bytes write_animated_webp(const std::vector<Bytes>& frames, uint32_t w, uint32_t h);
// An animation of one frame: the picture of the still WebP `still` (its ALPH and VP8 chunks, or its
// VP8L chunk) at (x, y), both even, on a canvas of canvas_w × canvas_h whose background colour is
// opaque; blended or not. One 1 × 1 lossless pixel on any canvas makes a file of 94 bytes.
Bytes webp_frame_on_canvas(const Bytes& still, uint32_t canvas_w, uint32_t canvas_h, uint32_t x, uint32_t y,
                           bool blend = true);

// ---- BMP ----------------------------------------------------------------------------------------------

struct BmpSpec {
    uint32_t dib_size = 40;
    int32_t width = 1, height = 1;  // negative height: rows top to bottom
    uint16_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> masks{};  // R, G, B (, A): in the header (size ≥ 52) or after a 40-byte one
    std::vector<std::array<uint8_t, 3>> palette{};  // R, G, B
    Bytes pixel_data{};                             // rows (or RLE data) as stored, placed after the palette
};
Bytes write_bmp(const BmpSpec& spec);

// ---- QPX ----------------------------------------------------------------------------------------------

// A zlib stream (level 1) of `data`.
Bytes zlib_of(const Bytes& data);
// A zlib stream (level 1) of `total` bytes produced `chunk` bytes at a time by fill(offset, out).
Bytes zlib_generated(uint64_t total,
                     const std::function<void(uint64_t offset, std::span<uint8_t> out)>& fill);
// A zlib stream (level 1) of `rows` rows of `row_len` bytes, each filled by row(y, out).
Bytes zlib_rows(uint32_t rows, size_t row_len, const RowFn& row);

// A container stream with any version, flags, sides and length field, then `payload`.
Bytes container_file(uint8_t flags, uint32_t w, uint32_t h, uint32_t length, const Bytes& payload,
                     uint8_t version = 6);
// A Legacy VRW file: "VRW", the layout byte, sides, length, payload.
Bytes legacy_vrw_file(uint8_t layout, uint32_t w, uint32_t h, const Bytes& payload);
// A Legacy QPXI file.
Bytes qpxi_file(uint32_t w, uint32_t h, const Bytes& payload);
// The striped stream of w × h pixels of pixel_of(x, y), written by the codec's stripe writer.
Bytes striped_file(uint32_t w, uint32_t h,
                   const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& pixel_of);

// The striped stream of w × h RGB8 pixels, written by the codec's stripe writer.
Bytes striped_file_of(const Bytes& rgb, uint32_t w, uint32_t h);

// RGB8 pixels of w × h from pixel_of(x, y).
Bytes rgb_pixels(uint32_t w, uint32_t h,
                 const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& pixel_of);
// RGBA8 of the same, alpha 255.
Bytes rgba_of(const Bytes& rgb);

}  // namespace qpx::app::test

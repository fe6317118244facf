// Fixture writers over the image libraries' encoders.
#include "fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "deflate.h"
#include "stripe.h"

namespace qpx::app::test {
namespace {

// Appends the low 16 bits of v, low byte first, as the GIF, BMP and QPX headers here need; higher
// bits are dropped. 0x1234 is stored as 34 12.
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
// Little-endian as well, since the low half goes first: 0x11223344 becomes 44 33 22 11. A signed
// value cast to uint32_t keeps its two's complement bits, which is how write_bmp stores a negative
// height.
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF), put16(b, v >> 16);
}

// Stays active in every build, unlike assert, so calls with side effects can be placed inside it.
void check(bool ok) {
    if (!ok) std::abort();  // a fixture bug
}

// libpng's write callback. The io pointer is the Bytes that write_png handed to png_set_write_fn,
// so that vector must outlive the png struct.
void png_append(png_structp png, png_bytep data, size_t len) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Nothing is buffered outside the vector. The function still has to exist: given a null flush
// callback, libpng may fall back to its stdio one, which would treat the io pointer as a FILE*.
void png_no_flush(png_structp) {}
// libpng requires that an error handler does not return. Aborting here is what lets write_png do
// without setjmp.
[[noreturn]] void png_fixture_error(png_structp, png_const_charp) {
    std::abort();
}  // a fixture bug

}  // namespace

namespace {

// PNG stores its integers high byte first, the reverse of put32: 600 (0x258) becomes 00 00 02 58.
void put_be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Appends one PNG chunk: length, four-letter type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, so `start` is taken after the length has been written.
// `type` must have at least four characters.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A non-interlaced PNG whose image data breaks after `rows` rows: their data (unfiltered, flushed to a
// block boundary), then an IDAT chunk holding a deflate block of the reserved type 3.
Bytes broken_png(const PngSpec& s, uint32_t rows) {
    // Samples per pixel, indexed by PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha,
    // 6 RGBA. Types 1 and 5 do not exist in PNG and hold 0.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // Rows are padded to whole bytes, so the bit count is rounded up: 5 palette pixels of 2 bits
    // are 10 bits, (10 + 7) / 8 = 2 bytes.
    const size_t row_len = (size_t(s.width) * channels[s.color_type] * s.bit_depth + 7) / 8;
    Bytes raw;
    Bytes row(row_len);
    for (uint32_t y = 0; y < rows; ++y) {
        s.row(y, row.data());
        raw.push_back(0);  // filter type None
        raw.insert(raw.end(), row.begin(), row.end());
    }
    z_stream z{};
    check(deflateInit(&z, 1) == Z_OK);
    // deflateBound covers a finished stream; the 64 spare bytes leave room for the sync flush
    // marker, so one deflate call can take the whole input.
    Bytes idat(deflateBound(&z, uLong(raw.size())) + 64);
    z.next_in = raw.data(), z.avail_in = uInt(raw.size());
    z.next_out = idat.data(), z.avail_out = uInt(idat.size());
    // Z_SYNC_FLUSH pushes out all pending rows and ends on a byte boundary without closing the
    // stream. A decoder can therefore recover every row given so far, and the next byte it reads
    // starts a new block header.
    check(deflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_in == 0);
    idat.erase(idat.begin() + ptrdiff_t(z.total_out), idat.end());
    // The result is not checked because the stream was deliberately left unfinished, which
    // deflateEnd reports as Z_DATA_ERROR while still freeing its state.
    deflateEnd(&z);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put_be32(ihdr, s.width), put_be32(ihdr, s.height);
    // The three zeros are the compression method, the filter method and no interlacing. Only size,
    // colour type, bit depth and rows are taken from the spec; a palette or trns is not written.
    ihdr.insert(ihdr.end(), {uint8_t(s.bit_depth), uint8_t(s.color_type), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", idat);
    // Deflate reads bits from the lowest up: in 0x07 the first bit marks a final block and the
    // next two give type 3. Consecutive IDAT chunks form one zlib stream, so this byte directly
    // follows the flushed rows.
    put_chunk(out, "IDAT", {0x07});
    return out;
}

}  // namespace

// The log text is copied only after run has returned, so it holds everything run wrote to the
// stream.
Logged logged(const std::function<Result<RgbaBuffer>(std::ostream&)>& run) {
    std::ostringstream log;
    auto r = run(log);
    return {std::move(r), log.str()};
}

Bytes write_png(const PngSpec& s) {
    // This tests whether the optional is set, not its value: 0 also takes this path and gives a
    // file that breaks before its first row.
    if (s.break_after_rows) return broken_png(s, *s.break_after_rows);
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fixture_error, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_compression_level(png, 1);
    // With filter None the stored rows are exactly the bytes that s.row produced, as in
    // broken_png.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (auto c : s.palette) pal.push_back({c[0], c[1], c[2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), int(pal.size()));
    std::vector<png_byte> alphas;
    png_color_16 key{};
    if (!s.trns.empty()) {
        // In a palette image trns is a list of alphas, one for each leading palette entry; entries
        // beyond the list stay opaque. For other colour types it is a single colour key, given as
        // one grey value or three RGB samples in the image's own bit depth.
        if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
            for (uint16_t a : s.trns) alphas.push_back(png_byte(a));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else {
            if (s.trns.size() == 1) key.gray = s.trns[0];
            if (s.trns.size() == 3) key.red = s.trns[0], key.green = s.trns[1], key.blue = s.trns[2];
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    // For Adam7 this returns 7 passes. Full rows are passed in every time and libpng picks the
    // pixels that belong to the current pass, so s.row is called seven times for each y and must
    // give the same data each time.
    const int passes = s.interlaced ? png_set_interlace_handling(png) : 1;
    Bytes row(png_get_rowbytes(png, info));
    for (int p = 0; p < passes; ++p)
        for (uint32_t y = 0; y < s.height; ++y) {
            s.row(y, row.data());
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Relies on the PngSpec defaults, 8-bit RGB without interlacing, which fix the three bytes per
// pixel that the row function writes.
Bytes solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    PngSpec s;
    s.width = w, s.height = h;
    s.row = [=](uint32_t, uint8_t* row) {
        for (uint32_t x = 0; x < w; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    };
    return write_png(s);
}

Bytes write_jpeg(const JpegSpec& s) {
    jpeg_compress_struct c{};
    // The standard error manager prints the message and exits the process on a fatal error, so the
    // libjpeg calls below need no result checks.
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null makes jpeg_mem_dest allocate with malloc and grow the buffer as needed.
    // buf and size hold their final values only once the stream has been ended, and the caller
    // must free the buffer.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    // Derives the defaults from in_color_space, so that must be set first; everything set below
    // would be overwritten if this ran later. RGB input is stored as YCbCr by default.
    jpeg_set_defaults(&c);
    if (s.components == 4) {
        jpeg_set_colorspace(&c, s.ycck ? JCS_YCCK : JCS_CMYK);
        // Must follow jpeg_set_colorspace, which sets this flag itself for CMYK and YCCK.
        c.write_Adobe_marker = s.adobe_marker ? TRUE : FALSE;
    }
    jpeg_set_quality(&c, s.quality, TRUE);
    // Installs libjpeg's own progressive scan script. A script in s.scans is assigned afterwards
    // and so replaces it.
    if (s.progressive) jpeg_simple_progression(&c);
    std::vector<jpeg_scan_info> script;
    for (const JpegScan& scan : s.scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = int(scan.components.size());
        std::copy(scan.components.begin(), scan.components.end(), info.component_index);
        info.Ss = scan.ss, info.Se = scan.se, info.Ah = scan.ah, info.Al = scan.al;
        script.push_back(info);
    }
    // libjpeg keeps the pointer and does not copy the array, so `script` has to stay alive and
    // unchanged until compression is finished.
    if (!script.empty()) c.scan_info = script.data(), c.num_scans = int(script.size());
    // jpeg_write_tables emits a complete stream of its own, from SOI to EOI, so the start and
    // finish calls are left out. s.row is not called and may be empty.
    if (s.tables_only) {
        jpeg_write_tables(&c);
    } else {
        jpeg_start_compress(&c, TRUE);
        Bytes row(size_t(s.width) * s.components);
        // jpeg_write_scanlines advances next_scanline, which both drives the loop and tells s.row
        // which row to fill.
        while (c.next_scanline < c.image_height) {
            s.row(c.next_scanline, row.data());
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
    }
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not release the memory destination's buffer, so it can still
    // be copied here before it is freed.
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

Bytes jpeg_tables_only() {
    JpegSpec s;
    s.tables_only = true;
    return write_jpeg(s);
}

Bytes with_empty_scans(const Bytes& jpeg, uint32_t count) {
    // The writer's own stream: the last SOS marker is the last 0xFF 0xDA not followed by a stuffed byte.
    size_t sos = 0;
    // Entropy-coded data never contains FF DA, because an FF byte there is followed by a stuffed
    // 00 or a restart marker. The bound keeps the two length bytes after the marker inside the
    // vector.
    for (size_t i = 0; i + 4 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
    // A JPEG starts with SOI, so position 0 cannot be an SOS and serves as "not found". The stream
    // must also end exactly in EOI, as its last two bytes are cut off and put back below.
    check(sos > 0 && jpeg.size() >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9);
    // The marker's two bytes plus its length field, which counts itself: a scan of three
    // components has length 12, so 14 bytes are copied.
    const size_t header = 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    for (uint32_t k = 0; k < count; ++k)
        out.insert(out.end(), jpeg.begin() + ptrdiff_t(sos), jpeg.begin() + ptrdiff_t(sos + header));
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

// Scaling is done inside the decoder and rounds sizes up: a width of 17 at 4 eighths gives 9. This
// is why the buffer is sized from output_width and output_height, which are valid once
// decompression has started.
RgbPixels libjpeg_rgb(const Bytes& jpeg, unsigned eighths) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    check(jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK);
    d.out_color_space = JCS_RGB;
    d.scale_num = eighths, d.scale_denom = 8;
    jpeg_start_decompress(&d);
    RgbPixels out{Bytes(size_t(d.output_width) * d.output_height * 3), d.output_width, d.output_height};
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
        check(jpeg_read_scanlines(&d, &row, 1) == 1);
    }
    // Ends the decode without reading on to the end of the stream, as jpeg_finish_decompress
    // would.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

namespace {

// giflib takes any count other than len as a failed write, so the full length is always returned.
int gif_append(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapDeleter>;

// giflib accepts only colour maps whose size is a power of two, so the list is padded with black:
// 3 colours give a map of 4, and 1 colour gives 2.
MapPtr make_map(const std::vector<std::array<uint8_t, 3>>& colours) {
    int size = 2;
    while (size < int(colours.size())) size *= 2;
    std::vector<GifColorType> c(size_t(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); ++i) c[i] = {colours[i][0], colours[i][1], colours[i][2]};
    return MapPtr(GifMakeMapObject(size, c.data()));
}

}  // namespace

Bytes write_gif(uint32_t screen_w, uint32_t screen_h, const std::vector<std::array<uint8_t, 3>>& global_map,
                const std::vector<GifFrame>& frames) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &err);
    check(gif != nullptr);
    // Selects GIF89a, which graphics control extensions belong to. The version goes into the
    // file's first bytes, so it must be set before the screen descriptor is written.
    EGifSetGifVersion(gif, true);
    MapPtr global = global_map.empty() ? nullptr : make_map(global_map);
    check(EGifPutScreenDesc(gif, int(screen_w), int(screen_h), 8, 0, global.get()) == GIF_OK);
    for (const GifFrame& f : frames) {
        // A negative index means no transparency and no extension. The extension applies to the
        // image that follows, so it has to come before EGifPutImageDesc.
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, f.transparent};
            GifByteType ext[4];
            const size_t len = EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK);
        }
        MapPtr local = f.local_map.empty() ? nullptr : make_map(f.local_map);
        check(EGifPutImageDesc(gif, int(f.left), int(f.top), int(f.width), int(f.height), f.interlaced,
                               local.get()) == GIF_OK);
        std::vector<uint32_t> order;
        if (f.interlaced) {
            // giflib writes lines in the order it is given them, so the four interlace passes are
            // laid out here. For height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
            // 9.
            for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
                for (uint32_t y = start; y < f.height; y += step) order.push_back(y);
        } else {
            for (uint32_t y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (uint32_t y : order) {
            // A copy, because EGifPutLine takes a writable line and may mask its values. f.indices
            // must hold width × height entries.
            Bytes line(f.indices.begin() + ptrdiff_t(y * f.width),
                       f.indices.begin() + ptrdiff_t((y + 1) * f.width));
            check(EGifPutLine(gif, line.data(), int(f.width)) == GIF_OK);
        }
    }
    check(EGifCloseFile(gif, &err) == GIF_OK);
    return out;
}

Bytes lzw_run(uint64_t pixels, bool end_code) {
    // The decoder's state, mirrored: the next code it will define (capped once the table is full) and
    // the width of the codes, which grows as it passes a power of two.
    uint32_t running = 6, bits = 3, max1 = 8;
    uint64_t acc = 0;
    uint32_t held = 0;
    Bytes codes;
    auto put = [&](uint32_t code) {
        acc |= uint64_t(code) << held;
        held += bits;
        // Codes are packed from the lowest bit up. Fewer than 8 bits stay behind after each call,
        // so acc never holds more than 19 bits.
        for (; held >= 8; held -= 8, acc >>= 8) codes.push_back(uint8_t(acc));
        // The width changes after a code is written, never within it. Writing code 7 takes running
        // from 8 to 9, past max1 = 8, so code 8 is the first with 4 bits. Growth stops at 12 bits,
        // and running stops at 4097 when the table is full.
        if (running < 4097 && ++running > max1 && bits < 12) max1 <<= 1, ++bits;
    };
    put(4);  // clear
    // put(4) counted the clear code as if it defined an entry, so the state is set back to what a
    // decoder has after a clear.
    running = 6, bits = 3, max1 = 8;
    put(0);
    uint64_t out = 1;
    uint32_t length = 1;  // of the string the last code named
    while (out < pixels) {
        if (running < 4097) {
            // Code 6 names two indices, 7 names three, and so on: code c names c - 4. The totals
            // run 1, 3, 6, 10 until code 4095, with its 4091 indices, fills the table and is then
            // repeated.
            put(running - 1);  // the code about to be defined: the last string and its first index
            ++length;
        } else {
            put(4095);
        }
        out += length;
    }
    if (end_code) put(5);
    // Writes the last partial byte, its unused high bits zero.
    if (held > 0) codes.push_back(uint8_t(acc));
    Bytes blocks;
    // GIF data blocks carry a one-byte length, so 600 bytes of codes become blocks of 255, 255 and
    // 90. The closing 0 ends the list.
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        blocks.push_back(uint8_t(n));
        blocks.insert(blocks.end(), codes.begin() + ptrdiff_t(at), codes.begin() + ptrdiff_t(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

Bytes gif_with_lzw(uint32_t screen_w, uint32_t screen_h, const GifFrame& frame, const Bytes& lzw_blocks) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, screen_w), put16(out, screen_h);
    // 0x80 marks a global map, and its low three bits at 0 mean two entries. The background index
    // and aspect byte follow, then the two RGB colours.
    out.insert(out.end(), {0x80, 0, 0, 200, 30, 40, 10, 20, 30});  // a global map of two colours
    out.push_back(0x2C);
    put16(out, frame.left), put16(out, frame.top), put16(out, frame.width), put16(out, frame.height);
    out.push_back(frame.interlaced ? 0x40 : 0x00);
    // GIF's smallest LZW code size, 2, even though the map has only two colours. lzw_run's clear
    // and end codes depend on this value.
    out.push_back(2);
    out.insert(out.end(), lzw_blocks.begin(), lzw_blocks.end());
    out.push_back(0x3B);
    return out;
}

// libwebp allocates the output, so it is copied and then released with WebPFree. A size of 0 is
// its failure result. quality has no effect on a lossless picture.
Bytes write_webp(const Bytes& pixels, uint32_t w, uint32_t h, int channels, bool lossless, float quality) {
    uint8_t* data = nullptr;
    const int stride = int(w) * channels;
    size_t size = 0;
    if (lossless)
        size = channels == 4 ? WebPEncodeLosslessRGBA(pixels.data(), int(w), int(h), stride, &data)
                             : WebPEncodeLosslessRGB(pixels.data(), int(w), int(h), stride, &data);
    else
        size = channels == 4 ? WebPEncodeRGBA(pixels.data(), int(w), int(h), stride, quality, &data)
                             : WebPEncodeRGB(pixels.data(), int(w), int(h), stride, quality, &data);
    check(size > 0);
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

Bytes write_animated_webp(const std::vector<Bytes>& frames, uint32_t w, uint32_t h) {
    WebPAnimEncoderOptions options;
    check(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(int(w), int(h), &options);
    check(enc != nullptr);
    WebPConfig config;
    check(WebPConfigInit(&config));
    config.lossless = 1;
    int timestamp = 0;
    for (const Bytes& f : frames) {
        WebPPicture pic;
        check(WebPPictureInit(&pic));
        // use_argb must be set before the import so the pixels stay ARGB; otherwise they would be
        // converted to YUV, which loses colour detail.
        pic.width = int(w), pic.height = int(h), pic.use_argb = 1;
        check(WebPPictureImportRGBA(&pic, f.data(), int(w) * 4));
        check(WebPAnimEncoderAdd(enc, &pic, timestamp, &config));
        // The encoder keeps its own copy of an added frame, so each picture can be freed at once.
        WebPPictureFree(&pic);
        timestamp += 100;
    }
    // A null frame closes the animation and gives the end time of the last frame. Two frames start
    // at 0 and 100 ms and this call passes 200, so both last 100 ms.
    check(WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr));
    WebPData data;
    WebPDataInit(&data);
    check(WebPAnimEncoderAssemble(enc, &data));
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

Bytes webp_frame_on_canvas(const Bytes& still, uint32_t canvas_w, uint32_t canvas_h, uint32_t x, uint32_t y,
                           bool blend) {
    // The still picture's chunks after its RIFF header, less a VP8X chunk: its ALPH and VP8, or VP8L.
    check(still.size() > 20 && std::equal(still.begin() + 8, still.begin() + 12, "WEBP"));
    // The RIFF header takes 12 bytes. A VP8X chunk, if present, is an 8-byte chunk header with 10
    // bytes of payload, hence the 18 to skip.
    size_t at = 12;
    if (std::equal(still.begin() + 12, still.begin() + 16, "VP8X")) at += 18;
    const Bytes frame_data(still.begin() + ptrdiff_t(at), still.end());
    WebPBitstreamFeatures f;
    check(WebPGetFeatures(still.data(), still.size(), &f) == VP8_STATUS_OK);
    auto put24 = [](Bytes& b, uint32_t v) {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    };
    auto tag = [](Bytes& b, const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
    };
    Bytes b;
    // The RIFF size is written as 0 for now and patched at the end, when the full length is known.
    tag(b, "RIFF"), put32(b, 0), tag(b, "WEBP");
    // Flag 0x02 announces an animation and 0x10 alpha; three reserved bytes follow. Canvas and
    // frame sides are stored less one, so 1 is written as 0.
    tag(b, "VP8X"), put32(b, 10), b.push_back(0x02 | (f.has_alpha ? 0x10 : 0)), put24(b, 0);
    put24(b, canvas_w - 1), put24(b, canvas_h - 1);
    // The background is stored as B, G, R, A: the bytes 60 50 40 FF are red 0x40, green 0x50, blue
    // 0x60, opaque. The two zero bytes after it are a loop count of 0, which means endless.
    tag(b, "ANIM"), put32(b, 6), put32(b, 0xFF405060), b.push_back(0), b.push_back(0);
    // The 16 bytes are the frame's own fields: five 24-bit values and one flag byte. The picture's
    // chunks are nested after them and count towards the same size.
    tag(b, "ANMF"), put32(b, uint32_t(16 + frame_data.size()));
    // Offsets are stored in units of two pixels, which is why x and y have to be even.
    put24(b, x / 2), put24(b, y / 2), put24(b, uint32_t(f.width - 1)), put24(b, uint32_t(f.height - 1));
    // Each frame lasts 100 ms. Bit 1 of the flags means "do not blend", so blending is the zero
    // case.
    put24(b, 100), b.push_back(blend ? 0 : 2);
    b.insert(b.end(), frame_data.begin(), frame_data.end());
    // The RIFF size leaves out the tag and the size field itself, 8 bytes in all.
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return b;
}

Bytes write_bmp(const BmpSpec& s) {
    Bytes dib;
    put32(dib, s.dib_size);
    // The 12-byte header has 16-bit sides and no compression or palette fields, so a large or
    // negative side does not survive in it.
    if (s.dib_size == 12) {
        put16(dib, uint32_t(s.width)), put16(dib, uint32_t(s.height)), put16(dib, 1), put16(dib, s.bits);
    } else {
        put32(dib, uint32_t(s.width)), put32(dib, uint32_t(s.height)), put16(dib, 1), put16(dib, s.bits);
        put32(dib, s.compression), put32(dib, uint32_t(s.pixel_data.size())), put32(dib, 2835),
            put32(dib, 2835);
        put32(dib, uint32_t(s.palette.size())), put32(dib, 0);
    }
    Bytes extra;  // masks after a 40-byte header, or inside a longer one
    // Mask i belongs at header offset 40 + 4i. A 56-byte header takes four masks, at 40, 44, 48
    // and 52; a 40-byte header takes none, so they all go to `extra`.
    for (size_t i = 0; i < s.masks.size(); ++i)
        put32(s.dib_size > 40 && 40 + 4 * i < s.dib_size ? dib : extra, s.masks[i]);
    // Fills the remaining fields of a longer header with zeros, so the header is as long as its
    // size field says.
    dib.resize(s.dib_size, 0);
    Bytes pal;
    for (auto c : s.palette) {
        // BMP palettes are stored blue first. Entries have a fourth, zero byte except after the
        // 12-byte header, where they are three bytes long.
        pal.push_back(c[2]), pal.push_back(c[1]), pal.push_back(c[0]);
        if (s.dib_size != 12) pal.push_back(0);
    }
    Bytes out = {'B', 'M'};
    // The pixel data starts after the 14-byte file header and all parts before it: 14 + 40 = 54
    // for a plain 24-bit file. The parts must be appended in the same order below.
    const uint32_t offset = uint32_t(14 + dib.size() + extra.size() + pal.size());
    put32(out, uint32_t(offset + s.pixel_data.size())), put32(out, 0), put32(out, offset);
    for (const Bytes* part : std::initializer_list<const Bytes*>{&dib, &extra, &pal, &s.pixel_data})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes zlib_of(const Bytes& data) {
    return zlib_generated(data.size(), [&](uint64_t at, std::span<uint8_t> out) {
        if (!out.empty()) std::memcpy(out.data(), data.data() + at, out.size());  // no null pointers
    });
}

// Neither input nor output is checked against a size limit, and only one chunk of input is held at
// a time. fill is called with rising, gapless offsets and must write the whole span.
Bytes zlib_generated(uint64_t total, const std::function<void(uint64_t, std::span<uint8_t>)>& fill) {
    z_stream z{};
    check(deflateInit(&z, 1) == Z_OK);
    // Chunks are at most 1 MiB, so a total of 2.5 MiB takes three calls. A total of 0 gives an
    // empty chunk and one call with an empty span, and still yields a valid stream.
    Bytes out, chunk(size_t(std::min<uint64_t>(total, 1 << 20))), buf(1 << 16);
    uint64_t at = 0;
    for (;;) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), total - at));
        fill(at, std::span<uint8_t>(chunk.data(), n));
        at += n;
        z.next_in = chunk.data();
        z.avail_in = uInt(n);
        // The last chunk is passed with Z_FINISH straight away, so no extra empty round is needed
        // when total is a multiple of the chunk size.
        const int flush = at == total ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// Holds all rows in memory before compressing, unlike zlib_generated. Every row must fill exactly
// row_len bytes.
Bytes zlib_rows(uint32_t rows, size_t row_len, const RowFn& row) {
    Bytes data(size_t(rows) * row_len);
    for (uint32_t y = 0; y < rows; ++y) row(y, data.data() + size_t(y) * row_len);
    auto z = zlib_compress(data, 1);  // the codec's deflate: faster than zlib's for large fixtures
    check(z.ok());
    return std::move(*z);
}

// The header is 20 bytes, ending in two zero bytes. `length` is written as given and not compared
// with the payload, so a test can make the two disagree.
Bytes container_file(uint8_t flags, uint32_t w, uint32_t h, uint32_t length, const Bytes& payload,
                     uint8_t version) {
    Bytes f = {'V', 'R', 'W', 0, version, flags};
    put32(f, w), put32(f, h), put32(f, length), put16(f, 0);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A 16-byte header in which the layout byte sits where container_file writes a 0. The length field
// is taken from the payload here.
Bytes legacy_vrw_file(uint8_t layout, uint32_t w, uint32_t h, const Bytes& payload) {
    Bytes f = {'V', 'R', 'W', layout};
    put32(f, w), put32(f, h), put32(f, uint32_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// An 18-byte header: the four letters, two zero bytes, both sides and the payload's length.
Bytes qpxi_file(uint32_t w, uint32_t h, const Bytes& payload) {
    Bytes f = {'Q', 'P', 'X', 'I', 0, 0};
    put32(f, w), put32(f, h), put32(f, uint32_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Calls pixel_of row by row from the top left. Pixel (1, 2) of a 4-wide image lands at (2 × 4 + 1)
// × 3 = 27.
Bytes rgb_pixels(uint32_t w, uint32_t h,
                 const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& pixel_of) {
    Bytes p(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto c = pixel_of(x, y);
            std::memcpy(&p[(size_t(y) * w + x) * 3], c.data(), 3);
        }
    return p;
}

Bytes rgba_of(const Bytes& rgb) {
    Bytes out;
    out.reserve(rgb.size() / 3 * 4);
    // The bound takes whole pixels only: 7 input bytes give two RGBA pixels, and the odd byte at
    // the end is dropped.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

// A failed encode aborts the test run through check, so callers get a finished stream, moved out
// of the encoder's result.
Bytes striped_file_of(const Bytes& rgb, uint32_t w, uint32_t h) {
    auto r = encode_stripe_full(rgb, w, h, 0, 0);
    check(r.ok());
    return std::move(r->data);
}

Bytes striped_file(uint32_t w, uint32_t h,
                   const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& pixel_of) {
    return striped_file_of(rgb_pixels(w, h, pixel_of), w, h);
}

}  // namespace qpx::app::test

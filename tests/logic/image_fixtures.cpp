// Writers of the test images, through libpng, libjpeg, giflib and libwebp.
#include "image_fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace qpx::test {
namespace {

// Builds complete image files in memory and returns their bytes as a string. Samples travel in
// Pixels, row by row from the top with the channels interleaved; pattern makes them repeatably and
// as_rgb reduces them to three channels. The PNG functions all go through write_png and the JPEG
// ones through write_jpeg, while GIF and WebP call their libraries directly and BMP is put
// together by hand. libpng and giflib append to the string through callbacks, whereas libjpeg and
// libwebp allocate a buffer that is copied and then freed. Callers must supply as many samples as
// the dimensions ask for.
void append_to(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Needed although it does nothing: given a null flush function, libpng falls back to its own,
// which would take the string pointer for a FILE.
void flush_nothing(png_structp) {}

// rows: each row's bytes as libpng wants them for the header given.
std::string write_png(uint32_t w, uint32_t h, int color_type, int depth, const std::vector<std::vector<uint8_t>>& rows,
                      const std::vector<uint8_t>& palette = {}) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png write failed");
    }
    png_set_write_fn(png, &out, append_to, flush_nothing);
    png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    // Takes whole RGB triples only: 7 bytes give two entries and the last byte is ignored.
    for (size_t i = 0; i + 2 < palette.size(); i += 3) plte.push_back({palette[i], palette[i + 1], palette[i + 2]});
    // The palette has to be set before png_write_info, which writes the chunks that come ahead of
    // the pixels.
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    png_write_info(png, info);
    for (const auto& row : rows) png_write_row(png, const_cast<png_bytep>(row.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::vector<uint8_t>> rows_of(const Pixels& p) {
    std::vector<std::vector<uint8_t>> rows;
    const size_t stride = size_t(p.width) * p.channels;
    for (uint32_t y = 0; y < p.height; ++y) {
        rows.emplace_back(p.samples.begin() + static_cast<std::ptrdiff_t>(y * stride),
                          p.samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    return rows;
}

// The channel count must fit the colour space: 1 for greyscale, 4 for CMYK.
std::string write_jpeg(const Pixels& p, J_COLOR_SPACE space) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // Set before jpeg_create_compress, because errors raised there already go through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = p.channels;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so they come after it. Naming the same space for the
    // file then keeps the samples from being converted.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(p.width) * p.channels;
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buf and size are final only after jpeg_finish_compress. The library allocated the buffer,
    // and freeing it is left to us.
    std::string out(reinterpret_cast<char*>(buf), size);
    std::free(buf);
    return out;
}

int gif_append(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    // giflib takes any count other than n as a failed write.
    return n;
}

// Lowest byte first: 54 in 4 bytes becomes 36 00 00 00 in hex.
void put_le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Pixels pattern(uint32_t width, uint32_t height, uint8_t channels, uint32_t seed) {
    Pixels p{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint8_t c = 0; c < channels; ++c) {
                // The sum wraps at 256. For x 3, y 2, channel 1 and seed 0 it is 21 + 26 + 61 + 0
                // + (6 >> 2) = 109. Without the x * y term each row would be the one above plus
                // 13.
                p.samples[(size_t(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(x * 7 + y * 13 + c * 61 + seed * 29 + ((x * y) >> 2));
            }
        }
    }
    return p;
}

// One or two channels repeat the first sample as grey. Otherwise the first three are taken as they
// are and a fourth is dropped, with no conversion from CMYK.
std::vector<uint8_t> as_rgb(const Pixels& p) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(p.width) * p.height * 3);
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint8_t* s = &p.samples[i * p.channels];
        if (p.channels <= 2) {
            rgb.insert(rgb.end(), {s[0], s[0], s[0]});
        } else {
            rgb.insert(rgb.end(), {s[0], s[1], s[2]});
        }
    }
    return rgb;
}

// For 1, 3 or 4 channels; any other count would be labelled RGB while its rows had another length.
std::string png_file(const Pixels& p) {
    const int type = p.channels == 1 ? PNG_COLOR_TYPE_GRAY : p.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    return write_png(p.width, p.height, type, 8, rows_of(p));
}

// Takes three channels. Doubling the byte scales exactly: 128 becomes 0x8080 = 32896, and both
// 32896 / 257 and its high byte give 128 again.
std::string png16_file(const Pixels& rgb) {
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& row8 : rows_of(rgb)) {
        std::vector<uint8_t> row;
        for (uint8_t v : row8) row.insert(row.end(), {v, v});  // v * 257, big-endian
        rows.push_back(std::move(row));
    }
    return write_png(rgb.width, rgb.height, PNG_COLOR_TYPE_RGB, 16, rows);
}

std::string palette_png_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& palette,
                             const std::vector<uint8_t>& indices) {
    // At depth 8 each index takes a whole byte, however small the palette is.
    return write_png(width, height, PNG_COLOR_TYPE_PALETTE, 8, rows_of(Pixels{width, height, 1, indices}), palette);
}

std::string jpeg_grey_file(const Pixels& grey) { return write_jpeg(grey, JCS_GRAYSCALE); }

std::string jpeg_cmyk_file(const Pixels& cmyk) { return write_jpeg(cmyk, JCS_CMYK); }

std::string gif_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& indices) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &err);
    std::vector<GifColorType> colors(256);
    // Entries past the end of the palette stay black. The map keeps all 256 because giflib wants a
    // power of two.
    for (size_t i = 0; i < 256 && i * 3 + 2 < palette.size(); ++i) {
        colors[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    }
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
    std::vector<GifPixelType> row(width);
    for (uint32_t y = 0; y < height; ++y) {
        // EGifPutLine takes a pointer to non-const pixels, so it gets a copy of the row.
        std::memcpy(row.data(), &indices[size_t(y) * width], width);
        EGifPutLine(gif, row.data(), static_cast<int>(width));
    }
    // Closing writes the end of the file, so out is complete only after this. giflib has its own
    // copy of the map, and ours is freed separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

std::string bmp_file(const Pixels& rgb) {
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16, while a width
    // of 4 fits its 12 exactly.
    const uint32_t stride = (rgb.width * 3 + 3) / 4 * 4;
    const uint32_t data_size = stride * rgb.height;
    std::string out = "BM";
    // The pixels start after 54 bytes, a 14-byte file header and the 40-byte one that follows it.
    // A 5x2 image makes 54 + 32 = 86.
    put_le(out, 54 + data_size, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);  // BITMAPINFOHEADER
    put_le(out, rgb.width, 4);
    put_le(out, rgb.height, 4);  // positive: bottom-up
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);  // BI_RGB
    put_le(out, data_size, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    // Testing before decrementing runs y from height - 1 down to 0 without an unsigned wrap in the
    // body, so the bottom row is stored first.
    for (uint32_t y = rgb.height; y-- > 0;) {
        std::string row;
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const uint8_t* p = &rgb.samples[(size_t(y) * rgb.width + x) * 3];
            // BMP stores blue, green, red.
            row.push_back(static_cast<char>(p[2]));
            row.push_back(static_cast<char>(p[1]));
            row.push_back(static_cast<char>(p[0]));
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// Lossless, so a decoder gives back the same RGB values. The stride passed is in bytes, without
// padding.
std::string webp_file(const Pixels& rgb) {
    uint8_t* buf = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb.samples.data(), static_cast<int>(rgb.width),
                                              static_cast<int>(rgb.height), static_cast<int>(rgb.width * 3), &buf);
    std::string out(reinterpret_cast<char*>(buf), size);
    WebPFree(buf);
    return out;
}

}  // namespace qpx::test

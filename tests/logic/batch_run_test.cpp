// The batch worker over real files of every format it reads and of every kind it must refuse: its
// messages, each result's fields, the outputs and the compression log.
#include "logic/batch_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "app/fakes.h"
#include "app/gated_codec.h"
#include "common/file_io.h"
#include "fixtures.h"
#include "image_files/image_decoders.h"
#include "logic/compress_log.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Test pictures and their files, written by the image libraries (the image-files tests' writers).
struct Pixels {
    uint32_t width = 0, height = 0;
    uint8_t channels = 3;
    Bytes samples;  // `channels` per pixel, rows top to bottom
};

// Every sample different enough from its neighbours to catch swapped channels or rows.
Pixels pattern(uint32_t w, uint32_t h, uint8_t channels, uint32_t seed) {
    Pixels p{w, h, channels, Bytes(size_t(w) * h * channels)};
    for (size_t i = 0; i < p.samples.size(); ++i) {
        const size_t px = i / channels, x = px % w, y = px / w, c = i % channels;
        p.samples[i] = static_cast<uint8_t>(x * 7 + y * 13 + c * 61 + seed * 29 + ((x * y) >> 2));
    }
    return p;
}

// The RGB8 picture a converter makes of it: alpha dropped, grey copied into R, G and B.
Bytes as_rgb(const Pixels& p) {
    Bytes rgb;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint8_t* s = &p.samples[i * p.channels];
        rgb.insert(rgb.end(), {s[0], p.channels < 3 ? s[0] : s[1], p.channels < 3 ? s[0] : s[2]});
    }
    return rgb;
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

test::RowFn rows_of(const Pixels& p, bool sixteen_bit = false) {
    return [&p, sixteen_bit](uint32_t y, uint8_t* row) {
        const size_t n = size_t(p.width) * p.channels;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = p.samples[y * n + i];
            if (sixteen_bit) {
                row[2 * i] = row[2 * i + 1] = v;  // v * 257: any scaling to 8 bits gives v back
            } else {
                row[i] = v;
            }
        }
    };
}

std::string png_file(const Pixels& p, bool sixteen_bit = false) {
    // grey, grey and alpha, RGBA, RGB
    const int type = p.channels == 1 ? 0 : p.channels == 2 ? 4 : p.channels == 4 ? 6 : 2;
    return text_of(test::write_png({.width = p.width,
                                    .height = p.height,
                                    .color_type = type,
                                    .bit_depth = sixteen_bit ? 16 : 8,
                                    .row = rows_of(p, sixteen_bit)}));
}

std::string jpeg_file(const Pixels& p) {
    return text_of(test::write_jpeg(
        {.width = p.width, .height = p.height, .components = p.channels, .row = rows_of(p)}));
}

std::string bmp_file(const Pixels& rgb) {
    const uint32_t stride = (rgb.width * 3 + 3) / 4 * 4;
    Bytes data(size_t(stride) * rgb.height, 0);
    for (uint32_t y = 0; y < rgb.height; ++y) {  // bottom-up, B, G, R
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const uint8_t* s = &rgb.samples[(size_t(y) * rgb.width + x) * 3];
            uint8_t* d = &data[size_t(rgb.height - 1 - y) * stride + x * 3];
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    }
    return text_of(
        test::write_bmp({.width = int32_t(rgb.width), .height = int32_t(rgb.height), .pixel_data = data}));
}

constexpr int64_t kLogClock = 1700000000;  // 22:13:20 UTC
constexpr uint64_t kEncodeMs = 7;          // every encode takes 7 ms on the test's clock

std::string read_bytes(const std::filesystem::path& p) {
    return qpx::test::read_text(p);
}

ByteSpan span_of(const std::string& s) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The messages of a batch, its Encoding notes included when asked.
std::vector<BatchMsg> drain(Receiver<BatchMsg>& rx, bool with_encoding = false) {
    std::vector<BatchMsg> out;
    while (std::optional<BatchMsg> m = rx.try_recv())
        if (with_encoding || !std::holds_alternative<batch_msg::Encoding>(*m)) out.push_back(std::move(*m));
    return out;
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(in); }

    BatchJob job(std::vector<std::filesystem::path> inputs) {
        BatchJob j;
        j.inputs = std::move(inputs);
        j.preset = EncodePreset::fast();  // lossless: outputs decode to the input pixels
        j.cancel = std::make_shared<std::atomic<bool>>(false);
        j.log_path = home.log_file();
        j.unix_now = [] { return kLogClock; };
        auto t = std::make_shared<platform::MonotonicTime>();
        j.monotonic_now = [t] { return *t += std::chrono::milliseconds(kEncodeMs); };
        return j;
    }

    // The files and the end (the Encoding notes when asked).
    std::vector<BatchMsg> run(const BatchJob& j, bool with_encoding = false) {
        auto [tx, rx] = make_channel<BatchMsg>();
        run_batch(j, tx);
        return drain(rx, with_encoding);
    }

    std::filesystem::path put(const std::string& name, const std::string& bytes) {
        qpx::test::write_text(in / name, bytes);
        return in / name;
    }

    qpx::test::TempHome home;
    std::filesystem::path in = home.dir() / "in";
};

std::vector<BatchFileResult> files_of(const std::vector<BatchMsg>& msgs) {
    std::vector<BatchFileResult> out;
    for (const BatchMsg& m : msgs) {
        if (auto* f = std::get_if<batch_msg::File>(&m)) out.push_back(f->result);
    }
    return out;
}

std::string mb(double v) {
    return strf("{:.1}", v);
}

// The log line the writer makes of a converted file (the quoting rules are tested with the writer).
std::string expected_line(const std::string& name, const BatchFileResult& r, const std::string& encoder) {
    const double o = static_cast<double>(r.original_size) / 1024.0,
                 c = static_cast<double>(r.compressed_size) / 1024.0;
    return strf("\"{}\",{},{},{},{},{:.2},{}{},Fast,{},{},22:13:20\n", name, r.width, r.height, mb(o), mb(c),
                o / c * 1.0, c >= o ? "+" : "-", mb(c >= o ? c - o : o - c), csv_field(encoder), kEncodeMs);
}

TEST_F(BatchRun, ConvertsEveryFormatByContentAndReportsEveryFailure) {
    // Pictures whose RGB8 form is known exactly, and the JPEGs, whose pixels are the decoder's.
    const Pixels rgba = pattern(40, 24, 4, 1), rgb16 = pattern(33, 17, 3, 2), grey = pattern(21, 30, 1, 3);
    const Pixels rgb = pattern(48, 20, 3, 4), cmyk = pattern(32, 16, 4, 5);
    const Pixels grey_alpha = pattern(19, 9, 2, 6);
    Pixels opaque = pattern(23, 11, 4, 7);
    for (size_t i = 3; i < opaque.samples.size(); i += 4) opaque.samples[i] = 255;
    std::vector<std::array<uint8_t, 3>> palette(256);
    Bytes indices(37 * 19), from_palette;
    for (size_t i = 0; i < palette.size(); ++i) {
        palette[i] = {uint8_t(i * 37 + 11), uint8_t(i * 91 + 3), uint8_t(255 - i)};
    }
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i * 7) % 251);
    for (uint8_t k : indices) from_palette.insert(from_palette.end(), palette[k].begin(), palette[k].end());
    const std::string palette_png = text_of(
        test::write_png({.width = 37,
                         .height = 19,
                         .color_type = 3,
                         .palette = palette,
                         .row = [&](uint32_t y, uint8_t* row) { std::copy_n(&indices[y * 37], 37, row); }}));
    const std::string gif =
        text_of(test::write_gif(37, 19, palette, {{.width = 37, .height = 19, .indices = indices}}));
    const std::string png = png_file(rgb);

    struct Case {
        std::string name;                  // file name as written on disk
        std::string shown;                 // file_name of the result
        std::optional<std::string> bytes;  // none: no such file; "" with folder: a folder
        bool folder = false;
        std::optional<Bytes> exact;  // the pixels a lossless round trip must give back
        uint32_t width = 0, height = 0;
        std::string error;         // empty: converted; else the error text or (ending in "*") its beginning
        bool transparent = false;  // some pixel has alpha below 255: its transparency is dropped
    };
    const std::vector<Case> cases = {
        {"alpha.png", "alpha.png", png_file(rgba), false, as_rgb(rgba), 40, 24, "", true},
        {"grey alpha.png", "grey alpha.png", png_file(grey_alpha), false, as_rgb(grey_alpha), 19, 9, "",
         true},
        {"opaque.png", "opaque.png", png_file(opaque), false, as_rgb(opaque), 23, 11, ""},
        {"deep.png", "deep.png", png_file(rgb16, true), false, as_rgb(rgb16), 33, 17, ""},
        {"grey8.png", "grey8.png", png_file(grey), false, as_rgb(grey), 21, 30, ""},
        {"palette.png", "palette.png", palette_png, false, from_palette, 37, 19, ""},
        {"grey.jpg", "grey.jpg", jpeg_file(grey), false, std::nullopt, 21, 30, ""},
        {"cmyk.jpg", "cmyk.jpg", jpeg_file(cmyk), false, std::nullopt, 32, 16, ""},
        {"frame.gif", "frame.gif", gif, false, from_palette, 37, 19, ""},
        {"bitmap.bmp", "bitmap.bmp", bmp_file(rgb), false, as_rgb(rgb), 48, 20, ""},
        {"lossless.webp", "lossless.webp",
         text_of(test::write_webp(rgb.samples, rgb.width, rgb.height, 3, true)), false, as_rgb(rgb), 48, 20,
         ""},
        {"notes.png", "notes.png", std::string("just some text, not a picture\n"), false, std::nullopt, 0, 0,
         "Decode error: The image format could not be determined"},
        {"really a png.jpg", "really a png.jpg", png, false, as_rgb(rgb), 48, 20, ""},
        {"truncated.png", "truncated.png", png.substr(0, png.size() / 2), false, std::nullopt, 0, 0,
         "Decode error: PNG: *"},
        {"missing.png", "missing.png", std::nullopt, false, std::nullopt, 0, 0,
         "Read error: No such file or directory"},
        {"folder.png", "folder.png", std::string(), true, std::nullopt, 0, 0, "Read error: Is a directory"},
        {"bad\xFF name.png", "bad\xEF\xBF\xBD name.png", png, false, as_rgb(rgb), 48, 20, ""},
    };
    std::vector<std::filesystem::path> inputs;
    for (const Case& c : cases) {
        if (c.folder) {
            std::filesystem::create_directories(in / c.name);
        } else if (c.bytes) {
            put(c.name, *c.bytes);
        }
        inputs.push_back(in / c.name);
    }

    const std::vector<BatchMsg> msgs = run(job(inputs));
    ASSERT_EQ(msgs.size(), cases.size() + 1);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Done>(msgs.back()));
    const std::vector<BatchFileResult> results = files_of(msgs);
    ASSERT_EQ(results.size(), cases.size());

    std::string log = std::string(kCompressLogHeader);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const BatchFileResult& r = results[i];
        SCOPED_TRACE(c.shown);
        const std::filesystem::path output = in / (std::filesystem::path(c.name).stem().native() + ".qpx");
        EXPECT_EQ(r.file_name, c.shown);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        const uint64_t source_size = c.bytes && !c.folder ? c.bytes->size() : 0;
        if (!c.error.empty()) {
            EXPECT_FALSE(r.ok);
            if (c.error.back() == '*') {
                EXPECT_EQ(r.error_text.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error_text;
            } else {
                EXPECT_EQ(r.error_text, c.error);
            }
            const bool read_failure = c.error.starts_with("Read");
            EXPECT_EQ(r.original_size, read_failure ? 0u : source_size);
            EXPECT_EQ(r.mode_text, "");
            EXPECT_EQ(r.compressed_size, 0u);
            EXPECT_EQ(r.elapsed_ms, 0u);
            EXPECT_EQ(r.ratio, 0.0);
            EXPECT_TRUE(r.output_path.empty());
            EXPECT_FALSE(std::filesystem::exists(output));
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error_text;
        EXPECT_EQ(r.transparency_dropped, c.transparent);
        EXPECT_EQ(r.error_text, "");
        EXPECT_EQ(r.log_error, "");
        EXPECT_EQ(r.mode_text, "Fast");
        EXPECT_EQ(r.original_size, source_size);
        EXPECT_EQ(r.elapsed_ms, kEncodeMs);
        EXPECT_EQ(r.output_path, output);
        ASSERT_TRUE(std::filesystem::exists(output));
        EXPECT_EQ(r.compressed_size, std::filesystem::file_size(output));
        EXPECT_DOUBLE_EQ(r.ratio, static_cast<double>(source_size) / static_cast<double>(r.compressed_size));
        // The output holds the source's pixels: exactly the picture written (alpha dropped, grey and
        // palette expanded, 16 bits scaled), or for a JPEG exactly what its decoder makes of it.
        const std::string stream = read_bytes(output);
        Result<DecodedImage> back = decode_image(span_of(stream));
        ASSERT_TRUE(back) << back.error();
        Result<RgbImage> source = decode_rgb8(span_of(*c.bytes));
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        EXPECT_TRUE(back->pixels == (c.exact ? *c.exact : source->pixels));
        Result<EncodeResult> again = encode_image(source->pixels, c.width, c.height, EncodePreset::fast());
        ASSERT_TRUE(again);
        log += expected_line(c.shown, r, describe_method(again->method));
    }
    // One record per converted file, in order, byte for byte; none for a failure.
    EXPECT_EQ(qpx::test::read_text(home.log_file()), log);
    // The undecodable name's output lies next to it under the same bytes.
    EXPECT_TRUE(std::filesystem::exists(in / "bad\xFF name.qpx"));
}

// RLE bitmaps whose data ends before the end-of-bitmap mark are decode errors, like every other truncated
// file; one that marks its end early converts, the rest of it background.
TEST_F(BatchRun, TruncatedRleBitmapsAreDecodeErrors) {
    const std::vector<std::array<uint8_t, 3>> palette = {{0, 0, 0}, {200, 10, 20}, {5, 6, 7}};
    Bytes rle8;  // 20 × 10: every row a run of 20 pixels, then the end of the bitmap
    for (int r = 0; r < 10; ++r) rle8.insert(rle8.end(), {20, uint8_t(1 + r % 2), 0, 0});
    rle8.insert(rle8.end(), {0, 1});
    Bytes rle8_cut = rle8;
    rle8_cut.resize(rle8.size() * 6 / 10);
    // 8 × 6 four-bit: its last two rows' runs and the end mark missing.
    Bytes rle4_cut;
    for (int r = 0; r < 4; ++r) rle4_cut.insert(rle4_cut.end(), {8, 0x12, 0, 0});
    const Bytes early = {5, 1, 0, 1};  // one run of 5, then the end: the rest is background
    const std::filesystem::path files[] = {
        put("cut8.bmp", text_of(test::write_bmp({40, 20, 10, 8, 1, {}, palette, rle8_cut}))),
        put("cut4.bmp", text_of(test::write_bmp({40, 8, 6, 4, 2, {}, palette, rle4_cut}))),
        put("early.bmp", text_of(test::write_bmp({40, 20, 10, 8, 1, {}, palette, early}))),
    };
    const std::vector<BatchFileResult> r = files_of(run(job({files[0], files[1], files[2]})));
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(r[i].ok);
        EXPECT_EQ(r[i].error_text, "Decode error: BMP: RLE data ends before the end of the bitmap");
        EXPECT_EQ(r[i].width, 0u);
        EXPECT_TRUE(r[i].output_path.empty());
        EXPECT_FALSE(std::filesystem::exists(in / (files[i].stem().native() + ".qpx")));
    }
    ASSERT_TRUE(r[2].ok) << r[2].error_text;
    Result<DecodedImage> back = decode_image(span_of(read_bytes(r[2].output_path)));
    ASSERT_TRUE(back) << back.error();
    Bytes want(20 * 10 * 3, 0);
    for (size_t x = 0; x < 5; ++x) std::copy_n(palette[1].begin(), 3, want.begin() + (9 * 20 + x) * 3);
    EXPECT_EQ(back->pixels, want);
    // The log holds the converted file's record alone.
    const std::string log = qpx::test::read_text(home.log_file());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("\n\"early.bmp\","), std::string::npos) << log;
}

// RLE bitmaps without an end-of-bitmap mark convert, pixel for pixel, once their data reaches the last
// pixel; one pixel short they are decode errors.
TEST_F(BatchRun, RleBitmapsWithoutTheirEndMarkConvertWhenEveryPixelIsThere) {
    const std::vector<std::array<uint8_t, 3>> palette = {{0, 0, 0}, {200, 10, 20}, {5, 6, 7}};
    // 6 × 3, bottom row first: a row of index 1, an end of row, a row of index 2 ending early (its last
    // two pixels background), an end of row, then the top row without an end of row.
    struct Case {
        const char* name;
        uint16_t bits;
        Bytes data;
        bool whole;
    };
    const Case cases[] = {
        {"rle8.bmp", 8, {6, 1, 0, 0, 4, 2, 0, 0, 4, 1, 2, 2}, true},
        {"rle8_short.bmp", 8, {6, 1, 0, 0, 4, 2, 0, 0, 4, 1, 1, 2}, false},
        {"rle4.bmp", 4, {6, 0x11, 0, 0, 4, 0x22, 0, 0, 0, 6, 0x11, 0x11, 0x22, 0}, true},
        {"rle4_short.bmp", 4, {6, 0x11, 0, 0, 4, 0x22, 0, 0, 0, 5, 0x11, 0x11, 0x20, 0}, false},
    };
    // Top to bottom: 1 1 1 1 2 2 / 2 2 2 2 0 0 / 1 1 1 1 1 1.
    const uint8_t indices[3][6] = {{1, 1, 1, 1, 2, 2}, {2, 2, 2, 2, 0, 0}, {1, 1, 1, 1, 1, 1}};
    Bytes want;
    for (const auto& row : indices)
        for (uint8_t i : row) want.insert(want.end(), palette[i].begin(), palette[i].end());

    std::vector<std::filesystem::path> files;
    for (const Case& c : cases)
        files.push_back(put(c.name, text_of(test::write_bmp(
                                        {40, 6, 3, c.bits, c.bits == 8 ? 1u : 2u, {}, palette, c.data}))));
    const std::vector<BatchFileResult> r = files_of(run(job(files)));
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < r.size(); ++i) {
        if (!cases[i].whole) {
            EXPECT_FALSE(r[i].ok) << cases[i].name;
            EXPECT_EQ(r[i].error_text, "Decode error: BMP: RLE data ends before the end of the bitmap");
            continue;
        }
        ASSERT_TRUE(r[i].ok) << cases[i].name << ": " << r[i].error_text;
        Result<DecodedImage> back = decode_image(span_of(read_bytes(r[i].output_path)));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->pixels, want) << cases[i].name;
    }
}

TEST_F(BatchRun, WriteFailuresKeepWhatWasThereAndNeverStopTheBatch) {
    const Pixels a = pattern(16, 8, 3, 7), b = pattern(8, 16, 3, 8);
    const std::filesystem::path same_png = put("same.png", png_file(a));
    const std::filesystem::path same_bmp = put("same.bmp", bmp_file(b));
    const std::filesystem::path loop = put("loop.qpx", png_file(a));  // its output is itself
    const std::string loop_before = read_bytes(loop);

    const std::vector<BatchFileResult> r = files_of(run(job({same_png, same_bmp, loop})));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].ok);
    // Two inputs with one output name: the later one fails and the earlier output stays.
    EXPECT_FALSE(r[1].ok);
    EXPECT_EQ(r[1].error_text, strf("Write error: {} was already written by same.png in this batch",
                                    (in / "same.qpx").string()));
    EXPECT_EQ(r[1].mode_text, "Fast");
    EXPECT_EQ(r[1].width, 8u);
    EXPECT_EQ(r[1].elapsed_ms, kEncodeMs);
    EXPECT_EQ(r[1].original_size, std::filesystem::file_size(same_bmp));
    EXPECT_EQ(r[1].compressed_size, 0u);
    Result<DecodedImage> kept = decode_image(span_of(read_bytes(in / "same.qpx")));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 16u);
    // An output that would replace its own source is refused; the source is untouched.
    EXPECT_EQ(r[2].error_text, strf("Write error: the output {} is the source file itself", loop.string()));
    EXPECT_EQ(read_bytes(loop), loop_before);

    // A missing destination folder fails every file, and no folder is created.
    BatchJob elsewhere = job({same_png, same_bmp});
    elsewhere.same_as_source = false;
    elsewhere.output_dir = home.dir() / "nowhere";
    for (const BatchFileResult& f : files_of(run(elsewhere))) {
        EXPECT_EQ(f.error_text, strf("Write error: {}/{}.qpx: No such file or directory",
                                     elsewhere.output_dir.string(), "same"));
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere.output_dir));
}

TEST_F(BatchRun, AFailedWriteLeavesTheOldOutputWhole) {
    const std::filesystem::path src = put("photo.png", png_file(pattern(64, 64, 3, 9)));
    qpx::test::write_text(in / "photo.qpx", "old");
    // The file-size limit makes every write beyond 64 bytes fail, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::vector<BatchFileResult> r = files_of(run(job({src})));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error_text, strf("Write error: {}: File too large", (in / "photo.qpx").string()));
    EXPECT_EQ(qpx::test::read_text(in / "photo.qpx"), "old");
    for (const auto& e : std::filesystem::directory_iterator(in)) {
        EXPECT_TRUE(e.path().filename() == "photo.png" || e.path().filename() == "photo.qpx") << e.path();
    }
}

// Under a file-size limit (`ulimit -f`), with SIGXFSZ as the program sets it at start-up: an output
// larger than the limit is that file's write error, and where the output fits and the log's record
// does not, the log stays as it was and the file is converted with the reason its record is missing.
// Without the signal ignored the process would die in the first write past the limit.
TEST_F(BatchRun, WritesPastTheFileSizeLimitFailAndTheBatchGoesOn) {
    constexpr rlim_t kLimit = 4096;
    Pixels noise{96, 96, 3, Bytes(96 * 96 * 3)};
    uint32_t seed = 12345;
    for (uint8_t& v : noise.samples) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const std::filesystem::path big = put("noise.png", png_file(noise));
    const Pixels picture = pattern(4, 4, 3, 5);
    const std::filesystem::path src = put("photo.png", png_file(picture));
    // A log a few bytes short of the limit: the record's first bytes fit, the rest fails.
    std::string before = std::string(kCompressLogHeader);
    while (before.size() < kLimit - 100)
        before += "\"old.png\",4,4,0.1,0.1,1.00,+0.0,Fast,RawZlib,1,00:00:00\n";
    before += std::string(kLimit - 10 - before.size(), 'x') + "\n";
    qpx::test::write_text(home.log_file(), before);

    ignore_file_size_signal();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = kLimit;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::vector<BatchMsg> msgs = run(job({big, src}));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Done>(msgs.back()));
    const std::vector<BatchFileResult> r = files_of(msgs);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].error_text, strf("Write error: {}: File too large", (in / "noise.qpx").string()));
    EXPECT_EQ(r[0].log_error, "");
    EXPECT_FALSE(std::filesystem::exists(in / "noise.qpx"));
    ASSERT_TRUE(r[1].ok) << r[1].error_text;
    EXPECT_EQ(r[1].error_text, "");
    EXPECT_EQ(r[1].log_error, strf("{}: File too large", home.log_file().string()));
    EXPECT_EQ(qpx::test::read_text(home.log_file()), before);
    Result<DecodedImage> back = decode_image(span_of(read_bytes(in / "photo.qpx")));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, as_rgb(picture));
}

TEST_F(BatchRun, RefusesSpecialAndHugeFilesAndSurvivesWhatTheCodecThrows) {
    const std::filesystem::path pipe = in / "pipe.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::filesystem::path huge = in / "huge.png";
    qpx::test::write_text(huge, "");
    std::filesystem::resize_file(huge, kMaxBatchInputBytes + 1);  // sparse: no disk is used
    const std::filesystem::path good = put("good.png", png_file(pattern(4, 4, 3, 1)));
    const std::filesystem::path odd = put("odd.png", png_file(pattern(5, 4, 3, 1)));

    BatchJob j = job({pipe, huge, good, odd, good});
    // The codec refuses the first picture, throws on the second, and the decoder throws on the third.
    int encodes = 0, decodes = 0;
    j.codec.encode = [&](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset p) -> Result<EncodeResult> {
        if (++encodes == 1) return Error{"All paths failed"};
        if (encodes == 2) throw std::bad_alloc();
        return encode_image(rgb, w, h, p);
    };
    j.codec.decode = [&](ByteSpan bytes, const StopTest& stop) -> Result<RgbImage> {
        if (++decodes == 3) throw std::runtime_error("decoder fault");
        return decode_rgb8(bytes, {}, stop);
    };
    const std::vector<BatchMsg> msgs = run(j);
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Done>(msgs.back()));
    const std::vector<BatchFileResult> r = files_of(msgs);
    EXPECT_EQ(r[0].error_text, "Read error: Not a regular file");
    EXPECT_EQ(r[1].error_text, "Read error: the file has 1073741825 bytes, more than the limit of 1024 MiB");
    EXPECT_EQ(r[2].error_text, "Encode error: All paths failed");
    EXPECT_EQ(r[2].mode_text, "Fast");
    EXPECT_EQ(r[2].width, 4u);
    EXPECT_EQ(r[2].elapsed_ms, kEncodeMs);
    EXPECT_EQ(r[3].error_text, "Encode error: std::bad_alloc");
    EXPECT_EQ(r[3].width, 5u);
    EXPECT_EQ(r[4].error_text, "Decode error: decoder fault");
    EXPECT_EQ(r[4].width, 0u);
    EXPECT_EQ(r[4].original_size, std::filesystem::file_size(good));
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

TEST_F(BatchRun, AnOutputNeverReplacesAnInputStillWaiting) {
    // a.qpx is the user's own file (an earlier conversion); b_qpx.qpx a picture its owner named so.
    const Pixels a = pattern(12, 9, 3, 1), b = pattern(9, 12, 3, 2);
    const std::filesystem::path a_png = put("a.png", png_file(a));
    const std::string users_qpx = text_of(encode_image(as_rgb(b), 9, 12, EncodePreset::fast())->data);
    const std::filesystem::path a_qpx = put("a.qpx", users_qpx);
    const std::filesystem::path b_png = put("b.png", png_file(a));
    const std::string b_bytes = png_file(b);
    const std::filesystem::path b_qpx = put("b_qpx.qpx", b_bytes);

    const std::vector<BatchFileResult> kept = files_of(run(job({a_png, a_qpx})));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].error_text,
              strf("Write error: {} is an input still waiting in this batch", a_qpx.string()));
    EXPECT_EQ(kept[0].width, 12u);  // read and encoded, refused at the write like the other collisions
    EXPECT_EQ(kept[1].error_text, "Decode error: The image format could not be determined");
    EXPECT_EQ(read_bytes(a_qpx), users_qpx);

    // With the suffix the waiting input has an output of its own: it is converted in its turn.
    BatchJob suffixed = job({b_png, b_qpx});
    suffixed.add_suffix = true;
    const std::vector<BatchFileResult> converted = files_of(run(suffixed));
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(converted[0].error_text,
              strf("Write error: {} is an input still waiting in this batch", b_qpx.string()));
    EXPECT_TRUE(converted[1].ok) << converted[1].error_text;
    EXPECT_EQ(read_bytes(b_qpx), b_bytes);
    Result<DecodedImage> out = decode_image(span_of(read_bytes(in / "b_qpx_qpx.qpx")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels, as_rgb(b));
    // Once an input has had its turn, it is no longer waiting: a later output may replace it.
    const std::vector<BatchFileResult> after = files_of(run(job({a_qpx, a_png})));
    EXPECT_TRUE(after[1].ok) << after[1].error_text;
}

TEST_F(BatchRun, AnOutputNameOf255BytesConverts) {
    const std::string stem(251, 'n');
    const std::filesystem::path src = put(stem + ".png", png_file(pattern(5, 3, 3, 1)));
    BatchJob j = job({src});
    const std::vector<BatchFileResult> r = files_of(run(j));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok) << r[0].error_text;
    EXPECT_EQ(r[0].output_path, in / (stem + ".qpx"));
    EXPECT_TRUE(std::filesystem::exists(in / (stem + ".qpx")));
}

// A batch whose decoder counts its calls.
BatchJob counting_decodes(BatchJob j, std::shared_ptr<std::atomic<int>> decodes) {
    j.codec.decode = [decodes](ByteSpan bytes, const StopTest& stop) {
        ++*decodes;
        return decode_rgb8(bytes, {}, stop);
    };
    return j;
}

// Runs the batch as a user who cannot override permissions and exits 0 when every file failed with
// "Permission denied" at its output, none read. For a child process.
[[noreturn]] void run_without_permission_override(const BatchJob& j,
                                                  const std::shared_ptr<std::atomic<int>>& decodes) {
    if (!qpx::test::drop_permission_override()) std::_Exit(2);
    auto [tx, rx] = make_channel<BatchMsg>();
    run_batch(j, tx);
    const std::vector<BatchFileResult> r = files_of(drain(rx));
    bool ok = r.size() == j.inputs.size() && *decodes == 0;
    for (const BatchFileResult& f : r) {
        std::fprintf(stderr, "%s\n", f.error_text.c_str());
        ok = ok && f.error_text.starts_with("Write error: " + j.output_dir.string() + "/") &&
             f.error_text.ends_with(".qpx: Permission denied");
    }
    std::_Exit(ok ? 0 : 1);
}

TEST_F(BatchRun, FilesOfAFolderThatCannotBeWrittenFailBeforeAnyIsRead) {
    const std::filesystem::path a = put("a.png", png_file(pattern(6, 4, 3, 1)));
    const std::filesystem::path b = put("b.png", png_file(pattern(4, 6, 3, 2)));
    const std::filesystem::path out = home.dir() / "out";
    std::filesystem::create_directories(out);
    auto decodes = std::make_shared<std::atomic<int>>(0);
    // A missing folder: every file fails at once, in list order, unread.
    BatchJob j = counting_decodes(job({a, b, a}), decodes);
    j.same_as_source = false;
    j.output_dir = home.dir() / "missing";
    const std::vector<BatchMsg> msgs = run(j);
    ASSERT_EQ(msgs.size(), 4u);
    const std::vector<BatchFileResult> r = files_of(msgs);
    for (size_t i = 0; i < r.size(); ++i) {
        const std::string stem = i == 1 ? "b" : "a";
        EXPECT_EQ(r[i].error_text,
                  strf("Write error: {}/{}.qpx: No such file or directory", j.output_dir.string(), stem));
        EXPECT_EQ(r[i].original_size, 0u);
        EXPECT_EQ(r[i].mode_text, "");
        EXPECT_EQ(r[i].file_name, stem + ".png");
    }
    EXPECT_EQ(*decodes, 0);

    // A read-only folder, for a user without the right to override permissions (the tests may run as
    // root): the probe fails as the write would, and nothing is read.
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    j.output_dir = out;
    EXPECT_EXIT(run_without_permission_override(j, decodes), ::testing::ExitedWithCode(0), "");
    chmod(out.c_str(), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Runs the batch on a thread whose encoder stops on its second call; the cancel flag is set there.
std::vector<BatchMsg> cancel_during_second_encode(BatchJob j) {
    qpx::test::GatedCodec gate;
    j.codec = gate.codec();
    auto [tx, rx] = make_channel<BatchMsg>();
    std::thread worker([&, tx = tx] { run_batch(j, tx); });
    gate.wait_for_calls(2);
    j.cancel->store(true);
    gate.release();
    worker.join();
    EXPECT_EQ(gate.calls(), 2);
    return drain(rx);
}

TEST_F(BatchRun, CancelDuringTheSecondFileFinishesItThenStops) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 0; i < 4; ++i) inputs.push_back(put(strf("f{}.png", i), png_file(pattern(6, 6, 3, i))));
    const std::vector<BatchMsg> msgs = cancel_during_second_encode(job(inputs));
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(std::get<batch_msg::File>(msgs[0]).result.ok);
    EXPECT_TRUE(std::get<batch_msg::File>(msgs[1]).result.ok);  // begun before the cancel: finished
    EXPECT_TRUE(std::holds_alternative<batch_msg::Cancelled>(msgs[2]));
    EXPECT_TRUE(std::filesystem::exists(in / "f1.qpx"));
    EXPECT_FALSE(std::filesystem::exists(in / "f2.qpx"));
}

// The user cancels while the second file is decoded: its decode takes the cancel as its stop and ends
// soon after, and the batch ends at once, with nothing written or logged for that file and no word of
// it; the first file stays converted.
TEST_F(BatchRun, CancelDuringADecodeEndsTheBatchAtOnceWritingNothing) {
    const std::filesystem::path a = put("a.png", png_file(pattern(6, 6, 3, 1)));
    const std::filesystem::path b = put("b.png", png_file(pattern(2048, 1024, 3, 2)));  // 6 MiB of pixels
    const std::filesystem::path c = put("c.png", png_file(pattern(6, 6, 3, 3)));
    BatchJob j = job({a, b, c});
    int decodes = 0;
    bool stop_said = false;
    Result<RgbImage> second = Error{"not decoded"};
    j.codec.decode = [&](ByteSpan bytes, const StopTest& stop) {
        if (++decodes < 2) return decode_rgb8(bytes, {}, stop);
        j.cancel->store(true);
        stop_said = stop();
        second = default_batch_codec().decode(bytes, stop);
        return second;
    };
    const std::vector<BatchMsg> msgs = run(j, true);
    EXPECT_TRUE(stop_said);
    EXPECT_TRUE(second.stopped()) << (second ? "decoded" : second.error());
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Encoding>(msgs[0]));
    EXPECT_TRUE(std::get<batch_msg::File>(msgs[1]).result.ok);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Cancelled>(msgs[2]));
    EXPECT_EQ(decodes, 2);
    EXPECT_TRUE(std::filesystem::exists(in / "a.qpx"));
    EXPECT_FALSE(std::filesystem::exists(in / "b.qpx"));
    const std::string log = qpx::test::read_text(home.log_file());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;  // the header and a.png's record
    EXPECT_EQ(log.find("b.png"), std::string::npos);

    // A decode that ends before it looks at the stop (a small picture) still begins no encode.
    std::filesystem::remove(in / "a.qpx");
    int encodes = 0;
    j.codec.encode = [&](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset p) {
        ++encodes;
        return encode_image(rgb, w, h, p);
    };
    j.codec.decode = [&](ByteSpan bytes, const StopTest& stop) {
        j.cancel->store(true);
        return decode_rgb8(bytes, {}, stop);
    };
    j.cancel->store(false);
    const std::vector<BatchMsg> quick = run(j, true);
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Cancelled>(quick[0]));
    EXPECT_EQ(encodes, 0);
    EXPECT_FALSE(std::filesystem::exists(in / "a.qpx"));
}

// Every file whose encode begins is announced before its result; a file that fails before is not.
TEST_F(BatchRun, AnEncodeIsAnnouncedBeforeItsFile) {
    const std::filesystem::path a = put("a.png", png_file(pattern(6, 6, 3, 1)));
    const std::filesystem::path bad = put("bad.png", "not a picture");
    const std::vector<BatchMsg> msgs = run(job({a, bad, a}), true);
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(std::get<batch_msg::Encoding>(msgs[0]).index, 0u);
    EXPECT_TRUE(std::get<batch_msg::File>(msgs[1]).result.ok);
    EXPECT_FALSE(std::get<batch_msg::File>(msgs[2]).result.ok);
    EXPECT_EQ(std::get<batch_msg::Encoding>(msgs[3]).index, 2u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::File>(msgs[4]));
    EXPECT_TRUE(std::holds_alternative<batch_msg::Done>(msgs[5]));
}

TEST_F(BatchRun, CancelDuringTheLastFileEndsAsDone) {
    const std::filesystem::path a = put("a.png", png_file(pattern(6, 6, 3, 1)));
    const std::filesystem::path b = put("b.png", png_file(pattern(6, 6, 3, 2)));
    const std::vector<BatchMsg> msgs = cancel_during_second_encode(job({a, b}));
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<batch_msg::Done>(msgs[2]));
}

TEST(ElapsedMs, IsWholeMillisecondsAndNeverNegative) {
    const platform::MonotonicTime t0{std::chrono::seconds(5)};
    EXPECT_EQ(elapsed_ms_between(t0, t0 + std::chrono::nanoseconds(2'999'999)), 2u);
    EXPECT_EQ(elapsed_ms_between(t0, t0 + std::chrono::seconds(3) + std::chrono::microseconds(1500)), 3001u);
    EXPECT_EQ(elapsed_ms_between(t0, t0), 0u);
    EXPECT_EQ(elapsed_ms_between(t0, t0 - std::chrono::seconds(1)), 0u);
}

}  // namespace
}  // namespace qpx::app

// The viewer's state: opening files, folder listing and stepping, the error dialog's deferred step, the
// full-resolution request, and every load (the file's reading, its preview and full resolution) on the
// worker.
#include "logic/viewer_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "app/fakes.h"
#include "app/settle_loads.h"
#include "fixtures.h"
#include "logic/worker.h"
#include "viewer_fixtures.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

class Viewer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = home.dir() / "pics";
        fs::create_directories(dir);
        v.log = &log;
    }
    void TearDown() override { gated.open(); }  // no worker stays at the gate when the state goes
    fs::path put(const std::string& name, const Bytes& bytes) {
        qpx::test::write_bytes(dir / name, bytes);
        return dir / name;
    }
    fs::path put_qpx(const std::string& name, uint32_t w, uint32_t h) {
        return put(name, qpx::test::qpx_stream(qpx::test::make_photo_like(w, h, w + h)));
    }
    // Opens a file, or steps, and waits for the load that follows on the worker.
    void open(const fs::path& path) {
        open_file(v, path);
        ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    }
    void step(int32_t by) {
        step_image(v, by);
        ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    }
    qpx::test::TempHome home;
    qpx::test::FakeSpawner threads;
    qpx::test::GatedSpawner gated;
    fs::path dir;
    std::ostringstream log;
    ViewerState v;  // joins its worker first when the test ends
};

TEST_F(Viewer, StartsEmptyWithTheDefaultView) {
    EXPECT_FALSE(v.current_path);
    EXPECT_TRUE(v.folder_files.empty());
    EXPECT_EQ(v.fit_mode, FitMode::FitWindow);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::X4);
    EXPECT_TRUE(v.ai_enabled);
    EXPECT_FALSE(viewer_needs_redraw(v));
}

TEST_F(Viewer, FolderListsRegularImageFilesInByteOrder) {
    for (const char* name : {"B.png", "a.png", "c.JPG", "d.Jpeg", "e.webp", "f.BMP", "g.gif", "h.qpx",
                             ".hidden.png", ".png", "png", "x.tar.gz", "notes.txt", "a.", "..png"}) {
        put(name, {1, 2, 3});
    }
    put("\xff\xfe.png", {1});                // not UTF-8
    fs::create_directory(dir / "pics.png");  // a folder named like an image
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink(dir / "a.png", dir / "link.png");
    fs::create_symlink(dir / "pipe.png", dir / "pipe-link.png");
    fs::create_symlink(dir / "missing.png", dir / "dangling.png");

    const std::optional<Paths> listed = folder_images(dir);
    ASSERT_TRUE(listed);
    Paths expected;
    for (const char* name : {"..png", ".hidden.png", "B.png", "a.png", "c.JPG", "d.Jpeg", "e.webp", "f.BMP",
                             "g.gif", "h.qpx", "link.png"}) {
        expected.push_back(dir / name);
    }
    EXPECT_EQ(*listed, expected);
    EXPECT_FALSE(folder_images(dir / "no-such-folder"));
    EXPECT_EQ(folder_images(dir / "pics.png"), Paths{});
}

TEST_F(Viewer, ExtensionsFollowTheNameRule) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"a.png", "png"},      {"a.b.c", "c"}, {".hidden", std::nullopt}, {"..", std::nullopt},
        {"png", std::nullopt}, {"a.", ""},     {"..png", "png"},          {".x.JpEg", "JpEg"}};
    for (auto [name, ext] : cases) EXPECT_EQ(name_extension(name), ext) << name;
    EXPECT_TRUE(is_image_name("photo.JpEg"));
    EXPECT_FALSE(is_image_name("photo.jpe"));
}

TEST_F(Viewer, OpensAQpxFileWithItsFolder) {
    put_qpx("b.qpx", 40, 30);
    const fs::path a = put_qpx("a.qpx", 64, 48);
    put("z.txt", {1});
    open(a);
    ASSERT_TRUE(v.preview) << v.info_text;
    EXPECT_EQ(v.preview->width, 64u);
    EXPECT_EQ(v.preview->height, 48u);
    EXPECT_EQ(v.preview->pixels->size(), 64u * 48u * 4u);
    EXPECT_EQ(v.preview->file_size, fs::file_size(a));
    EXPECT_EQ(v.real_size, (ImageSize{64, 48}));
    EXPECT_FALSE(v.preview_reduced);
    EXPECT_EQ(v.folder_files, (Paths{dir / "a.qpx", dir / "b.qpx"}));
    EXPECT_EQ(v.folder_index, 0);
    EXPECT_TRUE(v.info_text.empty());
    EXPECT_FALSE(v.pending_error);
    ASSERT_TRUE(v.file_bytes);
    EXPECT_EQ(v.file_bytes->size(), fs::file_size(a));
    EXPECT_TRUE(viewer_needs_redraw(v));  // its texture is still to be made
}

// Whatever layout the codec chooses (one colour, palette and sub-palette containers, predictive and
// filtered streams), the viewer shows exactly the pixels that were encoded.
TEST_F(Viewer, EveryStreamTheCodecWritesOpensWithItsPixels) {
    const qpx::test::TestImage images[] = {
        qpx::test::make_solid(37, 21, 9, 8, 7),
        qpx::test::make_few_colors(64, 48, 8, 1),
        qpx::test::make_tiled_colors(96, 64, 3, 2),  // sub-palette tiles
        qpx::test::make_photo_like(120, 80, 3),
        qpx::test::make_screen_like(100, 70, 4),
        qpx::test::make_ramp(90, 30, true, 10, 240),
        qpx::test::make_repeating_rows(50, 40, 3),
        qpx::test::make_noise(33, 17, 5),
        qpx::test::make_few_colors(300, 200, 2, 7),  // the palette container
    };
    for (const qpx::test::TestImage& image : images) {
        const Bytes stream = qpx::test::qpx_stream(image);
        ASSERT_FALSE(stream.empty()) << image.name;
        open(put("img.qpx", stream));
        ASSERT_TRUE(v.preview) << image.name << ": " << v.info_text;
        ASSERT_EQ(v.preview->width, image.width) << image.name;
        ASSERT_EQ(v.preview->height, image.height) << image.name;
        size_t differing = 0;
        for (size_t i = 0; i < size_t{image.width} * image.height; ++i) {
            const uint8_t* rgba = &(*v.preview->pixels)[i * 4];
            const uint8_t* rgb = &image.pixels[i * 3];
            differing += rgba[0] != rgb[0] || rgba[1] != rgb[1] || rgba[2] != rgb[2] || rgba[3] != 255;
        }
        EXPECT_EQ(differing, 0u) << image.name << " marker 0x" << std::hex << int(stream[4]) << " flags 0x"
                                 << int(stream[5]);
    }
}

TEST_F(Viewer, ReadAndDecodeFailuresAreKeptInTheState) {
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_directory(dir / "pics.png");
    put("broken.qpx", {'V', 'R', 'W', 0, 0});
    put("text.png", Bytes(40, 'x'));
    struct Case {
        const char* name;
        std::string info;
        bool dialog;
    };
    const Case cases[] = {
        {"missing.png", "读取失败: No such file or directory", false},
        {"pipe.png", "读取失败: Not a regular file", false},  // never waits for a writer
        {"pics.png", "读取失败: Is a directory", false},
        {"broken.qpx", "解码失败: QPX: File too short", true},
        {"text.png", "解码失败: 格式识别: The image format could not be determined", true},
    };
    for (const Case& c : cases) {
        open(dir / c.name);
        EXPECT_EQ(v.current_path, dir / c.name);
        EXPECT_FALSE(v.preview) << c.name;
        EXPECT_EQ(v.info_text, c.info) << c.name;
        EXPECT_EQ(v.pending_error.has_value(), c.dialog) << c.name;
        if (c.dialog) {
            EXPECT_EQ(*v.pending_error, c.info);
        }
        EXPECT_EQ(v.file_bytes != nullptr, c.dialog) << c.name;  // kept after a decode failure
    }
}

TEST_F(Viewer, OpeningResetsThePerFileStateAndKeepsTheViewSettings) {
    const fs::path a = put_qpx("a.qpx", 20, 10);
    put("bad.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    open(dir / "bad.qpx");
    ASSERT_TRUE(v.pending_error);
    v.pending_step = 1;
    v.zoom = 7.0;
    v.pan = {3, 4};
    v.rotation = 270;
    v.fit_mode = FitMode::Free;
    v.fullscreen = v.show_info = true;
    v.ai_enabled = false;
    v.enhance_mode = EnhanceMode::Off;
    open_file(v, a);  // reset at once, before the load
    EXPECT_FALSE(v.pending_error);
    EXPECT_FALSE(v.pending_step);
    EXPECT_EQ(v.zoom, 1.0);
    EXPECT_EQ(v.pan.x, 0.0f);
    EXPECT_EQ(v.rotation, 0);
    EXPECT_TRUE(v.ai_enabled);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::X4);
    EXPECT_EQ(v.fit_mode, FitMode::Free);
    EXPECT_TRUE(v.fullscreen);
    EXPECT_TRUE(v.show_info);
}

// A bare name (no folder) keeps the list and the place held. A file that is not in its folder's list
// (not named as a picture, or gone) stands between its neighbours: the arrows step to them, and the
// status row gives no place.
TEST_F(Viewer, ABareNameKeepsTheListAndAnUnlistedFileStepsToItsNeighbours) {
    put_qpx("a.qpx", 8, 8);
    put_qpx("b.qpx", 8, 8);
    put_qpx("c.qpx", 8, 8);
    open(dir / "c.qpx");
    EXPECT_EQ(v.folder_index, 2);
    EXPECT_TRUE(v.folder_listed);
    open_file(v, "img.qpx");  // no folder: the list stays, the place too
    EXPECT_EQ(v.folder_files.size(), 3u);
    EXPECT_EQ(v.folder_index, 2);
    const Bytes picture = qpx::test::qpx_stream(qpx::test::make_solid(4, 4, 1, 2, 3));
    const struct {
        const char* name;
        int32_t index;
        const char *back, *on;  // where ← and → go; nothing at an end
    } cases[] = {
        {"0.dat", 0, nullptr, "a.qpx"},
        {"b5.dat", 2, "b.qpx", "c.qpx"},
        {"other.dat", 3, "c.qpx", nullptr},
        {"b9.qpx", 2, "b.qpx", "c.qpx"},  // never there: a read failure, still between its neighbours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) != "b9.qpx") put(c.name, picture);
        for (const int32_t by : {-1, 1}) {
            open(dir / c.name);
            EXPECT_EQ(v.folder_index, c.index);
            EXPECT_FALSE(v.folder_listed);
            EXPECT_EQ(v.folder_files.size(), 3u);
            const char* to = by < 0 ? c.back : c.on;
            step(by);
            EXPECT_EQ(v.current_path, to ? dir / to : dir / c.name) << by;
            EXPECT_EQ(v.folder_listed, to != nullptr);
        }
        std::error_code ec;
        fs::remove(dir / c.name, ec);
    }
}

TEST_F(Viewer, StepsStopAtTheEnds) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx"}) put_qpx(name, 8, 8);
    open(dir / "a.qpx");
    step_image(v, -1);
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    step_image(v, 1);
    step_image(v, 1);
    EXPECT_EQ(v.current_path, dir / "c.qpx");
    EXPECT_EQ(v.folder_index, 2);
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    v.zoom = 3.0;
    step_image(v, 1);  // the last file: nothing changes, not even the zoom
    EXPECT_EQ(v.zoom, 3.0);
    step_image(v, -7);  // many steps back stop at the first
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    ViewerState empty;
    step_image(empty, 1);
    EXPECT_FALSE(empty.current_path);
}

// The folder is listed on its worker: while the listing is held the window's thread has no list and no
// place, and the steps asked meanwhile wait for it; when it comes the place shows and the steps are
// taken together.
TEST_F(Viewer, TheFirstListingRunsOnItsWorkerAndTheStepsWaitForIt) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx", "d.qpx"}) put_qpx(name, 8, 8);
    open_file(v, dir / "a.qpx");
    advance_viewer(v, &gated, 0);
    ASSERT_TRUE(v.folder.running);
    EXPECT_TRUE(v.folder.awaited);
    EXPECT_TRUE(v.folder_files.empty());
    EXPECT_FALSE(v.folder_listed);
    request_step(v, 1);
    request_step(v, 1);
    request_step(v, -1);
    request_step(v, 1);
    EXPECT_EQ(v.steps_waiting, 2);
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    gated.open();
    ASSERT_TRUE(qpx::test::settle_loads(v, &gated));
    EXPECT_FALSE(v.folder.awaited);
    EXPECT_EQ(v.folder_files.size(), 4u);
    EXPECT_EQ(v.current_path, dir / "c.qpx");
    EXPECT_EQ(v.folder_index, 2);
    EXPECT_TRUE(v.folder_listed);
    EXPECT_EQ(v.steps_waiting, 0);
    EXPECT_TRUE(v.preview);
}

// A step moves through the list held, at once, and has the folder listed again on its worker: the new
// list replaces the held one when it comes, with the file's place found in it. A listing of a folder the
// viewer has left is dropped.
TEST_F(Viewer, AStepMovesThroughTheListHeldAndTheFolderIsListedAgain) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx"}) put_qpx(name, 8, 8);
    open(dir / "b.qpx");
    put_qpx("0.qpx", 8, 8);  // sorts first: the place of every file moves on by one
    step_image(v, 1);
    EXPECT_EQ(v.current_path, dir / "c.qpx");
    EXPECT_EQ(v.folder_files, (Paths{dir / "a.qpx", dir / "b.qpx", dir / "c.qpx"}));  // held
    EXPECT_EQ(v.folder_index, 2);
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    EXPECT_EQ(v.folder_files, (Paths{dir / "0.qpx", dir / "a.qpx", dir / "b.qpx", dir / "c.qpx"}));
    EXPECT_EQ(v.folder_index, 3);
    EXPECT_TRUE(v.folder_listed);

    // Another folder opened while the first one's listing is held at the gate: that listing is dropped.
    const fs::path other = home.dir() / "other";
    fs::create_directories(other);
    qpx::test::write_bytes(other / "x.qpx", qpx::test::qpx_stream(qpx::test::make_solid(4, 4, 1, 2, 3)));
    step_image(v, -1);
    advance_viewer(v, &gated, 0);  // b's load and the listing of `dir` wait at the gate
    ASSERT_TRUE(v.folder.running);
    open_file(v, other / "x.qpx");
    gated.open();
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    EXPECT_EQ(v.folder_files, Paths{other / "x.qpx"});
    EXPECT_EQ(v.folder_index, 0);
    EXPECT_TRUE(v.folder_listed);
}

// A file deleted while shown is skipped by the steps after it, also before the folder's next listing has
// come: a file stepped to that is gone when its load reads it is passed over in the step's direction;
// at the end of the list its read failure shows.
TEST_F(Viewer, AFileDeletedWhileShownIsSkipped) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx"}) put_qpx(name, 8, 8);
    open(dir / "b.qpx");
    fs::remove(dir / "b.qpx");
    step(1);
    EXPECT_EQ(v.current_path, dir / "c.qpx");
    EXPECT_EQ(v.folder_files, (Paths{dir / "a.qpx", dir / "c.qpx"}));
    EXPECT_EQ(v.folder_index, 1);
    step(-1);
    EXPECT_EQ(v.current_path, dir / "a.qpx");

    // Back and forth before the listing after the first step has come: the held list still names b.
    put_qpx("b.qpx", 8, 8);
    open(dir / "b.qpx");
    fs::remove(dir / "b.qpx");
    step_image(v, 1);
    step_image(v, -1);
    EXPECT_EQ(v.current_path, dir / "b.qpx");
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    EXPECT_TRUE(v.preview);
    EXPECT_TRUE(v.info_text.empty()) << v.info_text;

    // Gone at the end of the list: nothing to step on to.
    step(1);
    ASSERT_EQ(v.current_path, dir / "c.qpx");
    fs::remove(dir / "a.qpx");
    put_qpx("d.qpx", 8, 8);
    open(dir / "c.qpx");
    fs::remove(dir / "d.qpx");
    step(1);
    EXPECT_EQ(v.current_path, dir / "d.qpx");
    EXPECT_EQ(v.info_text, "读取失败: No such file or directory");
}

TEST_F(Viewer, AStepDuringTheErrorDialogWaitsForItsOk) {
    put("a.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    put_qpx("b.qpx", 8, 8);
    open(dir / "a.qpx");
    ASSERT_TRUE(v.pending_error);
    request_step(v, -1);  // cannot move: ignored
    EXPECT_FALSE(v.pending_step);
    request_step(v, 1);
    EXPECT_EQ(v.pending_step, 1);
    EXPECT_TRUE(v.error_blink);
    EXPECT_EQ(v.current_path, dir / "a.qpx");
    dismiss_error(v);
    EXPECT_EQ(v.current_path, dir / "b.qpx");
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    EXPECT_TRUE(v.preview);
    EXPECT_FALSE(v.error_blink);
    EXPECT_FALSE(v.pending_error);
}

TEST_F(Viewer, StripedFilesShowAReducedPreviewAndEveryRowAtFullResolution) {
    // One column over the pixel budget: the preview takes every second row and column.
    const fs::path s = put("s.qpx", qpx::test::striped_stream(qpx::test::make_photo_like(3841, 2160, 7)));
    open_file(v, s);
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    ASSERT_TRUE(v.preview) << v.info_text;
    EXPECT_EQ(v.preview->width, 1921u);
    EXPECT_EQ(v.preview->height, 1080u);
    EXPECT_TRUE(v.preview_reduced);
    log.str("");
    request_full_resolution(v);
    request_full_resolution(v);  // one request only
    EXPECT_TRUE(v.full_requested);
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    ASSERT_TRUE(v.full_image) << log.str();
    EXPECT_EQ(v.full_image->width, 3841u);
    EXPECT_EQ(v.full_image->height, 2160u);
    EXPECT_EQ(v.full_image->file_size, 0u);
    EXPECT_FALSE(v.preview_reduced);
    EXPECT_FALSE(v.full_requested);
    EXPECT_EQ(log.str(),
              "[viewer] 请求加载全分辨率...\n[viewer] 正在解码全分辨率...\n"
              "[image_loader] QPX 全分辨率 3841x2160 (~32MB RGBA)\n[viewer] 全分辨率加载完成: 3841x2160\n");
    request_full_resolution(v);  // a full image exists: nothing more
    EXPECT_FALSE(v.full_requested);
}

TEST_F(Viewer, AFullDecodeBeyondTheSpareMemoryFailsAndKeepsTheButton) {
    open_file(v, put("s.qpx", qpx::test::striped_stream(qpx::test::make_photo_like(3841, 2160, 7))));
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    ASSERT_TRUE(v.preview);
    ASSERT_TRUE(v.preview_reduced);
    v.loads.read_budget = [] { return MemoryBudget{512 * 1024}; };
    request_full_resolution(v);
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    EXPECT_FALSE(v.full_image);
    EXPECT_TRUE(v.preview);
    EXPECT_TRUE(v.preview_reduced);
    EXPECT_FALSE(v.full_requested);
    EXPECT_NE(v.full_error.find("Not enough memory"), std::string::npos) << v.full_error;
    EXPECT_NE(log.str().find("[viewer] 全分辨率加载失败: QPX 全分辨率: Not enough memory"), std::string::npos)
        << log.str();

    ViewerState none;
    none.full_requested = true;  // no file bytes: the request is only cleared
    advance_viewer(none, &threads, 0);
    EXPECT_FALSE(none.full_requested);
}

// Every load runs on the worker, whatever size the file claims or fails to give: while the worker is
// held, the open has read, probed and decoded nothing; the picture's reduced copy for its texture (every
// picture here has one: the largest texture side is 1) is made on the worker's thread too.
TEST_F(Viewer, EveryLoadRunsOnTheWorker) {
    // A PNG whose header claims more than the decoders' limit (so its size reads as unknown) and whose
    // data ends after one row: the preview samples what there is.
    app::test::PngSpec unknown;
    unknown.width = 60000, unknown.height = 3000;  // 540 MB of RGB
    unknown.row = [](uint32_t, uint8_t* row) { std::fill_n(row, 60000 * 3, uint8_t(0x5A)); };
    unknown.break_after_rows = 1;
    const struct {
        fs::path file;
        ImageSize real_size, preview;
        std::string info;
    } cases[] = {
        {put("small.png", app::test::solid_png(64, 48, 1, 2, 3)), {64, 48}, {64, 48}, ""},
        {put_qpx("small.qpx", 40, 30), {40, 30}, {40, 30}, ""},
        {put("unknown.png", app::test::write_png(unknown)), {}, {12000, 600}, ""},
        {put("text.png", Bytes(40, 'x')), {}, {}, "解码失败: 格式识别: The image format could not be determined"},
        {put("large.qpx", qpx::test::qpx_stream(qpx::test::make_solid(2100, 2000, 10, 200, 30))), {2100, 2000},
         {2100, 2000}, ""},
    };
    std::mutex mutex;
    std::vector<std::thread::id> reduced_on;
    v.reduce_for_texture = [&](ByteSpan rgba, uint32_t w, uint32_t h, uint32_t side, const StopTest& stop) {
        {
            std::lock_guard lock(mutex);
            reduced_on.push_back(std::this_thread::get_id());
        }
        return texture_source_for(rgba, w, h, side, stop);
    };
    size_t pictures = 0;
    for (const auto& c : cases) {
        const std::string name = c.file.filename();
        qpx::test::GatedSpawner gate;
        open_file(v, c.file);
        advance_viewer(v, &gate, 1);  // the load is on the worker, held at its gate
        EXPECT_TRUE(v.loads.running) << name;
        EXPECT_TRUE(loading_preview(v)) << name;
        EXPECT_TRUE(viewer_needs_redraw(v)) << name;
        EXPECT_FALSE(v.file_bytes) << name;
        EXPECT_EQ(v.real_size, ImageSize{}) << name;
        EXPECT_FALSE(v.preview) << name;
        EXPECT_TRUE(v.info_text.empty()) << name;
        gate.open();
        ASSERT_TRUE(qpx::test::settle_loads(v, &gate, 1)) << name;
        EXPECT_EQ(gate.starts, 2) << name;  // the load's worker and the folder listing's
        EXPECT_FALSE(loading_preview(v)) << name;
        ASSERT_TRUE(v.file_bytes) << name;
        EXPECT_EQ(v.file_bytes->size(), fs::file_size(c.file)) << name;
        EXPECT_EQ(v.real_size, c.real_size) << name;
        EXPECT_EQ(v.info_text, c.info) << name;
        if (!c.info.empty()) {
            EXPECT_FALSE(v.preview) << name;
            continue;
        }
        ++pictures;
        ASSERT_TRUE(v.preview) << name;
        EXPECT_EQ((ImageSize{v.preview->width, v.preview->height}), c.preview) << name;
        EXPECT_EQ(v.preview->file_size, fs::file_size(c.file)) << name;
        EXPECT_FALSE(v.preview_reduced) << name;
        ASSERT_TRUE(v.preview->texture_source) << name;
    }
    EXPECT_EQ((*v.preview->pixels)[1], 200);  // the large picture's green
    std::lock_guard lock(mutex);
    EXPECT_EQ(reduced_on.size(), pictures);
    EXPECT_EQ(std::count(reduced_on.begin(), reduced_on.end(), std::this_thread::get_id()), 0);
}

// Leaving a file whose load has not ended stops it (a load stopped while it decodes: viewer_loads_test):
// a load that has not begun when its file is left ends at once without reading it, a request that was
// waiting for the worker is dropped unstarted, and the file stepped to loads next; nothing of the ones
// left is shown.
TEST_F(Viewer, SteppingOnStopsTheLoadOfTheFileLeft) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx", "d.qpx"}) put_qpx(name, 30, 20);
    open(dir / "a.qpx");
    step_image(v, 1);
    advance_viewer(v, &gated, 0);  // b's load is on the worker, held at the gate, and a listing beside it
    ASSERT_TRUE(v.loads.running);
    ASSERT_TRUE(v.folder.running);
    step_image(v, 1);  // c waits for the worker
    step_image(v, 1);  // d too: c's request is dropped unstarted
    EXPECT_EQ(v.current_path, dir / "d.qpx");
    EXPECT_TRUE(loading_preview(v));
    gated.open();
    join_worker(v.loads.thread);
    std::optional<LoadOutcome> left = v.loads.running->try_recv();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->abandoned);
    EXPECT_TRUE(!left->picture && left->picture.stopped());
    EXPECT_FALSE(left->bytes);  // never read
    v.loads.running.reset();

    ASSERT_TRUE(qpx::test::settle_loads(v, &gated));
    // b's and d's loads, the listing of b's step and the one of the last step (c's waited and was
    // replaced).
    EXPECT_EQ(gated.starts, 4);
    ASSERT_TRUE(v.preview);
    EXPECT_EQ(v.preview->width, 30u);
    EXPECT_FALSE(v.pending_error);  // a stop is no error
}

// The texture of a picture made whole, as the page makes it (ids from 1000 on).
void make_whole(PictureTexture& texture, uint32_t width, uint32_t height) {
    texture = plan_texture(width, height, kTextureBytesPerFrame, 16384);
    for (size_t i = 0; i < texture.tile_count(); ++i) texture.tiles.push_back(1000 + i);
}

// A step from a picture on screen: the file left keeps the page as it was (its picture, its view, its
// settings, frozen: no enhancement, no full resolution) while the next file loads; the next file's
// preview waits beside it until the page has its texture whole, then takes the page with a fresh view,
// and the file left's texture goes to the released list.
TEST_F(Viewer, AStepKeepsThePictureOnScreenUntilTheNextTakesThePage) {
    put_qpx("a.qpx", 40, 30);
    put_qpx("b.qpx", 20, 10);
    open(dir / "a.qpx");
    ASSERT_TRUE(v.preview);
    make_whole(v.preview->texture, 40, 30);
    v.zoom = 2.0;
    v.rotation = 90;
    step_image(v, 1);
    EXPECT_EQ(v.current_path, dir / "b.qpx");
    EXPECT_EQ(v.opened, dir / "b.qpx");
    ASSERT_TRUE(v.switching);
    EXPECT_EQ(v.switching->left, dir / "a.qpx");
    EXPECT_TRUE(loading_preview(v));
    ASSERT_TRUE(v.preview);
    EXPECT_EQ(v.preview->width, 40u);
    EXPECT_EQ(v.zoom, 2.0);
    EXPECT_EQ(v.rotation, 90);
    EXPECT_FALSE(v.file_bytes);  // nothing more of it is decoded
    toggle_ai(v);
    enhance_with(v, EnhanceMode::X2, nullptr, &threads);
    request_full_resolution(v);
    auto_enhance(v, nullptr, &threads);
    EXPECT_TRUE(v.ai_enabled);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::X4);
    EXPECT_FALSE(v.full_requested);
    EXPECT_FALSE(enhancing(v));

    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    ASSERT_TRUE(v.switching && v.switching->arrival);
    EXPECT_EQ(v.switching->arrival->image.width, 20u);
    EXPECT_EQ(v.preview->width, 40u);
    EXPECT_TRUE(viewer_needs_redraw(v));
    EXPECT_EQ(v.folder_index, 1);  // the place shows at once

    finish_switch(v);
    EXPECT_FALSE(v.switching);
    ASSERT_TRUE(v.preview);
    EXPECT_EQ(v.preview->width, 20u);
    EXPECT_EQ(v.real_size, (ImageSize{20, 10}));
    EXPECT_TRUE(v.file_bytes);
    EXPECT_EQ(v.zoom, 1.0);
    EXPECT_EQ(v.rotation, 0);
    EXPECT_EQ(v.retired_textures, std::vector<platform::TextureId>{1000});
}

// The clock decides when a load is slow: kSlowOpen after the open (as the first frame after it saw the
// clock; a further step starts it again), the file left gives up the page and the next shows it is
// loading. A next file that cannot be decoded takes the page at once with its error.
TEST_F(Viewer, ASlowOrFailedNextFileTakesThePage) {
    for (const char* name : {"a.qpx", "b.qpx", "c.qpx"}) put_qpx(name, 40, 30);
    put("d.qpx", {'V', 'R', 'W', 0, 0x85, 0, 0, 0});
    open(dir / "a.qpx");
    make_whole(v.preview->texture, 40, 30);
    qpx::test::FakeClock clock;
    step_image(v, 1);
    advance_viewer(v, &gated, 0);  // b's load waits at the gate
    watch_switch(v, clock.now());
    clock.advance_ms(200);
    step_image(v, 1);  // c: the clock starts again
    watch_switch(v, clock.now());
    clock.advance_ms(299);
    watch_switch(v, clock.now());
    ASSERT_TRUE(v.switching);
    EXPECT_EQ(v.preview->width, 40u);
    clock.advance_ms(1);
    watch_switch(v, clock.now());
    EXPECT_FALSE(v.switching);
    EXPECT_FALSE(v.preview);
    EXPECT_TRUE(loading_preview(v));
    EXPECT_EQ(v.retired_textures, std::vector<platform::TextureId>{1000});
    gated.open();
    ASSERT_TRUE(qpx::test::settle_loads(v, &threads));
    ASSERT_TRUE(v.preview);  // c's, taking the page as any open without a picture on screen
    EXPECT_EQ(v.current_path, dir / "c.qpx");
    EXPECT_FALSE(v.switching);

    make_whole(v.preview->texture, 40, 30);
    step(1);
    EXPECT_EQ(v.current_path, dir / "d.qpx");
    EXPECT_FALSE(v.switching);
    EXPECT_FALSE(v.preview);
    EXPECT_EQ(v.info_text, "解码失败: QPX: Encoder header truncated");
    EXPECT_EQ(v.pending_error, v.info_text);
}

// A switch of files while the new file's load runs asks for one frame at once, which starts its clock
// (kSlowOpen counts from it, whatever load runs), then for none: the load on the worker asks for its own
// (load_frame_due), as for any open, and a full resolution the file left asked for is frozen with it
// (nothing starts it).
TEST_F(Viewer, ASwitchWaitingForItsLoadAsksForAFrameToStartItsClockAndThenNone) {
    put_qpx("a.qpx", 40, 30);
    put_qpx("b.qpx", 20, 10);
    open(dir / "a.qpx");
    make_whole(v.preview->texture, 40, 30);
    request_full_resolution(v);
    ASSERT_TRUE(v.full_requested);
    step_image(v, 1);
    ASSERT_TRUE(v.switching);
    advance_viewer(v, &gated, 0);  // b's load waits at the gate
    ASSERT_TRUE(v.loads.running);
    EXPECT_TRUE(viewer_needs_frames(v));
    qpx::test::FakeClock clock;
    watch_switch(v, clock.now());
    EXPECT_FALSE(viewer_needs_frames(v));
    EXPECT_TRUE(viewer_needs_redraw(v));  // not settled
    gated.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (v.loads.running && v.loads.running->wait_until(deadline)) advance_viewer(v, &threads, 0);
    ASSERT_TRUE(v.switching && v.switching->arrival);
    EXPECT_TRUE(viewer_needs_frames(v));  // the arrival's texture is to be made
    finish_switch(v);
    EXPECT_FALSE(v.full_requested);
}

// A load whose worker cannot start, or that has no spawner, fails as a load that failed on the
// worker: the error dialog says why, and nothing runs on the window's thread.
TEST_F(Viewer, ALoadWhoseWorkerCannotStartFails) {
    threads.fail = true;
    open_file(v, put_qpx("a.qpx", 40, 30));
    advance_viewer(v, &threads, 0);
    EXPECT_FALSE(v.preview);
    EXPECT_FALSE(loading_preview(v));
    EXPECT_EQ(v.info_text, "解码失败: 后台解码无法启动: Resource temporarily unavailable");
    EXPECT_EQ(v.pending_error, v.info_text);
    EXPECT_NE(log.str().find("[viewer] 后台解码无法启动 (Resource temporarily unavailable)\n"), std::string::npos);

    open_file(v, dir / "a.qpx");
    advance_viewer(v, nullptr, 0);
    EXPECT_FALSE(v.preview);
    EXPECT_EQ(v.info_text, "解码失败: 后台解码无法启动: no thread spawner");
}

TEST(TextureSource, ReducesByAWholeFactorWithABoxAverage) {
    // 5 × 3 with a largest side of 2: factor 3, so 2 × 1; the last column averages its two pixels.
    Bytes rgba(5 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = static_cast<uint8_t>(i / 4 % 5 * 10);  // red = 10 × column
    Result<std::optional<RgbaBuffer>> out = texture_source_for(rgba, 5, 3, 2);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->width, 2u);
    EXPECT_EQ((*out)->height, 1u);
    EXPECT_EQ((*out)->pixels[0], 10);  // columns 0..2
    EXPECT_EQ((*out)->pixels[4], 35);  // columns 3..4
    Result<std::optional<RgbaBuffer>> fits = texture_source_for(rgba, 5, 3, 5);
    ASSERT_TRUE(fits);
    EXPECT_FALSE(*fits);
    // Its stop test is asked before each row of the copy.
    int asked = 0;
    Result<std::optional<RgbaBuffer>> stopped =
        texture_source_for(rgba, 5, 3, 3, [&] { return ++asked == 2; });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.stopped());
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace qpx::app

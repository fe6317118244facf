// The Viewer page's textures and memory: textures made once and released after their last frame,
// pictures larger than the largest texture, an enhancement beyond the spare memory, and huge claims
// under an address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "qpx/strf.h"
#include "viewer_page_fixture.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

TEST_F(ViewerPage, TexturesAreMadeOnceAndReleasedAfterTheirLastFrame) {
    put_photo("a.qpx", 64, 48);
    put_photo("b.qpx", 32, 24);
    open(dir / "a.qpx");
    settle_enhancement();
    frame();
    // Only the picture drawn holds a texture: the enhanced picture, of the preview's size, was written
    // into the preview's texture, so no two picture textures were ever alive together.
    EXPECT_EQ(texture_id(state->viewer.preview->texture), 0u);
    EXPECT_EQ(fake.textures.most_alive, 2u);  // the font atlas and one picture
    const platform::TextureId enhanced = texture_id(state->viewer.enhanced_texture);
    ASSERT_NE(enhanced, 0u);
    EXPECT_EQ(fake.textures.replaced, std::vector<platform::TextureId>{enhanced});
    frame(3);
    EXPECT_EQ(texture_id(state->viewer.enhanced_texture), enhanced);  // once, not per frame
    EXPECT_EQ(fake.textures.alive.size(), 2u);
    // The AI switch off: the preview shows again with a texture made again; the enhanced one goes.
    toggle_ai(state->viewer);
    frame();
    const platform::TextureId preview = texture_id(state->viewer.preview->texture);
    ASSERT_NE(preview, 0u);
    EXPECT_EQ(drawn, std::set<platform::TextureId>{preview});
    frame();
    EXPECT_EQ(std::count(fake.textures.released.begin(), fake.textures.released.end(), enhanced), 1);
    // The arrow opens b after a was drawn in the same frame: a's picture stays drawn until b's takes
    // the page, and its texture goes then, once.
    press(test::HeadlessGui::kRight);
    EXPECT_EQ(state->viewer.current_path, dir / "b.qpx");
    frames_until([&] {
        if (!state->viewer.switching) return true;
        EXPECT_EQ(drawn, std::set<platform::TextureId>{preview});
        return false;
    });
    EXPECT_EQ(std::count(fake.textures.released.begin(), fake.textures.released.end(), preview), 1);
    settle_enhancement();
    frame();
    EXPECT_EQ(fake.textures.alive.size(), 2u);  // b's enhanced picture and the atlas
    EXPECT_EQ(drawn_after_release, 0);
}

TEST_F(ViewerPage, PicturesLargerThanTheLargestTextureAreShownReduced) {
    fake.textures.max_size = 256;
    frame();  // the page tells the viewer, so whatever makes a picture makes its reduced copy too
    open(put_photo("a.qpx", 400, 300));
    toggle_ai(state->viewer);  // the preview itself is drawn
    frame();
    const platform::TextureId id = texture_id(state->viewer.preview->texture);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(fake.textures.alive.at(id), (std::pair<uint32_t, uint32_t>{200, 150}));
    EXPECT_FLOAT_EQ(image().width(), 400.0f);  // drawn at the picture's own size
    EXPECT_EQ(state->viewer.preview->pixels->size(), 400u * 300u * 4u);
}

// The reduced copy for the texture of a picture larger than the largest texture comes from whatever
// made the picture: for a preview decoded on the worker and for its enhanced picture alike, the window's
// thread makes none, also when a picture that gave its texture back shows again.
TEST_F(ViewerPage, ReducedCopiesForTexturesComeFromTheWorkers) {
    fake.textures.max_size = 256;
    frame();
    ViewerState& v = state->viewer;
    std::mutex mutex;
    std::vector<std::thread::id> made_on;
    v.reduce_for_texture = [&](ByteSpan rgba, uint32_t w, uint32_t h, uint32_t side, const StopTest& stop) {
        {
            std::lock_guard lock(mutex);
            made_on.push_back(std::this_thread::get_id());
        }
        return texture_source_for(rgba, w, h, side, stop);
    };
    const auto made_here = [&] {
        std::lock_guard lock(mutex);
        return std::count(made_on.begin(), made_on.end(), std::this_thread::get_id());
    };
    open(put("big.qpx", test::qpx_stream(test::make_solid(2100, 2000, 10, 200, 30))));  // on the worker
    ASSERT_TRUE(v.enhanced && v.enhanced_texture.whole());
    EXPECT_EQ(made_on.size(), 2u);  // the preview's and the enhanced picture's
    EXPECT_EQ(made_here(), 0);
    // Reduced by 9 to fit 256 a side.
    EXPECT_EQ(fake.textures.alive.at(texture_id(v.enhanced_texture)),
              (std::pair<uint32_t, uint32_t>{234, 223}));
    ASSERT_TRUE(click("🔛"));  // the AI switch off: the preview shows again, from the copy kept with it
    frames_until([&] { return v.preview->texture.whole(); });
    EXPECT_EQ(fake.textures.alive.at(texture_id(v.preview->texture)),
              (std::pair<uint32_t, uint32_t>{234, 223}));
    EXPECT_EQ(made_on.size(), 2u);
    EXPECT_EQ(made_here(), 0);
}

// A texture of more than a frame's bytes is made a tile a frame (the store records each tile), and what
// was on screen before stays drawn until every tile is made: nothing but the opening file's name before
// a new file's preview is whole, the preview until its enhanced picture is whole, and the enhanced
// picture, once the AI switch is off, until the preview's texture is whole again, and the picture of a
// file stepped from until the next file's preview is whole. Two pictures' textures are held together
// meanwhile, and no third.
TEST_F(ViewerPage, ATextureMadeInPartsShowsThePreviousPictureUntilWhole) {
    put_photo("b.qpx", 300, 200);
    state->services.threads = &gated;  // the enhancement waits until the preview is on screen
    gated.free_starts = 2;             // the load and the folder's listing do not
    ViewerState& v = state->viewer;
    v.texture_bytes_per_frame = 100 * 100 * 4;  // 98 × 98 cells: 20 tiles of 400 × 300
    const auto tiles_of = [](const PictureTexture& t) {
        return std::set<platform::TextureId>(t.tiles.begin(), t.tiles.end());
    };
    // Frames until `texture` is whole, each drawing `before` meanwhile; the number of such frames.
    const auto parts = [&](const PictureTexture& texture, const std::set<platform::TextureId>& before) {
        int frames = 0;
        frames_until([&] {
            if (texture.whole()) return true;
            ++frames;
            EXPECT_EQ(drawn, before) << "frame " << frames;
            return false;
        });
        return frames;
    };

    open(put_photo("a.qpx", 400, 300));
    ASSERT_TRUE(v.preview);
    EXPECT_TRUE(shown("打开中: a.qpx"));
    EXPECT_GT(parts(v.preview->texture, {}), 1);
    const std::set<platform::TextureId> preview = tiles_of(v.preview->texture);
    EXPECT_EQ(preview.size(), 20u);
    EXPECT_EQ(drawn, preview);

    gated.open();  // the sharpened picture, of the preview's size but not of one tile: not written in place
    frames_until([&] { return v.enhanced != nullptr; });
    EXPECT_GT(parts(v.enhanced_texture, preview), 1);
    const std::set<platform::TextureId> enhanced = tiles_of(v.enhanced_texture);
    EXPECT_EQ(drawn, enhanced);
    EXPECT_TRUE(v.preview->texture.empty());
    for (const platform::TextureId id : preview) {
        EXPECT_EQ(std::count(fake.textures.released.begin(), fake.textures.released.end(), id), 1) << id;
    }
    uint64_t picture_bytes = 0;  // of one picture's tiles
    for (const auto& block : fake.textures.blocks) {
        EXPECT_LE(uint64_t{block.width} * block.height * 4, v.texture_bytes_per_frame);
        if (enhanced.count(block.id)) picture_bytes += uint64_t{block.width} * block.height * 4;
    }
    EXPECT_EQ(fake.textures.most_bytes, 4 + 2 * picture_bytes);  // the atlas and both pictures

    ASSERT_TRUE(click("🔛"));
    EXPECT_GT(parts(v.preview->texture, enhanced), 1);
    const std::set<platform::TextureId> again = tiles_of(v.preview->texture);
    EXPECT_EQ(drawn, again);
    EXPECT_TRUE(v.kept_texture.empty());
    EXPECT_EQ(fake.textures.most_bytes, 4 + 2 * picture_bytes);

    press(test::HeadlessGui::kRight);
    int frames = 0;
    frames_until([&] {
        if (!v.switching) return true;
        ++frames;
        EXPECT_EQ(drawn, again) << "frame " << frames;
        return false;
    });
    EXPECT_GT(frames, 1);  // b's 12 tiles, a tile a frame
    frame();
    EXPECT_EQ(drawn, tiles_of(v.preview->texture));
    for (const platform::TextureId id : again) {
        EXPECT_EQ(std::count(fake.textures.released.begin(), fake.textures.released.end(), id), 1) << id;
    }
    EXPECT_EQ(fake.textures.most_bytes, 4 + 2 * picture_bytes);
    EXPECT_EQ(drawn_after_release, 0);
}

// An enhanced picture that does not fit the memory the machine can spare: the status and an Error
// toast say so, in either language, and the preview stays on screen without a second run.
TEST_F(ViewerPage, AnEnhancementBeyondTheSpareMemoryLeavesThePictureAndSaysWhy) {
    put_photo("a.qpx", 40, 30);  // 4800 bytes of RGBA
    ViewerState& v = state->viewer;
    v.enhancement.read_budget = [] { return MemoryBudget{4000}; };
    for (const uint8_t language : {0, 1}) {
        state->language = language;
        state->toasts.clear();
        open(dir / "a.qpx");
        const int starts = fake.spawner.starts;
        frame(3);
        EXPECT_FALSE(v.enhanced);
        EXPECT_EQ(fake.spawner.starts, starts);
        EXPECT_EQ(state->status, strf("{}: Not enough memory: 40x30 needs 4800 bytes, 4000 available",
                                      language == 0 ? "增强失败" : "Enhancement failed"));
        ASSERT_EQ(state->toasts.size(), 1u);
        EXPECT_EQ(state->toasts[0].kind, ToastKind::Error);
        EXPECT_EQ(drawn, std::set<platform::TextureId>{texture_id(v.preview->texture)});
    }
}

// The child of the address-space test: opens the file in the program's frames under a 2 GiB limit and
// runs them until the decode has ended. Exits 0 when the page shows the error dialog (with `error`) or
// a preview of `preview_side` × `preview_side` and no error (without), 1 when it does not, 2 when the
// limit cannot be set; an abort ends it by a signal.
[[noreturn]] void open_under_address_limit(const fs::path& file, bool error, uint32_t preview_side) {
    const rlimit limit{rlim_t{2} << 30, rlim_t{2} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    test::HeadlessGui gui(false);
    test::FakeServices fake;
    std::unique_ptr<AppState> state = create_app_state(std::nullopt, fake.services());
    state->tab = Tab::Viewer;
    open_file(state->viewer, file);
    const auto body = [&] { update(*state, {}); };
    gui.frame(body);
    gui.frames_until([&] { return !viewer_needs_redraw(state->viewer) || state->viewer.pending_error; },
                     body);
    gui.frame(body);
    const bool shown = state->viewer.pending_error && gui.items().find("确定");
    const bool previewed = !state->viewer.pending_error && state->viewer.preview &&
                           state->viewer.preview->width == preview_side &&
                           state->viewer.preview->height == preview_side;
    std::fprintf(stderr, "%s\n", state->viewer.pending_error.value_or("no error").c_str());
    std::_Exit((error ? shown : previewed) ? 0 : 1);
}

// Files of 20 bytes that claim 30000 × 30000 pixels (2.7 GB of RGB, under the codec's 4 GiB limit): the
// process does not abort; a payload that cannot hold the picture shows an error, a Solid stream its
// preview, computed at the preview's size. The sanitizers reserve far more address space than the
// limit, so the test runs only without them.
TEST(ViewerMemory, HugeClaimsUnderAnAddressSpaceLimitNeverAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempHome home;
    struct File {
        const char* name;
        Bytes bytes;
        bool error;
        const char* says;
    };
    const File files[] = {
        {"solid.qpx", test::solid_stream(30000, 30000, 20), false, "no error"},
        {"short.qpx", test::empty_container(0x80, 30000, 30000), true, "解码失败: QPX: "},
    };
    for (const File& f : files) {
        ASSERT_EQ(f.bytes.size(), 20u);
        const fs::path path = home.dir() / f.name;
        test::write_bytes(path, f.bytes);
        EXPECT_EXIT(open_under_address_limit(path, f.error, 2728), ::testing::ExitedWithCode(0), f.says)
            << f.name;
    }
}

}  // namespace
}  // namespace qpx::app

// The viewer's enhancement: a run on the worker and its result, no second run for the same picture and
// mode, the user's cancel (no restart, also when the full image comes), a picture beyond the spare
// memory, the AI switch and the 2x / 4x rules, and a file opened while a run is on its way.
#include "logic/viewer_enhance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/fakes.h"
#include "app/latch.h"
#include "app/settle_loads.h"
#include "logic/viewer_state.h"
#include "test_images.h"
#include "viewer_fixtures.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

LoadedImage loaded(const test::TestImage& image) {
    LoadedImage out;
    out.width = image.width;
    out.height = image.height;
    Bytes rgba;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        rgba.insert(rgba.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], 255});
    }
    out.pixels = std::make_shared<const Bytes>(std::move(rgba));
    return out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Enhancement : public ::testing::Test {
  protected:
    void SetUp() override {
        v.log = &log;
        v.preview = loaded(test::make_screen_like(48, 32, 4));
    }
    void TearDown() override { gated.open(); }  // no worker stays at the gate when the state goes

    // Takes the worker's message once it has come (generous deadline, no fixed wait).
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (enhancing(v) && std::chrono::steady_clock::now() < deadline) {
            take_enhancement(v);
            std::this_thread::yield();
        }
    }

    // Runs without a runtime: the scene's sharpening at the preview's size.
    std::shared_ptr<const Upscaler> upscaler = std::make_shared<Upscaler>(Error{"no runtime here"});
    test::FakeSpawner spawner;
    test::GatedSpawner gated;
    std::ostringstream log;
    ViewerState v;
};

TEST_F(Enhancement, RunsOnTheWorkerOncePerPictureAndMode) {
    auto_enhance(v, upscaler, &spawner);
    EXPECT_TRUE(enhancing(v));
    auto_enhance(v, upscaler, &spawner);  // on its way: not started twice
    EXPECT_EQ(spawner.starts, 1);
    settle();
    ASSERT_TRUE(v.enhanced);
    EXPECT_EQ(v.enhanced_size, (ImageSize{48, 32}));
    EXPECT_EQ(v.enhanced->size(), 48u * 32u * 4u);
    EXPECT_NE(*v.enhanced, *v.preview->pixels);  // sharpened
    EXPECT_NE(v.scene, SceneKind::Unknown);
    EXPECT_EQ(count(log.str(), "[sharpen] 场景检测"), 1u);
    auto_enhance(v, upscaler, &spawner);
    EXPECT_EQ(spawner.starts, 1);

    // 2x: a new run; 2x again: nothing; 4x: a new run.
    enhance_with(v, EnhanceMode::X2, upscaler, &spawner);
    EXPECT_FALSE(v.enhanced);
    settle();
    enhance_with(v, EnhanceMode::X2, upscaler, &spawner);
    EXPECT_EQ(spawner.starts, 2);
    EXPECT_TRUE(v.enhanced);
    enhance_with(v, EnhanceMode::X4, upscaler, &spawner);
    settle();
    EXPECT_EQ(spawner.starts, 3);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::X4);
    EXPECT_TRUE(v.enhanced);
}

TEST_F(Enhancement, WithoutAPreviewOrAWorker) {
    ViewerState empty;
    empty.log = &log;
    auto_enhance(empty, upscaler, &spawner);
    EXPECT_EQ(empty.info_text, "没有图片");
    EXPECT_EQ(spawner.starts, 0);
    // No worker (none given, or its thread cannot start): the run happens at once.
    auto_enhance(v, nullptr, nullptr);
    EXPECT_TRUE(v.enhanced);
    drop_enhanced(v);
    spawner.fail = true;
    auto_enhance(v, upscaler, &spawner);
    EXPECT_TRUE(v.enhanced);
    EXPECT_NE(log.str().find("[viewer] 后台增强无法启动 (Resource temporarily unavailable)"),
              std::string::npos);
}

TEST_F(Enhancement, ACancelledRunIsNotStartedAgainUntilAskedFor) {
    auto_enhance(v, upscaler, &gated);
    ASSERT_TRUE(enhancing(v));
    cancel_enhancement(v);  // returns without waiting for the worker
    EXPECT_FALSE(enhancing(v));
    EXPECT_TRUE(v.enhancement.tried);
    EXPECT_NE(log.str().find("[viewer] 增强已取消"), std::string::npos);
    for (int i = 0; i < 3; ++i) auto_enhance(v, upscaler, &gated);
    EXPECT_EQ(gated.starts, 1);
    EXPECT_FALSE(v.enhanced);
    gated.open();
    // The button of the mode asks again.
    enhance_with(v, EnhanceMode::X4, upscaler, &gated);
    settle();
    EXPECT_EQ(gated.starts, 2);
    EXPECT_TRUE(v.enhanced);
}

TEST_F(Enhancement, ACancelledRunStaysCancelledWhenTheFullImageComes) {
    test::TempHome home;
    const fs::path file = home.dir() / "s.qpx";
    test::write_bytes(file, test::striped_stream(test::make_photo_like(3841, 2160, 7)));
    open_file(v, file);
    ASSERT_TRUE(test::settle_loads(v, &spawner));
    ASSERT_TRUE(v.preview_reduced);
    auto_enhance(v, upscaler, &gated);
    cancel_enhancement(v);
    gated.open();  // the cancelled run ends at once; the full image joins it
    request_full_resolution(v);
    ASSERT_TRUE(test::settle_loads(v, &spawner));
    ASSERT_TRUE(v.full_image) << log.str();
    // The full image stopped nothing that runs, and the frames that follow start nothing.
    EXPECT_TRUE(v.enhancement.tried);
    for (int i = 0; i < 3; ++i) auto_enhance(v, upscaler, &gated);
    EXPECT_EQ(gated.starts, 1);
    EXPECT_FALSE(enhancing(v));
    // The AI switch, off and on, clears the mark (the mode waits for 2x or 4x); 4x enhances the full
    // image.
    toggle_ai(v);
    toggle_ai(v);
    EXPECT_FALSE(v.enhancement.tried);
    enhance_with(v, EnhanceMode::X4, upscaler, &gated);
    EXPECT_EQ(gated.starts, 2);
    EXPECT_TRUE(enhancing(v));
}

TEST_F(Enhancement, APictureBeyondTheSpareMemoryFailsOnceAndSaysWhy) {
    v.enhancement.read_budget = [] { return MemoryBudget{48 * 32 * 4 - 1}; };
    auto_enhance(v, upscaler, &spawner);
    settle();
    EXPECT_FALSE(v.enhanced);
    EXPECT_TRUE(v.enhancement.tried);
    const std::string reason = "Not enough memory: 48x32 needs 6144 bytes, 6143 available";
    EXPECT_EQ(v.enhancement.failure, reason);
    EXPECT_NE(log.str().find("[viewer] 增强失败: " + reason + "\n"), std::string::npos) << log.str();
    auto_enhance(v, upscaler, &spawner);
    EXPECT_EQ(spawner.starts, 1);
    // With the memory there, 4x asks again and succeeds.
    v.enhancement.read_budget = [] { return MemoryBudget{}; };
    enhance_with(v, EnhanceMode::X4, upscaler, &spawner);
    settle();
    EXPECT_TRUE(v.enhanced);
}

TEST_F(Enhancement, TheAiSwitchDropsThePictureAndItsTexture) {
    auto_enhance(v, upscaler, nullptr);
    ASSERT_TRUE(v.enhanced);
    // Its whole texture is on screen: it is kept there until the picture shown next has its own.
    v.enhanced_texture = PictureTexture{.width = 48, .height = 32, .cell = 48, .tiles = {77}};
    toggle_ai(v);
    EXPECT_FALSE(v.ai_enabled);
    EXPECT_FALSE(v.enhanced);
    EXPECT_TRUE(v.enhanced_texture.empty());
    EXPECT_EQ(v.kept_texture.tiles, std::vector<platform::TextureId>{77});
    EXPECT_EQ(v.kept_size, (ImageSize{48, 32}));
    EXPECT_TRUE(v.retired_textures.empty());
    EXPECT_EQ(v.enhance_mode, EnhanceMode::Off);
    const SceneKind scene = v.scene;
    toggle_ai(v);
    EXPECT_TRUE(v.ai_enabled);
    EXPECT_EQ(v.enhance_mode, EnhanceMode::Off);  // the user picks 2x or 4x
    EXPECT_EQ(v.scene, scene);
    auto_enhance(v, upscaler, &spawner);
    EXPECT_EQ(spawner.starts, 0);
    EXPECT_FALSE(v.enhanced);
}

// A texture still being made was never drawn: it goes with its picture, and whatever was kept on
// screen stays. A whole one is kept in place of an earlier kept one, which goes.
TEST_F(Enhancement, ADroppedPictureKeepsOnlyAWholeTextureOnScreen) {
    v.kept_texture = PictureTexture{.width = 48, .height = 32, .cell = 48, .tiles = {70}};
    auto_enhance(v, upscaler, nullptr);
    ASSERT_TRUE(v.enhanced);
    v.enhanced_texture = PictureTexture{.width = 48, .height = 32, .cell = 16, .tiles = {71, 72}};  // of 6
    drop_enhanced(v);
    EXPECT_EQ(v.retired_textures, (std::vector<platform::TextureId>{71, 72}));
    EXPECT_EQ(v.kept_texture.tiles, std::vector<platform::TextureId>{70});

    v.retired_textures.clear();
    enhance_with(v, EnhanceMode::X4, upscaler, nullptr);
    ASSERT_TRUE(v.enhanced);
    v.enhanced_texture =
        PictureTexture{.width = 48, .height = 32, .cell = 16, .tiles = {73, 74, 75, 76, 77, 78}};
    drop_enhanced(v);
    EXPECT_EQ(v.retired_textures, std::vector<platform::TextureId>{70});
    EXPECT_EQ(v.kept_texture.tiles, (std::vector<platform::TextureId>{73, 74, 75, 76, 77, 78}));
}

// A picture larger than the largest texture gets its reduced copy for the texture on the worker that made
// it, which the run's cancel stops as it stops the sharpening.
TEST_F(Enhancement, TheWorkerMakesTheReducedCopyForTheTexture) {
    std::mutex mutex;
    std::vector<std::thread::id> made_on;
    bool stopped = false;
    test::Latch latch;
    bool hold = false;
    v.max_texture_side = 16;
    v.reduce_for_texture = [&](ByteSpan rgba, uint32_t w, uint32_t h, uint32_t side, const StopTest& stop) {
        {
            std::lock_guard lock(mutex);
            made_on.push_back(std::this_thread::get_id());
        }
        if (hold) latch.hold();
        Result<std::optional<RgbaBuffer>> copy = texture_source_for(rgba, w, h, side, stop);
        stopped = !copy && copy.stopped();
        return copy;
    };
    auto_enhance(v, upscaler, &spawner);
    settle();
    ASSERT_TRUE(v.enhanced && v.enhanced_texture_source);
    EXPECT_EQ(v.enhanced_texture_source->width, 16u);  // 48 × 32 by a factor of 3
    EXPECT_EQ(v.enhanced_texture_source->height, 11u);
    ASSERT_EQ(made_on.size(), 1u);
    EXPECT_NE(made_on[0], std::this_thread::get_id());

    hold = true;
    enhance_with(v, EnhanceMode::X2, upscaler, &spawner);
    latch.wait_arrival();
    cancel_enhancement(v);
    latch.open();
    v.enhancement.stop();  // joins the worker
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(v.enhanced);
    EXPECT_FALSE(v.enhanced_texture_source);
}

TEST_F(Enhancement, OpeningAFileStopsTheRunOfTheLastOne) {
    test::TempHome home;
    const fs::path file = home.dir() / "b.qpx";
    test::write_bytes(file, test::qpx_stream(test::make_photo_like(20, 10, 1)));
    auto_enhance(v, upscaler, &spawner);
    open_file(v, file);
    EXPECT_FALSE(enhancing(v));
    EXPECT_FALSE(v.enhanced);
    EXPECT_FALSE(v.enhancement.thread.joinable());
    EXPECT_EQ(v.scene, SceneKind::Unknown);
    ASSERT_TRUE(test::settle_loads(v, &spawner));
    ASSERT_TRUE(v.preview);
    auto_enhance(v, upscaler, &spawner);
    settle();
    EXPECT_EQ(v.enhanced_size, (ImageSize{20, 10}));
}

}  // namespace
}  // namespace qpx::app

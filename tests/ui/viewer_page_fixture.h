// The Viewer page in headless frames of the whole program, with fake services: files put in a folder
// of a temporary home, opened and drawn until their work has ended, and what each rendered frame drew.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/fakes.h"
#include "app/latch.h"
#include "headless.h"
#include "ui/app_state.h"
#include "ui/frame_update.h"
#include "viewer_fixtures.h"

namespace qpx::app {

// A picture's texture by its first tile (the tests' small pictures have one); 0 while it has none.
inline platform::TextureId texture_id(const PictureTexture& texture) {
    return texture.tiles.empty() ? 0 : texture.tiles.front();
}

class ViewerPage : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = home.dir() / "pics";
        std::filesystem::create_directories(dir);
        state = create_app_state(std::nullopt, fake.services());
        state->tab = Tab::Viewer;
        state->viewer.log = &log;
        // The font atlas of headless frames is texture 1: the images get ids from 2 on.
        const Bytes pixel(4, 0);
        ASSERT_TRUE(fake.textures.upload(pixel, 1, 1).ok());
        // Every texture a rendered frame refers to must still exist when it is rendered.
        gui.after_render = [this] {
            const ImDrawData* data = ImGui::GetDrawData();
            drawn.clear();
            for (int i = 0; i < data->CmdListsCount; ++i) {
                for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
                    const auto id = reinterpret_cast<platform::TextureId>(cmd.TextureId);
                    if (id > 1 && !fake.textures.alive.count(id)) ++drawn_after_release;
                    if (id > 1 && cmd.ElemCount > 0) drawn.insert(id);
                }
            }
            last_rects = test::drawn_with_tiles(current_tiles());
        };
    }
    std::function<void()> body() {
        return [this] { update(*state, {}); };
    }
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) gui.frame(body());
    }
    // Frames until `done` holds (asked before each); false when it never did.
    bool frames_until(const std::function<bool()>& done) { return gui.frames_until(done, body()); }
    bool click(std::string_view caption) { return gui.click(caption, body()); }
    bool shown(std::string_view caption) const { return gui.items().find(caption) != nullptr; }
    void press(int key) { gui.press_key(key, body()); }

    std::filesystem::path put(const std::string& name, const Bytes& bytes) {
        test::write_bytes(dir / name, bytes);
        return dir / name;
    }
    std::filesystem::path put_photo(const std::string& name, uint32_t w, uint32_t h) {
        return put(name, test::qpx_stream(test::make_photo_like(w, h, 3)));
    }
    // Opens the file and waits for its load on the worker (unless the gate holds it); with threads that
    // run freely, also for its enhancement, which changes the page's rows when it ends (a test that
    // measures the layout must not race it).
    void open(const std::filesystem::path& path) {
        open_file(state->viewer, path);
        frame(2);
        if (state->services.threads == &gated) {
            if (gated.starts <= gated.free_starts) settle_loads();
            return;
        }
        settle_loads();
        frame();
        settle_enhancement();
    }

    // Frames until no load and no listing of the folder is on its way: every load runs on the worker,
    // so the picture or error of a file opened or stepped to, and a requested full image, come some
    // frames after the request; the folder's list and the file's place ("n/N") come from its own worker.
    // Between two frames it waits for what runs on the workers rather than drawing frames meanwhile, so
    // the frames drawn do not depend on how fast the workers run (a texture made a tile a frame, toasts
    // that age by frames). After two minutes it fails the test rather than hanging it.
    void settle_loads() {
        const ViewerState& v = state->viewer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (v.loads.running || v.loads.queued || v.full_requested || v.folder.busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the viewer's loads did not settle";
            if (v.loads.running) (void)v.loads.running->wait_until(deadline);
            if (v.folder.running) (void)v.folder.running->wait_until(deadline);
            frame();
        }
    }

    // Frames until the open file's load and its picture's enhancement have ended and the enhanced
    // picture's texture is made.
    void settle_enhancement() {
        settle_loads();
        const ViewerState& v = state->viewer;
        frames_until([&] { return !enhancing(v) && (!v.enhanced || v.enhanced_texture.whole()); });
        frame();  // the toolbar was drawn before the texture was made: one frame with it in place
    }

    // Frames until the requested full image has come or failed; the last one is the frame it came in.
    void settle_full() {
        const ViewerState& v = state->viewer;
        frames_until([&] { return !v.full_requested && !loading_full(v); });
    }

    // Frames until the file dialog up has answered and its step has run.
    bool until_answered() {
        return frames_until([&] { return !state->dialog; });
    }

    // Frames until Save HD's dialog has answered and the save's end has been taken.
    void settle_save() {
        frames_until([&] { return !state->dialog && !saving_hd(state->viewer); });
    }

    // Frames until the toolbar's capture has ended: its message taken and its save dialog answered.
    bool settle_capture() {
        return frames_until(
            [&] { return !state->capture.screenshot_rx && !state->capture.saving && !state->dialog; });
    }

    size_t count_shown(std::string_view caption) const {
        return std::count_if(gui.items().items.begin(), gui.items().items.end(),
                             [&](const ui::ProbedItem& i) { return i.caption == caption; });
    }

    // The tiles of the picture drawn.
    std::vector<platform::TextureId> current_tiles() const {
        const ViewerState& v = state->viewer;
        if (v.enhanced_texture.whole()) return v.enhanced_texture.tiles;
        if (v.full_image && v.full_image->texture.whole()) return v.full_image->texture.tiles;
        return v.preview ? v.preview->texture.tiles : std::vector<platform::TextureId>{};
    }
    // The texture drawn (its first tile); 0 without one.
    platform::TextureId current_texture() const {
        const std::vector<platform::TextureId> tiles = current_tiles();
        return tiles.empty() ? 0 : tiles.front();
    }
    test::ScreenRect image() const { return last_rects.empty() ? test::ScreenRect{} : last_rects.front(); }
    ImVec2 image_centre() const {
        const test::ScreenRect r = image();
        return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
    }

    void TearDown() override {  // no worker stays at a gate when the state goes
        gated.open();
        latch.open();
    }

    test::TempHome home;
    test::FakeServices fake;
    test::GatedSpawner gated;
    test::Latch latch;
    test::HeadlessGui gui{false};
    std::unique_ptr<AppState> state;
    std::filesystem::path dir;
    std::ostringstream log;
    std::vector<test::ScreenRect> last_rects;
    std::set<platform::TextureId> drawn;  // the textures of the last rendered frame, the font's left out
    int drawn_after_release = 0;
};

}  // namespace qpx::app

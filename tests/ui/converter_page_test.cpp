// The To QPX page, the conversion summary and the compression log window in headless frames: the
// list, the cards and the quality, the strategy block with its presets file, Start and Cancel, the
// summary's counts and table, and the log window.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/fakes.h"
#include "app/gated_codec.h"
#include "app/settle_log.h"
#include "common/file_io.h"
#include "fixtures.h"
#include "headless.h"
#include "logic/compress_log.h"
#include "logic/settings_files.h"
#include "logic/worker.h"
#include "ui/app_state.h"
#include "ui/batch_summary.h"
#include "ui/converter_pieces.h"
#include "ui/frame_update.h"

namespace qpx::app {
namespace {

class ConverterPage : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir);
        state = create_app_state(std::nullopt, fake.services());
    }
    void frame() {
        gui.frame([&] { update(*state, {}); });
    }
    bool click(std::string_view caption, int button = 0) {
        return gui.click(
            caption, [&] { update(*state, {}); }, button);
    }
    void click_item(const ui::ProbedItem& item, int button = 0) {
        gui.click_at(
            ImVec2((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2), [&] { update(*state, {}); },
            button);
    }
    bool shown(std::string_view caption) const { return gui.items().find(caption) != nullptr; }
    // Frames until the file dialog up has answered and its step has run.
    bool until_answered() {
        return gui.frames_until([&] { return !state->dialog; }, [&] { update(*state, {}); });
    }
    std::vector<ui::ProbedItem> all(std::string_view caption) const {
        std::vector<ui::ProbedItem> out;
        for (const auto& item : gui.items().items) {
            if (item.caption == caption) out.push_back(item);
        }
        return out;
    }
    std::filesystem::path image(const std::string& name, uint32_t seed = 1) {
        const Bytes png = test::solid_png(8, 8, uint8_t(seed * 40), 90, 200);
        qpx::test::write_text(dir / name, std::string(png.begin(), png.end()));
        return dir / name;
    }
    ConverterState& page() { return state->converter; }

    qpx::test::TempHome home;
    qpx::test::FakeServices fake;
    qpx::test::HeadlessGui gui{false, ImVec2(1200, 2000)};  // tall enough to show the whole page
    std::unique_ptr<AppState> state;
    std::filesystem::path dir = home.dir() / "in";
};

TEST_F(ConverterPage, DropsAndTheBrowseDialogAddEachFileOnce) {
    frame();
    EXPECT_TRUE(shown("请先添加需要转换的图片文件"));
    EXPECT_FALSE(shown("已添加文件"));
    EXPECT_FALSE(shown("🔄 开始转换（0个文件）"));

    qpx::test::write_text(dir / "tiny.png", std::string(1024, 'x'));
    qpx::test::write_text(dir / "notes.txt", std::string(1025, 'x'));
    take_dropped_files(*state, {dir / "tiny.png", dir / "notes.txt", dir / "shot.QPX"});
    frame();
    EXPECT_EQ(page().input_files.size(), 2u);
    take_dropped_files(*state, {dir / "bad\xFF.png"});  // shown with U+FFFD, kept with its own bytes
    frame();
    EXPECT_TRUE(shown("bad\xEF\xBF\xBD.png"));
    EXPECT_EQ(page().input_files[2], dir / "bad\xFF.png");
    page().input_files.remove(2);
    frame();
    EXPECT_TRUE(shown("已添加文件"));
    EXPECT_TRUE(shown("tiny.png"));
    EXPECT_TRUE(shown("(1024 B)"));
    EXPECT_TRUE(shown("(1 KB)"));
    EXPECT_TRUE(shown("共 2 个文件"));
    EXPECT_TRUE(shown("🔄 开始转换（2个文件）"));
    EXPECT_FALSE(shown("请先添加需要转换的图片文件"));

    // Three picked, one already listed: two join in the dialog's order, the toast counts three.
    fake.dialogs.files_answer = {(dir / "c.png").string(), (dir / "tiny.png").string(),
                                 (dir / "b.png").string()};
    ASSERT_TRUE(click("📂 浏览文件"));
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(page().input_files.paths(),
              (std::vector<std::filesystem::path>{dir / "tiny.png", dir / "notes.txt", dir / "c.png",
                                                  dir / "b.png"}));
    ASSERT_FALSE(state->toasts.empty());
    EXPECT_EQ(state->toasts.back().message, "Added 3 files");
    // A cancelled dialog changes nothing and says nothing.
    fake.dialogs.files_answer.clear();
    const size_t toasts = state->toasts.size();
    ASSERT_TRUE(click("📂 浏览文件"));
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(page().input_files.size(), 4u);
    EXPECT_EQ(state->toasts.size(), toasts);
    EXPECT_EQ(fake.dialogs.open_files_calls, 2);
    // A size is read once, as its row first shows: a listed file deleted on disk keeps its row and the
    // size read; a file missing when its row first showed has none.
    const uint64_t reads = page().input_files.sizes_read();
    std::filesystem::remove(dir / "tiny.png");
    frame();
    frame();
    EXPECT_TRUE(shown("tiny.png"));
    EXPECT_TRUE(shown("(1024 B)"));
    EXPECT_TRUE(shown("c.png"));
    EXPECT_FALSE(shown("(0 B)"));
    EXPECT_EQ(page().input_files.sizes_read(), reads);
}

TEST_F(ConverterPage, RowsWithEqualNamesAreRemovedOneByOneAndBothClearButtonsEmptyTheList) {
    page().input_files = {dir / "x/p.png", dir / "y/p.png", dir / "z.png"};
    frame();
    std::vector<ui::ProbedItem> removes = all("✕");
    ASSERT_EQ(removes.size(), 3u);
    click_item(removes[1]);
    EXPECT_EQ(page().input_files.paths(),
              (std::vector<std::filesystem::path>{dir / "x/p.png", dir / "z.png"}));
    frame();
    std::vector<ui::ProbedItem> clears = all("🗑 清空列表");
    ASSERT_EQ(clears.size(), 2u);  // the list's footer and the run area
    click_item(clears[0]);
    EXPECT_TRUE(page().input_files.empty());
    frame();
    EXPECT_FALSE(shown("已添加文件"));
    page().input_files = {dir / "a.png"};
    frame();
    click_item(all("🗑 清空列表")[1]);
    EXPECT_TRUE(page().input_files.empty());
}

TEST_F(ConverterPage, CardsSelectThePresetAndTheSliderItsQuality) {
    frame();
    EXPECT_EQ(page().convert_mode, EncodePreset::balanced());
    EXPECT_FALSE(shown("##dct_quality"));
    ASSERT_TRUE(click("card LossyDCT"));
    EXPECT_EQ(page().convert_mode, EncodePreset::lossy_dct(80));
    frame();
    ASSERT_TRUE(shown("##dct_quality"));
    EXPECT_TRUE(shown("质量: 80"));
    const auto slider_end = [&](bool right) {
        frame();  // the slider moves with the width of its label
        const ui::ProbedItem* slider = gui.items().find("##dct_quality");
        gui.click_at(
            ImVec2(right ? slider->max.x - 1 : slider->min.x + 1, (slider->min.y + slider->max.y) / 2),
            [&] { update(*state, {}); });
    };
    slider_end(false);
    EXPECT_EQ(page().dct_quality, 1);
    EXPECT_EQ(page().convert_mode, EncodePreset::lossy_dct(1));
    slider_end(true);
    EXPECT_EQ(page().convert_mode, EncodePreset::lossy_dct(100));
    ASSERT_TRUE(click("card Fast"));
    EXPECT_EQ(page().convert_mode, EncodePreset::fast());
    frame();
    EXPECT_FALSE(shown("##dct_quality"));
    ASSERT_TRUE(click("card LossyDCT"));
    EXPECT_EQ(page().convert_mode, EncodePreset::lossy_dct(100));  // the quality was kept
    for (const char* id : {"LosslessOnly", "Turbo", "Balanced", "Max"}) {
        ASSERT_TRUE(click(std::string("card ") + id)) << id;
        EXPECT_EQ(describe_preset(page().convert_mode), id);
    }
    state->language = 1;
    frame();
    for (const char* caption :
         {"LosslessOnly", "Basic", "LossyDCT", "DCT lossy compression with adjustable quality (1-100)",
          "Speed ★★★★★ Ratio ★☆☆☆☆", "Compression Mode (click to select)"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
}

// While Browse's dialog is held open, frames keep coming and neither the page nor the tab bar takes
// input: no second dialog, no other mode, no tab switch, no drop. Its answer then adds the files.
TEST_F(ConverterPage, WhileItsDialogIsUpThePageTakesNoInput) {
    fake.dialogs.files_answer = {(dir / "a.png").string()};
    fake.dialogs.hold();
    frame();
    ASSERT_TRUE(click("📂 浏览文件"));
    const EncodePreset mode = page().convert_mode;
    ASSERT_NE(mode, EncodePreset::max());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(click("📂 浏览文件"));
        EXPECT_TRUE(click("自定义目录"));
        EXPECT_TRUE(click("card Max"));
        EXPECT_TRUE(click("🔬 功能检测"));
    }
    gui.frame([&] { update(*state, {{dir / "dropped.png"}}); });
    EXPECT_TRUE(state->dialog);
    EXPECT_EQ(fake.dialogs.up(), 1);
    EXPECT_EQ(fake.dialogs.open_files_calls, 1);
    EXPECT_EQ(fake.dialogs.folder_calls, 0);
    EXPECT_TRUE(page().same_as_source);
    EXPECT_EQ(page().convert_mode, mode);
    EXPECT_EQ(state->tab, Tab::ToQpx);
    EXPECT_TRUE(page().input_files.empty());
    EXPECT_EQ(state->status, "文件对话框打开时不接收拖入的文件");  // not silently
    state->language = 1;
    take_dropped_files(*state, {dir / "dropped.png"});
    EXPECT_EQ(state->status, "Dropped files not taken: a file dialog is open");
    EXPECT_TRUE(page().input_files.empty());
    state->language = 0;
    EXPECT_FALSE(needs_next_frame(*state));  // the idle poll finds the answer
    EXPECT_FALSE(idle_poll(*state));

    fake.dialogs.release();
    EXPECT_TRUE(idle_poll(*state));
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(page().input_files.paths(), std::vector<std::filesystem::path>{dir / "a.png"});
    ASSERT_TRUE(click("card Max"));
    EXPECT_EQ(page().convert_mode, EncodePreset::max());  // input again
}

TEST_F(ConverterPage, OutputChoicesAndTheFolderDialog) {
    frame();
    EXPECT_FALSE(shown("（未选择）"));
    ASSERT_TRUE(click("自定义目录"));
    EXPECT_FALSE(page().same_as_source);
    frame();
    EXPECT_TRUE(shown("（未选择）"));
    fake.dialogs.folder_answer = (home.dir() / "out").string();
    ASSERT_TRUE(click("选择目录..."));
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(page().custom_output_dir, home.dir() / "out");
    fake.dialogs.folder_answer.reset();  // cancelled: the folder stays
    ASSERT_TRUE(click("选择目录..."));
    ASSERT_TRUE(until_answered());
    EXPECT_EQ(page().custom_output_dir, home.dir() / "out");
    EXPECT_EQ(fake.dialogs.folder_calls, 2);
    ASSERT_TRUE(click("与源文件相同"));
    EXPECT_TRUE(page().same_as_source);
    EXPECT_EQ(page().custom_output_dir, home.dir() / "out");
    ASSERT_TRUE(click("添加 _qpx 后缀"));
    ASSERT_TRUE(click("添加 _qpx 后缀"));
    EXPECT_TRUE(page().add_suffix);
    ASSERT_TRUE(click("保持原名 (.qpx)"));
    EXPECT_FALSE(page().add_suffix);
}

TEST_F(ConverterPage, StrategyLevelsAndPresetsThroughTheFile) {
    frame();
    EXPECT_TRUE(shown("🔄 自动"));
    EXPECT_FALSE(shown("Delta:"));
    ASSERT_TRUE(click("⚙️ 自定义"));
    EXPECT_TRUE(page().custom_strategy);
    frame();
    for (const char* caption : {"Lv3", "OFF", "📦 zlib", "⚡ 仅 Delta Lv3 — 快速，可能膨胀", "##preset_name"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(click("+"));  // Delta's: Raw is off and has none
    EXPECT_EQ(page().delta_lv, 9);
    ASSERT_TRUE(click("OFF"));  // Raw on at 3
    EXPECT_EQ(page().raw_lv, 3);
    frame();
    EXPECT_TRUE(shown("✅ Delta Lv9 + Raw Lv3 — 双压缩对比选最优"));
    click_item(all("-")[1]);  // Raw's
    EXPECT_EQ(page().raw_lv, 2);
    EXPECT_EQ(page().delta_lv, 9);
    ASSERT_TRUE(click("📦 zlib"));
    EXPECT_TRUE(page().use_rans);

    // Saved presets go to the strategies file at once.
    page().preset_name_input = "fast";
    ASSERT_TRUE(click("💾 保存"));
    EXPECT_TRUE(page().preset_name_input.empty());
    page().delta_lv = 5;
    page().preset_name_input = "fast";
    ASSERT_TRUE(click("💾 保存"));
    page().preset_name_input = "Fast";
    ASSERT_TRUE(click("💾 保存"));
    const std::vector<StrategyPreset> expected = {{"fast", 5, 2, true}, {"Fast", 5, 2, true}};
    EXPECT_EQ(page().presets, expected);
    EXPECT_EQ(*load_strategies(home.presets_file()), expected);
    ASSERT_TRUE(click("💾 保存"));  // an empty name saves nothing
    EXPECT_EQ(page().presets.size(), 2u);

    // A right click removes only that chip; a left click loads it and switches to Custom.
    frame();
    ASSERT_TRUE(click("🔬 fast D5 R2", 1));
    EXPECT_EQ(*load_strategies(home.presets_file()), (std::vector<StrategyPreset>{{"Fast", 5, 2, true}}));
    ASSERT_TRUE(click("🔄 自动"));
    frame();
    EXPECT_FALSE(shown("🔬 Fast D5 R2"));  // Auto hides the custom rows and keeps the values
    EXPECT_EQ(page().delta_lv, 5);
    ASSERT_TRUE(click("⚙️ 自定义"));
    page().delta_lv = 1;
    ASSERT_TRUE(click("🔬 Fast D5 R2"));
    EXPECT_EQ(page().delta_lv, 5);
    EXPECT_TRUE(page().custom_strategy);
    ASSERT_TRUE(click("🗑️ 清空"));
    EXPECT_TRUE(page().presets.empty());
    EXPECT_EQ(qpx::test::read_text(home.presets_file()), "[]");
    frame();
    EXPECT_FALSE(shown("左键加载，右键删除"));
}

TEST_F(ConverterPage, PresetsFromTheFileAreClampedAndAFailedSaveIsShown) {
    qpx::test::write_text(
        home.presets_file(),
        R"([{"name":"hi","delta_lv":12,"raw_lv":0,"use_rans":false},{"name":"hi","delta_lv":1,"raw_lv":1,"use_rans":true}])");
    state = create_app_state(std::nullopt, fake.services());
    EXPECT_EQ(page().presets[0].delta_lv, 9);
    page().custom_strategy = true;
    frame();
    // Chips with equal captions are told apart: the second one's right click removes the second.
    ASSERT_TRUE(shown("📦 hi D9 R0"));
    page().presets[1] = {"hi", 9, 0, false};
    frame();
    ASSERT_EQ(all("📦 hi D9 R0").size(), 2u);
    std::filesystem::remove_all(home.presets_file().parent_path());  // the save cannot be written
    click_item(all("📦 hi D9 R0")[1], 1);
    ASSERT_EQ(page().presets.size(), 1u);
    ASSERT_FALSE(state->toasts.empty());
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Error);
    EXPECT_EQ(state->toasts.back().message.rfind("保存失败: ", 0), 0u) << state->toasts.back().message;
}

// A Cancel while a file is decoded: the decode stops, and the batch ends with that file unwritten; the
// page says so meanwhile without naming a file it would finish.
TEST_F(ConverterPage, CancelDuringADecodeEndsTheBatchWithoutThatFile) {
    page().input_files = {image("a.png", 1), image("b.png", 2), image("c.png", 3)};
    qpx::test::GatedCodec gate(2, qpx::test::GatedCodec::Gate::Decode);
    page().batch_codec = gate.codec();
    frame();
    ASSERT_TRUE(click("🔄 开始转换（3个文件）"));
    gate.wait_for_calls(2);  // file 1 is reported, file 2 is being decoded
    frame();
    EXPECT_EQ(page().batch_ok, 1u);
    frame();
    ASSERT_TRUE(click("⏹ 取消转换"));
    EXPECT_EQ(state->status, "正在停止…");
    frame();
    EXPECT_TRUE(shown("正在停止…"));
    EXPECT_FALSE(shown("正在完成 b.qpx，之后停止…"));
    EXPECT_TRUE(gui.items().find("⏹ 取消转换")->disabled);
    state->language = 1;
    frame();
    EXPECT_TRUE(shown("Stopping…"));
    state->language = 0;
    gate.release();
    join_worker(state->workers.batch);
    frame();
    EXPECT_FALSE(page().converting);
    EXPECT_EQ(page().batch_rows.size(), 1u);
    EXPECT_EQ(state->status, "转换已取消");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.qpx"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.qpx"));
    EXPECT_EQ(gate.calls(), 2);
}

TEST_F(ConverterPage, StartThenCancelDuringTheSecondFile) {
    page().input_files = {image("a.png", 1), image("b.png", 2), image("c.png", 3)};
    qpx::test::GatedCodec gate;
    page().batch_codec = gate.codec();
    frame();
    ASSERT_TRUE(click("🔄 开始转换（3个文件）"));
    EXPECT_TRUE(page().converting);
    EXPECT_EQ(state->status, "正在转换 3 个文件...");
    gate.wait_for_calls(2);  // file 1 is reported, file 2 is being encoded
    frame();
    EXPECT_EQ(page().batch_ok, 1u);
    frame();
    EXPECT_TRUE(shown("正在转换 1/3..."));
    EXPECT_TRUE(shown("##batch_progress"));
    ASSERT_TRUE(click("⏹ 取消转换"));
    EXPECT_TRUE(page().batch_cancel->load());
    EXPECT_TRUE(page().converting);  // until the worker says so
    // Said at once, while the file being written is finished: on the page, in either language, and on
    // the status line; Cancel takes no more clicks.
    const std::string stopping = "正在完成 b.qpx，之后停止…";
    EXPECT_EQ(state->status, stopping);
    frame();
    EXPECT_TRUE(shown(stopping));
    EXPECT_FALSE(shown("正在转换 1/3..."));
    ASSERT_TRUE(shown("⏹ 取消转换"));
    EXPECT_TRUE(gui.items().find("⏹ 取消转换")->disabled);
    state->language = 1;
    frame();
    EXPECT_TRUE(shown("Finishing b.qpx, then stopping…"));
    EXPECT_TRUE(gui.items().find("⏹ Cancel")->disabled);
    state->language = 0;
    gate.release();
    join_worker(state->workers.batch);
    frame();
    EXPECT_FALSE(page().converting);
    EXPECT_EQ(page().batch_rows.size(), 2u);
    EXPECT_EQ(state->status, "转换已取消");
    EXPECT_EQ(state->toasts.back().kind, ToastKind::Warning);
    EXPECT_FALSE(page().show_batch_summary);
    frame();
    EXPECT_TRUE(shown("🔄 开始转换（3个文件）"));
    EXPECT_TRUE(std::filesystem::exists(dir / "b.qpx"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.qpx"));
}

TEST_F(ConverterPage, SummaryShowsTheFinishedBatchAndOpensItsFolder) {
    qpx::test::write_text(dir / "notes.png", "not a picture");
    page().input_files = {image("a.png", 1), dir / "notes.png", image("很长的文件名ab.png", 2)};
    state->tab = Tab::ToQpx;
    frame();
    ASSERT_TRUE(click("🔄 开始转换（3个文件）"));
    join_worker(state->workers.batch);
    frame();
    ASSERT_TRUE(page().show_batch_summary);
    EXPECT_EQ(state->status, "转换完成: 2 成功, 1 失败");
    frame();
    for (const char* caption : {"✅ 成功: 2", "❌ 失败: 1", "共处理 3 文件，66.7% 成功率", "文件名", "分辨率",
                                "完成时间", "a.png", "notes.png", "...文件名ab.png", "8x8", "Balanced"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
    // Later edits of the list do not move the folder: it is where the batch wrote.
    page().input_files.clear();
    ASSERT_TRUE(click("📂 打开输出文件夹"));
    EXPECT_EQ(fake.launcher.opened, std::vector<std::filesystem::path>{dir});
    ASSERT_TRUE(click("关闭"));
    EXPECT_FALSE(page().show_batch_summary);
    frame();
    EXPECT_FALSE(shown("✅ 成功: 2"));
    state->language = 1;
    page().show_batch_summary = true;
    frame();
    for (const char* caption : {"✅ Success: 2", "Processed 3 files, 66.7% success rate", "QPX", "Δ"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
}

// A failed row says which file and why when hovered anywhere along it, in the summary and in the file
// list after the run; rows of two inputs with the same name show their own paths. The rows look as
// before: the mark and the name only.
TEST_F(ConverterPage, HoveringARowShowsItsPathAndWhyItFailed) {
    qpx::test::write_text(dir / "notes.png", "not a picture");
    std::filesystem::create_directories(dir / "y" / "p.png");  // a folder: it cannot be read as a file
    std::filesystem::create_directories(dir / "x");
    page().input_files = {dir / "notes.png", image("x/p.png", 1), dir / "y" / "p.png"};
    frame();
    ASSERT_TRUE(click("🔄 开始转换（3个文件）"));
    join_worker(state->workers.batch);
    frame();
    frame();
    ASSERT_TRUE(page().show_batch_summary);
    ASSERT_EQ(page().batch_rows.size(), 3u);
    const std::string decode_error = page().batch_rows[0].result.error_text;
    const std::string read_error = page().batch_rows[2].result.error_text;
    ASSERT_EQ(decode_error.rfind("Decode error: ", 0), 0u) << decode_error;
    ASSERT_EQ(read_error.rfind("Read error: ", 0), 0u) << read_error;
    const std::string notes_hover = path_text(dir / "notes.png") + "\n" + decode_error;

    // The summary's rows, top to bottom, hovered right of the name where a failed row draws nothing.
    const std::vector<ui::ProbedItem> marks = [&] {
        std::vector<ui::ProbedItem> m = all("❌");
        const std::vector<ui::ProbedItem> ok = all("✅");
        m.insert(m.end(), ok.begin(), ok.end());
        std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.min.y < b.min.y; });
        return m;
    }();
    ASSERT_EQ(marks.size(), 3u);
    const std::vector<std::string> expected = {notes_hover, path_text(dir / "x/p.png"),
                                               path_text(dir / "y/p.png") + "\n" + read_error};
    for (size_t i = 0; i < marks.size(); ++i) {
        gui.hover_at(ImVec2(marks[i].max.x + 260, (marks[i].min.y + marks[i].max.y) / 2),
                     [&] { update(*state, {}); });
        EXPECT_TRUE(shown(expected[i])) << expected[i];
        for (size_t j = 0; j < expected.size(); ++j) {
            if (j != i) {
                EXPECT_FALSE(shown(expected[j])) << i << ": " << expected[j];
            }
        }
    }
    frame();
    EXPECT_FALSE(shown(notes_hover));  // the pointer gone, no hover text
    EXPECT_EQ(all("❌").size(), 2u);

    // The file list after the run: the failed file's row says the same.
    ASSERT_TRUE(click("关闭"));
    frame();
    const ui::ProbedItem* listed = gui.items().find("notes.png");
    ASSERT_TRUE(listed);
    gui.hover_at(ImVec2(listed->max.x - 2, (listed->min.y + listed->max.y) / 2), [&] { update(*state, {}); });
    EXPECT_TRUE(shown(notes_hover));
    const ui::ProbedItem converted = all("p.png").front();
    gui.hover_at(ImVec2(converted.min.x + 2, (converted.min.y + converted.max.y) / 2),
                 [&] { update(*state, {}); });
    EXPECT_TRUE(shown(path_text(dir / "x/p.png")));
}

// A file converted while the log cannot be written stays a success; its row's hover text, in the
// summary and in the file list, and the status line say that its record is missing and why.
TEST_F(ConverterPage, ARowConvertedWithoutItsLogRecordSaysSo) {
    std::filesystem::create_directories(home.log_file());  // a folder where the log should be
    page().input_files = {image("a.png", 1)};
    frame();
    ASSERT_TRUE(click("🔄 开始转换（1个文件）"));
    join_worker(state->workers.batch);
    frame();
    frame();
    ASSERT_TRUE(page().show_batch_summary);
    EXPECT_TRUE(shown("✅ 成功: 1"));
    const std::string reason = home.log_file().string() + ": Is a directory";
    EXPECT_EQ(state->status, "已转换，日志写入失败: " + reason);
    EXPECT_EQ(state->toasts.back().message, "转换完成: 1 成功, 0 失败");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.qpx"));

    for (uint8_t language : {0, 1}) {
        state->language = language;
        frame();
        const std::string hover =
            path_text(dir / "a.png") + "\n" +
            (language == 0 ? "已转换，日志写入失败: " : "converted; the log could not be written: ") + reason;
        const ui::ProbedItem mark = all("✅").back();
        gui.hover_at(ImVec2(mark.max.x + 260, (mark.min.y + mark.max.y) / 2), [&] { update(*state, {}); });
        EXPECT_TRUE(shown(hover)) << hover;
    }
    ASSERT_TRUE(click("Close"));
    frame();
    const ui::ProbedItem* listed = gui.items().find("a.png");
    ASSERT_TRUE(listed);
    gui.hover_at(ImVec2(listed->max.x - 2, (listed->min.y + listed->max.y) / 2), [&] { update(*state, {}); });
    EXPECT_TRUE(shown(path_text(dir / "a.png") + "\nconverted; the log could not be written: " + reason));
}

// A picture drawn in its transparency keeps only its colour: its rows, in the summary and in the file
// list, say so when hovered, in either language; an opaque RGBA picture's do not.
TEST_F(ConverterPage, ATransparentPicturesRowSaysItsTransparencyIsDropped) {
    const auto rgba_png = [&](const std::string& name, uint8_t alpha) {
        const Bytes png =
            test::write_png({.width = 8, .height = 8, .color_type = 6, .row = [&](uint32_t, uint8_t* row) {
                                 for (int x = 0; x < 8; ++x) {
                                     row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
                                     row[4 * x + 3] = x == 3 ? alpha : 255;
                                 }
                             }});
        qpx::test::write_text(dir / name, std::string(png.begin(), png.end()));
        return dir / name;
    };
    page().input_files = {rgba_png("clear.png", 0), rgba_png("opaque.png", 255)};
    frame();
    ASSERT_TRUE(click("🔄 开始转换（2个文件）"));
    join_worker(state->workers.batch);
    frame();
    frame();
    ASSERT_TRUE(page().show_batch_summary);
    ASSERT_EQ(page().batch_ok, 2u);

    const std::string clear_path = path_text(dir / "clear.png"), opaque_path = path_text(dir / "opaque.png");
    const auto hover_row = [&](std::string_view name) {
        const ui::ProbedItem* item = gui.items().find(name);
        ASSERT_TRUE(item) << name;
        gui.hover_at(ImVec2(item->max.x - 2, (item->min.y + item->max.y) / 2), [&] { update(*state, {}); });
    };
    const std::string notes[] = {"\n透明度未保留: .qpx 文件只保存颜色",
                                 "\nTransparency dropped: a .qpx file keeps colour only"};
    for (uint8_t language : {0, 1}) {
        state->language = language;
        page().show_batch_summary = true;
        frame();
        hover_row("clear.png");  // the summary's row
        EXPECT_TRUE(shown(clear_path + notes[language])) << int(language);
        hover_row("opaque.png");
        EXPECT_TRUE(shown(opaque_path)) << int(language);
        EXPECT_FALSE(shown(opaque_path + notes[language])) << int(language);
        page().show_batch_summary = false;
        frame();
        hover_row("clear.png");  // the file list's row
        EXPECT_TRUE(shown(clear_path + notes[language])) << int(language);
        hover_row("opaque.png");
        EXPECT_TRUE(shown(opaque_path)) << int(language);
    }
}

// However long the list and the batch's results, a frame builds the rows in view and no others, and
// reads the sizes of those rows only, once.
TEST_F(ConverterPage, LongListsAndResultsBuildOnlyTheRowsInView) {
    std::vector<std::filesystem::path> many;
    for (int i = 0; i < 10'000; ++i) many.push_back(dir / ("f" + std::to_string(i) + ".png"));
    page().input_files.add(many);
    frame();
    frame();
    const size_t in_view = all("✕").size();
    EXPECT_GE(in_view, 6u);  // six rows show
    EXPECT_LE(in_view, 8u);
    EXPECT_TRUE(shown("f0.png"));
    EXPECT_TRUE(shown("共 10000 个文件"));
    EXPECT_FALSE(shown("f9999.png"));
    const uint64_t reads = page().input_files.sizes_read();
    EXPECT_LE(reads, in_view);
    // The wheel over the list takes it to its end: the last rows show, as few as before.
    const ui::ProbedItem first = *gui.items().find("f0.png");
    gui.scroll_at(ImVec2(first.min.x + 2, first.max.y), -100'000.0f, [&] { update(*state, {}); });
    frame();
    EXPECT_TRUE(shown("f9999.png"));
    EXPECT_FALSE(shown("f5000.png"));
    EXPECT_LE(all("✕").size(), 8u);
    EXPECT_LE(page().input_files.sizes_read(), reads + 8u);
    frame();
    EXPECT_LE(page().input_files.sizes_read(), reads + 8u);

    // The summary of a batch of as many files builds the rows of its table in view.
    for (int i = 0; i < 10'000; ++i) {
        BatchRow row;
        row.result.input_path = many[static_cast<size_t>(i)];
        row.result.file_name = "f" + std::to_string(i) + ".png";
        row.result.ok = true;
        row.result.ratio = 2.0;
        row.result.original_size = 2048;
        row.result.compressed_size = 1024;
        page().batch_rows.push_back(std::move(row));
    }
    page().batch_ok = 10'000;
    page().show_batch_summary = true;
    frame();
    frame();
    EXPECT_TRUE(shown("平均压缩比: 2.0x | 空间变化: -9.8 MB 节约"));
    const size_t marks = all("✅").size();
    EXPECT_GE(marks, 5u);
    EXPECT_LE(marks, 20u);
}

// The page's scroll area (the toolkit's child window of the central panel).
ImGuiWindow* page_scroll_window() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).find("convert_scroll") != std::string_view::npos) return window;
    }
    return nullptr;
}

// The file being written is named once its encode has begun; before that it will not be written.
TEST(ConverterRunArea, StoppingTextNamesTheFileBeingWritten) {
    ConverterState page;
    const struct {
        const char* encoding;  // the output whose encode runs; null while a file is decoded
        uint8_t language;
        const char* text;
    } cases[] = {
        {"/out/a.qpx", 0, "正在完成 a.qpx，之后停止…"},
        {"/out/b.qpx", 1, "Finishing b.qpx, then stopping…"},
        {nullptr, 0, "正在停止…"},  // still being decoded, or every file reported and the end not yet taken
        {nullptr, 1, "Stopping…"},
    };
    for (const auto& c : cases) {
        page.batch_encoding = c.encoding ? std::optional<std::filesystem::path>(c.encoding) : std::nullopt;
        EXPECT_EQ(batch_stopping_text(c.language, page), c.text) << (c.encoding ? c.encoding : "decoding");
    }
}

// At the default window size: Start brings Cancel into view once, and the Clear All that takes Cancel's
// place when the batch ends ignores a press made while the batch ran or within half a second after.
TEST(ConverterRunArea, CancelIsBroughtIntoViewAndClearAllIgnoresLateCancelClicks) {
    qpx::test::TempHome home;
    qpx::test::FakeServices fake;
    qpx::test::HeadlessGui gui(true, ImVec2(1200, 800));
    auto state = create_app_state(std::nullopt, fake.services());
    ConverterState& page = state->converter;
    const std::function<void()> body = [&] { update(*state, {}); };
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) gui.frame(body);
    };
    const auto item = [&](std::string_view caption) {
        const ui::ProbedItem* found = gui.items().find(caption);
        return found ? std::optional(*found) : std::nullopt;
    };
    const auto centre = [](const ui::ProbedItem& i) {
        return ImVec2((i.min.x + i.max.x) / 2, (i.min.y + i.max.y) / 2);
    };
    std::filesystem::create_directories(home.dir() / "in");
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        const Bytes png = test::solid_png(8, 8, 10, 90, 200);
        qpx::test::write_text(home.dir() / "in" / name, std::string(png.begin(), png.end()));
        page.input_files.add(std::vector{home.dir() / "in" / name});
    }
    const std::vector<std::filesystem::path> listed = page.input_files.paths();
    auto gate = std::make_unique<qpx::test::GatedCodec>(1);
    page.batch_codec = gate->codec();
    // On every way out (a failed assertion too) the waiting encode is let go and the worker joined
    // before the gate goes.
    struct LetGo {
        std::unique_ptr<qpx::test::GatedCodec>& gate;
        std::thread& worker;
        ~LetGo() {
            gate->release();
            join_worker(worker);
        }
    } let_go{gate, state->workers.batch};

    frames(2);
    gui.scroll_at(ImVec2(600, 400), -100.0f, body);  // to the page's end, where Start is
    frames(2);
    ImGuiWindow* scroll = page_scroll_window();
    ASSERT_TRUE(scroll);
    const float view_bottom = scroll->InnerRect.Max.y;
    ASSERT_TRUE(item("🔄 开始转换（3个文件）"));
    ASSERT_LE(item("🔄 开始转换（3个文件）")->max.y, view_bottom);
    ASSERT_TRUE(gui.click("🔄 开始转换（3个文件）", body));
    gate->wait_for_calls(1);  // the first file's encode waits: the batch runs
    frames(2);
    std::optional<ui::ProbedItem> cancel = item("⏹ 取消转换");
    ASSERT_TRUE(cancel);
    EXPECT_LE(cancel->max.y, view_bottom);
    // Once only: scrolled back up by the user, the page stays there.
    gui.scroll_at(ImVec2(600, 400), 1.0f, body);
    const float user_scroll = scroll->Scroll.y;
    frames(3);
    EXPECT_EQ(scroll->Scroll.y, user_scroll);
    gui.scroll_at(ImVec2(600, 400), -100.0f, body);
    frames(1);
    cancel = item("⏹ 取消转换");
    const ImVec2 spot = centre(*cancel);

    // A press on Cancel while the batch runs, held until well after its end, does not reach Clear All.
    gui.press_at(spot, body);
    gate->release();
    join_worker(state->workers.batch);
    frames(2);  // the end; then the shorter page scrolled to its end puts Clear All in Cancel's place
    ASSERT_FALSE(page.converting);
    const std::optional<ui::ProbedItem> clear = item("🗑 清空列表");
    ASSERT_TRUE(clear);
    ASSERT_TRUE(spot.x > clear->min.x && spot.x < clear->max.x && spot.y > clear->min.y &&
                spot.y < clear->max.y);  // in Cancel's place
    fake.clock.advance_ms(1000);
    gui.release(body);
    EXPECT_EQ(page.input_files.paths(), listed);
    EXPECT_FALSE(page.batch_cancel);

    // The next batch: a click on that spot pressed in the first frame after its end leaves the list,
    // as does one pressed 499 ms after the end; one pressed at 500 ms empties it.
    page.show_batch_summary = false;
    gate = std::make_unique<qpx::test::GatedCodec>(1);
    page.batch_codec = gate->codec();
    frames(1);
    ASSERT_TRUE(gui.click("🔄 开始转换（3个文件）", body));
    gate->wait_for_calls(1);
    frames(2);
    ASSERT_TRUE(item("⏹ 取消转换"));
    gate->release();
    join_worker(state->workers.batch);
    gui.click_at(spot, body);  // its first frame takes the end, the next one presses
    EXPECT_FALSE(page.converting);
    EXPECT_EQ(page.input_files.paths(), listed);
    fake.clock.advance_ms(499);
    gui.click_at(spot, body);
    EXPECT_EQ(page.input_files.paths(), listed);
    fake.clock.advance_ms(1);
    gui.click_at(spot, body);
    EXPECT_TRUE(page.input_files.empty());
}

TEST(SummaryRules, NamesAreCutOnCharacterBoundariesAndTheFolderIsTheBatchs) {
    EXPECT_EQ(summary_name("eighteen_bytes.png"), "eighteen_bytes.png");
    EXPECT_EQ(summary_name("nineteen_bytes_.png"), "...teen_bytes_.png");
    EXPECT_EQ(summary_name("很长的文件名ab.png"), "...文件名ab.png");  // the last 15 bytes start a character
    EXPECT_EQ(summary_name("很长的文件名abc.png"), "...件名abc.png");  // inside one: the next boundary
    std::vector<BatchRow> rows(2);
    rows[1].result.ok = true;
    rows[1].result.output_path = "/out/x.qpx";
    EXPECT_EQ(summary_folder(rows, std::nullopt), std::filesystem::path("/out"));
    rows[1].result.ok = false;
    EXPECT_EQ(summary_folder(rows, std::nullopt), std::nullopt);
    EXPECT_EQ(summary_folder(rows, std::filesystem::path("/custom")), std::filesystem::path("/custom"));
    EXPECT_EQ(summary_folder(rows, std::filesystem::path()), std::nullopt);
}

TEST(ConverterPageNarrow, LongNamesAndPathsNeverPushButtonsOut) {
    qpx::test::TempHome home;
    qpx::test::FakeServices fake;
    qpx::test::HeadlessGui narrow(false, ImVec2(800, 2000));
    auto state = create_app_state(std::nullopt, fake.services());
    const std::string long_stem(180, 'n');
    qpx::test::write_text(home.dir() / (long_stem + ".png"), "x");
    state->converter.input_files = {home.dir() / (long_stem + ".png")};
    state->converter.same_as_source = false;
    state->converter.custom_output_dir = home.dir() / std::string(180, 'd');
    for (int i = 0; i < 3; ++i) narrow.frame([&] { update(*state, {}); });
    const ui::ProbedItem* remove = narrow.items().find("✕");
    const ui::ProbedItem* folder = narrow.items().find("选择目录...");
    ASSERT_TRUE(remove && folder);
    EXPECT_LE(remove->max.x, 800.0f);
    EXPECT_LE(folder->max.x, 800.0f);
    // The elided name is recorded under the whole name; its drawn width stays inside the window.
    const ui::ProbedItem* name = narrow.items().find(long_stem + ".png");
    ASSERT_TRUE(name);
    EXPECT_LT(name->max.x, remove->min.x);
}

TEST_F(ConverterPage, LogWindowShowsTheRecordsAndClearsThem) {
    const std::filesystem::path log = home.log_file();
    for (const char* name : {"a.png", "say, hi.png", "c.png"}) {
        ASSERT_TRUE(append_compress_log(
            log, {name, 4, 4, 2048, 512, "Balanced", "Solid { r: 1, g: 2, b: 3 }", 3}, 0));
    }
    state->show_log = true;
    const auto settle = [&] {
        ASSERT_TRUE(qpx::test::settle_log({&state->log_counter, &state->log_view}, [&] { frame(); }));
    };
    settle();
    for (const char* caption :
         {"共 3 条压缩记录", "📊 日志 3条", "文件名", "say, hi.png", "Solid { r: 1, g: 2, b: 3 }", "-1.5"}) {
        EXPECT_TRUE(shown(caption)) << caption;
    }
    ASSERT_TRUE(click("📂 打开日志文件"));
    EXPECT_EQ(fake.launcher.opened, std::vector<std::filesystem::path>{log});
    ASSERT_TRUE(click("清空日志"));
    EXPECT_EQ(qpx::test::read_text(log), kCompressLogHeader);
    settle();
    EXPECT_TRUE(shown("暂无压缩记录"));
    EXPECT_TRUE(shown("📊 日志 0条"));
}

}  // namespace
}  // namespace qpx::app

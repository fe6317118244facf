// Building AppState: settings and presets with their fallbacks, the command-line file, the models.
#include "ui/app_state.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "enhance/model_discovery.h"
#include "platform/program_folder.h"

namespace qpx::app {
namespace {

// Checks what create_app_state leaves in the state for missing, valid and unreadable files, for a
// file given on the command line, and for the search for the model runtime. Each test makes its
// temporary home first and writes any files into it before creating the state, because the files
// are read during creation. Clock and libraries come from the fakes, so their use can be compared
// exactly.
TEST(AppStateStart, WithoutFilesUsesDefaults) {
    test::TempHome home;
    test::FakeServices fake;
    auto state = create_app_state(std::nullopt, fake.services());
    EXPECT_EQ(state->tab, Tab::ToQpx);
    EXPECT_EQ(state->status, "");
    EXPECT_EQ(state->language, 0);
    EXPECT_EQ(state->settings_page.settings.screenshot_shortcut, "Ctrl+Shift+S");
    // The default output folder is the process's working directory, so the expected value is
    // computed at run time.
    EXPECT_EQ(state->settings_page.settings.output_dir, std::filesystem::current_path().string());
    EXPECT_EQ(state->settings_page.settings_dialog.default_output_dir,
              state->settings_page.settings.output_dir);
    EXPECT_EQ(state->settings_page.settings_dialog.default_compression, 100);
    EXPECT_EQ(state->settings_page.settings_dialog.default_preset, "Balanced");
    EXPECT_TRUE(state->converter.presets.empty());
    EXPECT_EQ(state->capture.last_hotkey, fake.clock.now());
    // A missing file is not an unreadable one: there is nothing to keep, so no backup is due at
    // the next save.
    EXPECT_FALSE(state->settings_page.settings_backup_pending);
    EXPECT_FALSE(state->converter.presets_backup_pending);
}

TEST(AppStateStart, ReadsValidFiles) {
    test::TempHome home;
    test::FakeServices fake;
    AppSettings s;
    s.compression_level = 42;
    s.screenshot_shortcut = "F9";
    test::write_text(home.settings_file(), settings_json(s));
    test::write_text(home.presets_file(), strategies_json({{"p", 1, 2, true}}));
    auto state = create_app_state(std::nullopt, fake.services());
    EXPECT_EQ(state->settings_page.settings, s);
    EXPECT_EQ(state->settings_page.settings_dialog.screenshot_shortcut, "F9");
    EXPECT_EQ(state->settings_page.settings_dialog.default_compression, 42);
    EXPECT_EQ(state->converter.presets.size(), 1u);
}

TEST(AppStateStart, UnreadableFilesGiveDefaultsAndSurviveAsBackups) {
    test::TempHome home;
    test::FakeServices fake;
    const std::string bad_settings = R"({"compression_level": 300})";
    // The first entry is complete and the second has only a name. One bad entry drops the whole
    // list, so the good "a" is not loaded either.
    const std::string bad_presets = R"([{"name":"a","delta_lv":1,"raw_lv":2,"use_rans":true},{"name":"b"}])";
    test::write_text(home.settings_file(), bad_settings);
    test::write_text(home.presets_file(), bad_presets);
    auto state = create_app_state(std::nullopt, fake.services());
    EXPECT_EQ(state->settings_page.settings.compression_level, 100);
    EXPECT_TRUE(state->converter.presets.empty());
    // Creating the state only reads. The bad file is copied to its .bak name by the first save,
    // just before the new content would replace it.
    EXPECT_EQ(test::read_text(home.settings_file()), bad_settings);  // untouched at start
    ASSERT_TRUE(save_state_settings(*state).ok());
    ASSERT_TRUE(save_state_presets(*state).ok());
    EXPECT_EQ(test::read_text(home.settings_file().string() + ".bak"), bad_settings);
    EXPECT_EQ(test::read_text(home.presets_file().string() + ".bak"), bad_presets);
    // The list in memory was empty, so that is what gets saved; the old entries live on only in
    // the backup.
    EXPECT_EQ(test::read_text(home.presets_file()), "[]");
}

TEST(AppStateStart, CommandLineFileOpensInTheViewer) {
    test::TempHome home;
    test::FakeServices fake;
    // The path does not exist, yet the tab, status and current path are set from it alone.
    auto state = create_app_state(std::string("/no/such/file.qpx"), fake.services());
    EXPECT_EQ(state->tab, Tab::Viewer);
    EXPECT_EQ(state->status, "Opened: /no/such/file.qpx");
    EXPECT_EQ(state->viewer.current_path, "/no/such/file.qpx");
}

TEST(AppStateStart, LooksForTheRuntimeBesideTheProgramThenOnTheLibraryPath) {
    test::TempHome home;
    test::FakeServices fake;
    auto state = create_app_state(std::nullopt, fake.services());
    ASSERT_TRUE(state->upscaler);
    EXPECT_FALSE(state->upscaler->has_runtime());
    // With no runtime found, every candidate was tried, so the recorded attempts must equal the
    // full candidate list in the same order.
    EXPECT_EQ(fake.libraries.opened, runtime_candidates(platform::program_folder()));
    ASSERT_EQ(fake.libraries.opened.size(), 2u);
    // /proc/self/exe links to the running test binary; resolving it gives the folder the first
    // candidate must lie in.
    EXPECT_EQ(std::filesystem::path(fake.libraries.opened[0]).parent_path(),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace qpx::app

// settings.json and the presets file: strict reading, the exact written form, safe saving.
#include "logic/settings_files.h"

#include <gtest/gtest.h>

#include "app/fakes.h"
#include "common/file_io.h"

namespace qpx::app {
namespace {

// A valid settings object whose members can be swapped one by one.
std::string settings_text(std::string_view replace_key = {}, std::string_view with = {}) {
    // Several values differ on purpose from the defaults that DefaultsAreWrittenExactly spells out
    // (80 against 100, Hybrid against LosslessOnly, 7 against 4), so a reader that left a default
    // in place would fail the "all keys" case. The order is also the field order of the array
    // form.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"compression_level", "80"},      {"mode", "\"Hybrid\""},           {"output_format", "\"QPX\""},
        {"output_dir", "\"/out\""},       {"auto_open_folder", "false"},    {"max_batch_parallel", "7"},
        {"last_open_dir", "\"/last\""},   {"history", "[]"},                {"screenshot_shortcut", "\"Alt+S\""},
    };
    std::string s = "{";
    bool first = true;
    for (auto [k, v] : members) {
        // The replacement is raw JSON text, so a caller passes the quotes of a string itself:
        // "\"Fast\"" gives a string, "256" a number. With the default empty key no member matches
        // and the whole object comes out.
        if (k == replace_key) {
            // Skipping before the comma logic keeps the text well formed: if the first member is
            // dropped, `first` is still true and the next one gets no leading comma. The rejection
            // of a missing key is then due to the key alone.
            if (with.empty()) continue;  // drop the member
            v = with;
        }
        s += (first ? "" : ",") + std::string("\"") + std::string(k) + "\": " + std::string(v);
        first = false;
    }
    return s + "}";
}

TEST(SettingsFile, AcceptsWhatTheStrictReaderAllows) {
    struct Case {
        const char* name;
        std::string text;
        // Each check looks only at what its case varies.
        std::function<void(const AppSettings&)> check;
    };
    const Case cases[] = {
        {"all keys", settings_text(),
         [](const AppSettings& s) {
             EXPECT_EQ(s.compression_level, 80);
             EXPECT_EQ(s.mode, CompressMode::Hybrid);
             EXPECT_EQ(s.output_dir, "/out");
             EXPECT_FALSE(s.auto_open_folder);
             EXPECT_EQ(s.max_batch_parallel, 7u);
             EXPECT_EQ(s.screenshot_shortcut, "Alt+S");
         }},
        {"keys in another order and an unknown key",
         R"({"screenshot_shortcut":"Ctrl+Shift+Z","extra":{"deep":[1,2,{"x":null}]},"history":[],"last_open_dir":"",
             "max_batch_parallel":18446744073709551615,"auto_open_folder":true,"output_dir":"","output_format":"",
             "mode":"Lossy","compression_level":255})",
         [](const AppSettings& s) {
             EXPECT_EQ(s.screenshot_shortcut, "Ctrl+Shift+Z");
             // 18446744073709551615 is the largest 64-bit value and must arrive exactly, not
             // rounded through a double; one more is refused in the next test.
             EXPECT_EQ(s.max_batch_parallel, UINT64_MAX);
             EXPECT_EQ(s.compression_level, 255);
             EXPECT_EQ(s.mode, CompressMode::Lossy);
         }},
        {"mode as a unit-variant object", settings_text("mode", R"({ "Lossy" : null })"),
         [](const AppSettings& s) { EXPECT_EQ(s.mode, CompressMode::Lossy); }},
        {"trailing blank lines", settings_text() + "\n\n \r\n\t",
         [](const AppSettings& s) { EXPECT_EQ(s.compression_level, 80); }},
        {"record as an array", R"([0,"LosslessOnly","QPX","/o",true,1,"",[],"Alt+Z"])",
         [](const AppSettings& s) {
             // The array form has no keys, so position decides: the first element is the level,
             // the ninth the shortcut. Checking both ends shows that nothing shifted.
             EXPECT_EQ(s.compression_level, 0);
             EXPECT_EQ(s.screenshot_shortcut, "Alt+Z");
         }},
        {"history entry with an integer ratio, and one as an array",
         settings_text("history", R"([{"filename":"a.png","original_size":300,"compressed_size":100,"ratio":3,
             "mode":"m","date":"d"}, ["b",1,2,0.5,"",""]])"),
         [](const AppSettings& s) {
             // An assertion, since the lines below index both entries.
             ASSERT_EQ(s.history.size(), 2u);
             // The file says 3, not 3.0: an integer is a valid ratio, while null is not.
             EXPECT_EQ(s.history[0].ratio, 3.0);
             EXPECT_EQ(s.history[1].filename, "b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<AppSettings> r = parse_settings(c.text);
        // Stops the test at the first refused text, because the check dereferences the result.
        ASSERT_TRUE(r.ok()) << r.error();
        c.check(*r);
    }
}

TEST(SettingsFile, RejectsEverythingElseWhole) {
    // Each text is meant to break one rule. "key twice" cuts the opening brace off a full object
    // and puts its own level in front, so that key occurs as 1 and as 80. The nesting case adds an
    // unknown key, which is otherwise ignored, so only its 100 open brackets can cause the
    // refusal.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"missing key", settings_text("screenshot_shortcut", "")},
        {"compression 256", settings_text("compression_level", "256")},
        {"compression -1", settings_text("compression_level", "-1")},
        {"compression 50.5", settings_text("compression_level", "50.5")},
        {"compression in exponent form", settings_text("compression_level", "1e2")},
        {"compression as a string", settings_text("compression_level", "\"5\"")},
        {"compression null", settings_text("compression_level", "null")},
        {"max_batch_parallel -1", settings_text("max_batch_parallel", "-1")},
        {"max_batch_parallel above u64", settings_text("max_batch_parallel", "18446744073709551616")},
        {"boolean as number", settings_text("auto_open_folder", "1")},
        {"mode in lower case", settings_text("mode", "\"lossy\"")},
        {"mode of another type", settings_text("mode", "\"Fast\"")},
        {"mode object with a value", settings_text("mode", R"({"Lossy": 1})")},
        {"mode object with two keys", settings_text("mode", R"({"Lossy": null, "Hybrid": null})")},
        {"mode as a number", settings_text("mode", "2")},
        {"ratio null", settings_text("history", R"([["a",1,2,null,"",""]])")},
        {"history entry short", settings_text("history", R"([["a",1,2,0.5,""]])")},
        {"key twice", "{\"compression_level\": 1, " + settings_text().substr(1)},
        {"second object after", settings_text() + settings_text()},
        {"text after", settings_text() + " x"},
        {"byte-order mark", "\xEF\xBB\xBF" + settings_text()},
        {"not UTF-8", settings_text("output_dir", "\"\xC3\x28\"")},
        {"array form too short", R"([0,"LosslessOnly","QPX","/o",true,1,"",[]])"},
        {"array form too long", R"([0,"LosslessOnly","QPX","/o",true,1,"",[],"Alt+Z",1])"},
        {"top level string", "\"settings\""},
        {"nesting beyond the limit", settings_text("history", "[]").insert(1, "\"deep\": " + std::string(100, '[') +
                                                                              std::string(100, ']') + ",")},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(parse_settings(text).ok()) << name;
    }
    // The message has to quote the value it refused and list the accepted modes, so that someone
    // who edited the file by hand can mend it.
    Result<AppSettings> r = parse_settings(settings_text("mode", "\"Fast\""));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("`Fast`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`LosslessOnly`, `Hybrid`, `Lossy`"), std::string::npos) << r.error();
}

TEST(SettingsFile, DefaultsAreWrittenExactly) {
    AppSettings s;
    s.output_dir = "/home/u/图片";
    // The comparison is byte for byte: key order, two-space indent, an empty list as [] on one
    // line, and no newline after the closing brace.
    const std::string expected =
        "{\n"
        "  \"compression_level\": 100,\n"
        "  \"mode\": \"LosslessOnly\",\n"
        "  \"output_format\": \"QPX\",\n"
        "  \"output_dir\": \"/home/u/图片\",\n"
        "  \"auto_open_folder\": true,\n"
        "  \"max_batch_parallel\": 4,\n"
        "  \"last_open_dir\": \"\",\n"
        "  \"history\": [],\n"
        "  \"screenshot_shortcut\": \"Ctrl+Shift+S\"\n"
        "}";
    EXPECT_EQ(settings_json(s), expected);
}

TEST(SettingsFile, WritesValuesInTheirShortestForms) {
    AppSettings s;
    s.output_dir = std::string("C:\\Out\t\x01\"q\"");
    s.last_open_dir = "bad \xFF byte";  // not UTF-8: written with U+FFFD instead of failing
    // 3.0 must keep its ".0" and 0.1 must not grow extra digits. The text of 1e21 is not checked,
    // only that it reads back as the same number.
    s.history = {{"a.png", 300, 100, 3.0, "m", "d"}, {"b", 0, 0, 0.1, "", ""}, {"c", 0, 0, 1e21, "", ""}};
    const std::string text = settings_json(s);
    EXPECT_NE(text.find(R"("output_dir": "C:\\Out\t\u0001\"q\"")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"last_open_dir\": \"bad \xEF\xBF\xBD byte\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ratio\": 3.0,"), std::string::npos);
    EXPECT_NE(text.find("\"ratio\": 0.1,"), std::string::npos);
    EXPECT_NE(text.find("    {\n      \"filename\": \"a.png\",\n"), std::string::npos) << text;
    // Read back: the same record (the non-UTF-8 text as its replacement).
    Result<AppSettings> back = parse_settings(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // last_open_dir is left out of the comparison, as its bad byte was replaced on writing.
    EXPECT_EQ(back->history, s.history);
    EXPECT_EQ(back->output_dir, s.output_dir);
}

TEST(PresetsFile, ReadsArraysOfPresetsOnly) {
    // An empty array is a valid file with no presets; an empty text is refused further down.
    EXPECT_TRUE(parse_strategies("[]")->empty());
    Result<std::vector<StrategyPreset>> two =
        parse_strategies(R"([{"name":"快","delta_lv":1,"raw_lv":2,"use_rans":true}, ["b", 0, 9, false]])");
    ASSERT_TRUE(two.ok()) << two.error();
    // Array entries go by position: name, delta_lv, raw_lv, use_rans.
    EXPECT_EQ((*two)[0], (StrategyPreset{"快", 1, 2, true}));
    EXPECT_EQ((*two)[1], (StrategyPreset{"b", 0, 9, false}));
    // Levels above 9 are read as 9: the codec has no higher one.
    Result<std::vector<StrategyPreset>> high = parse_strategies(R"([{"name":"h","delta_lv":10,"raw_lv":255,"use_rans":false}])");
    ASSERT_TRUE(high.ok()) << high.error();
    // Both 10 and 255 come back as 9, yet 300 below is an error, not a 9.
    EXPECT_EQ((*high)[0], (StrategyPreset{"h", 9, 9, false}));
    // In the second text the first preset is complete and only the other lacks use_rans: one bad
    // entry fails the whole read instead of being skipped.
    for (const char* bad : {R"({"name":"a","delta_lv":1,"raw_lv":2,"use_rans":true})",
                            R"([{"name":"a","delta_lv":1,"raw_lv":2,"use_rans":true},{"name":"b","delta_lv":1,"raw_lv":2}])",
                            R"([{"name":"a","delta_lv":300,"raw_lv":2,"use_rans":true}])", "[] []", ""}) {
        EXPECT_FALSE(parse_strategies(bad).ok()) << bad;
    }
    EXPECT_EQ(strategies_json({}), "[]");
    EXPECT_EQ(strategies_json({{"a", 1, 2, true}}),
              "[\n  {\n    \"name\": \"a\",\n    \"delta_lv\": 1,\n    \"raw_lv\": 2,\n    \"use_rans\": true\n  }\n]");
}

TEST(SaveFiles, KeepAnUnreadableFileAsBackupOnFirstSave) {
    test::TempHome home;
    const std::filesystem::path file = home.dir() / "cfg/settings.json";
    test::write_text(file, "{ not json");
    test::write_text(home.dir() / "cfg/settings.json.bak", "older backup");
    // The caller owns this flag and passes it to each save by reference. While it is true, a save
    // first keeps the present file as .bak; success turns it false.
    bool backup_pending = true;
    AppSettings s;
    ASSERT_TRUE(save_settings(file, s, backup_pending).ok());
    EXPECT_FALSE(backup_pending);
    // The unreadable text has taken the place of the older backup.
    EXPECT_EQ(test::read_text(home.dir() / "cfg/settings.json.bak"), "{ not json");
    EXPECT_EQ(test::read_text(file), settings_json(s));
    // Later saves replace the file and leave the backup alone.
    s.compression_level = 5;
    ASSERT_TRUE(save_settings(file, s, backup_pending).ok());
    // With the flag now false, the second save must not back up the valid file it replaces, or the
    // user's original text would be lost.
    EXPECT_EQ(test::read_text(home.dir() / "cfg/settings.json.bak"), "{ not json");
    EXPECT_EQ(load_settings(file)->compression_level, 5);
}

TEST(SaveFiles, SettingsFolderIsCreatedPresetsFolderIsNot) {
    test::TempHome home;
    bool pending = false;
    ASSERT_TRUE(save_settings(home.dir() / "a/b/c/settings.json", AppSettings{}, pending).ok());
    // The parent folder does not exist, so this save has to fail, and the error must name the
    // path.
    const Status s = save_strategies(home.dir() / "missing/qpx_strategies.json", {}, pending);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("missing/qpx_strategies.json"), std::string::npos) << s.error();
}

TEST(SaveFiles, RenameFailureRemovesTheTemporaryFile) {
    // A folder in the target's place: the rename fails after the data was written.
    test::TempHome home;
    // The target is a folder with something in it, which a file cannot be renamed over.
    std::filesystem::create_directories(home.dir() / "t/settings.json/inside");
    const Status s = write_file_atomic(home.dir() / "t/settings.json", std::string_view("{}"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("settings.json: "), std::string::npos) << s.error();
    // The iterator does not descend, so the count is 1 for the settings.json folder itself; a
    // temporary file left beside it would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.dir() / "t"), {}), 1);
}

}  // namespace
}  // namespace qpx::app

// Per-user folders and the file paths derived from them.
#include <gtest/gtest.h>

#include <map>

#include "logic/app_dirs.h"

namespace qpx::app {
namespace {

// Stands in for the process environment, so a result depends only on the variables a test lists.
// The lambda keeps its own copy of the map and stays valid after this call returns. A missing name
// gives nullopt but a variable set to "" gives an empty string, which lets a case tell unset from
// empty.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Without a usable home the two functions differ: settings_path still gives the bare name
// settings.json, while project_dirs gives no value.
TEST(AppDirs, FollowTheXdgRules) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string settings;  // expected settings_path
        std::string cache;     // expected cache of qpx-photo, "" when project_dirs is absent
    };
    const Case cases[] = {
        {{{"HOME", "/home/u"}},
         "/home/u/.config/qpx/qpx-compressor/config/settings.json",
         "/home/u/.cache/qpx/qpx-photo/cache"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/cch"}},
         "/cfg/qpx/qpx-compressor/config/settings.json",
         "/cch/qpx/qpx-photo/cache"},
        // Empty or relative variables count as unset.
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", "rel/cache"}},
         "/home/u/.config/qpx/qpx-compressor/config/settings.json",
         "/home/u/.cache/qpx/qpx-photo/cache"},
        // The roaming folder alone is not enough: both must be known.
        {{{"XDG_CONFIG_HOME", "/cfg"}}, "settings.json", ""},
        {{{"HOME", "relative"}}, "settings.json", ""},
        {{}, "settings.json", ""},
        // Non-ASCII folders are carried unchanged.
        {{{"HOME", "/home/用户"}}, "/home/用户/.config/qpx/qpx-compressor/config/settings.json",
         "/home/用户/.cache/qpx/qpx-photo/cache"},
    };
    for (const Case& c : cases) {
        const platform::EnvLookup env = env_of(c.env);
        // native() compares the path's stored bytes, so a changed encoding or separator in the
        // non-ASCII row would fail.
        EXPECT_EQ(settings_path(env).native(), c.settings);
        std::optional<AppDataDirs> dirs = project_dirs(kPhotoApp, env);
        EXPECT_EQ(dirs ? dirs->cache.native() : std::string(), c.cache);
    }
}

TEST(AppDirs, UserFilesLiveInTheHomeUnlessOverridden) {
    EXPECT_EQ(strategies_path(env_of({{"HOME", "/home/u"}})).native(), "/home/u/qpx_strategies.json");
    // An absolute QPX_HOME wins over HOME.
    EXPECT_EQ(compress_log_path(env_of({{"HOME", "/home/u"}, {"QPX_HOME", "/t"}})).native(), "/t/qpx_compress_log.csv");
    // A relative QPX_HOME is ignored, not joined to HOME: "t" gives /home/u, not /home/u/t.
    EXPECT_EQ(compress_log_path(env_of({{"HOME", "/home/u"}, {"QPX_HOME", "t"}})).native(),
              "/home/u/qpx_compress_log.csv");
    // With neither variable the bare file name is left, relative to the working directory.
    EXPECT_EQ(strategies_path(env_of({})).native(), "qpx_strategies.json");
}

}  // namespace
}  // namespace qpx::app

// The layers' include rules. Every target has the whole src/ folder (and the system headers) on its
// include path, and static libraries link late, so nothing but this test stops a lower layer from
// including an upper one or a header that belongs to one layer alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders of src/, lowest first, and which of them each may include.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"common", {"common"}},
    {"platform", {"common", "platform"}},
    {"image_files", {"common", "platform", "image_files"}},
    {"enhance", {"common", "platform", "image_files", "enhance"}},
    {"logic", {"common", "platform", "image_files", "enhance", "logic"}},
    {"ui", {"common", "platform", "image_files", "enhance", "logic", "ui"}},
    {"x11", {"common", "platform", "x11"}},
};

// System headers that belong to one layer: the GUI toolkit to the ImGui layer and the window runner;
// X11, GLFW, OpenGL and the dynamic loader to the X11 folder.
struct ConfinedHeader {
    std::string prefix;
    std::set<std::string> allowed;
};
const std::vector<ConfinedHeader> kConfined = {
    {"imgui", {"ui", "x11"}}, {"X11/", {"x11"}}, {"GLFW/", {"x11"}},
    {"GL/", {"x11"}},         {"EGL/", {"x11"}}, {"dlfcn.h", {"x11"}},
};

struct Include {
    std::string file;
    std::string target;
};

void add_includes_of(const fs::path& file, std::vector<Include>& found) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
        const size_t open = line.find_first_of("<\"", start + 8);
        const size_t close = open == std::string::npos ? open : line.find_first_of(">\"", open + 1);
        if (close == std::string::npos) continue;
        found.push_back({file.string(), line.substr(open + 1, close - open - 1)});
    }
}

std::vector<Include> includes_under(const fs::path& dir) {
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) add_includes_of(entry.path(), found);
    }
    return found;
}

std::string first_component(const std::string& path) {
    const size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TEST(Layout, EveryFolderOfTheApplicationIsALayer) {
    for (const auto& entry : fs::directory_iterator(fs::path(QPX_PROJECT_DIR) / "src")) {
        if (entry.is_directory()) {
            EXPECT_TRUE(kMayInclude.count(entry.path().filename().string()))
                << entry.path() << " has no include rule";
        }
    }
}

TEST(Layout, LayersIncludeOnlyLowerLayersAndTheirOwnSystemHeaders) {
    const fs::path src = fs::path(QPX_PROJECT_DIR) / "src";
    for (const auto& [layer, allowed] : kMayInclude) {
        if (!fs::exists(src / layer)) continue;
        for (const Include& inc : includes_under(src / layer)) {
            const std::string folder = first_component(inc.target);
            if (kMayInclude.count(folder)) {
                EXPECT_TRUE(allowed.count(folder))
                    << inc.file << " (" << layer << ") includes " << inc.target;
            }
            for (const ConfinedHeader& c : kConfined) {
                if (inc.target.rfind(c.prefix, 0) == 0) {
                    EXPECT_TRUE(c.allowed.count(layer))
                        << inc.file << " (" << layer << ") includes " << inc.target;
                }
            }
        }
    }
}

TEST(Layout, TheEntryPointJoinsTheImGuiLayerAndTheDesktopOnly) {
    std::vector<Include> found;
    add_includes_of(fs::path(QPX_PROJECT_DIR) / "src" / "main.cpp", found);
    ASSERT_FALSE(found.empty());
    for (const Include& inc : found) {
        const std::string folder = first_component(inc.target);
        if (kMayInclude.count(folder)) {
            EXPECT_TRUE(folder == "ui" || folder == "x11") << "main.cpp includes " << inc.target;
        }
    }
}

TEST(Layout, XlibIsIncludedOnlyThroughItsWrapper) {
    // x11/xlib.h undoes the macros of Xlib that clash with our names (Status, Bool, True, False, None).
    const fs::path x11 = fs::path(QPX_PROJECT_DIR) / "src" / "x11";
    for (const Include& inc : includes_under(x11)) {
        if (inc.target.rfind("X11/", 0) == 0) {
            EXPECT_EQ(fs::path(inc.file).filename(), "xlib.h") << inc.file << " includes " << inc.target;
        }
    }
}

TEST(Layout, TheCodecIncludesNothingOfTheApplication) {
    for (const Include& inc : includes_under(fs::path(QPX_PROJECT_DIR) / "qpx_encoder")) {
        EXPECT_FALSE(kMayInclude.count(first_component(inc.target)))
            << inc.file << " includes " << inc.target;
        for (const ConfinedHeader& c : kConfined) {
            EXPECT_NE(inc.target.rfind(c.prefix, 0), 0u) << inc.file << " includes " << inc.target;
        }
    }
}

}  // namespace

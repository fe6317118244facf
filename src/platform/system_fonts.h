// The system's font files that the program draws Chinese text and symbols with.
#pragma once

#include <string>
#include <vector>

namespace qpx::platform {

struct FontFile {
    std::string path;
    int face = 0;  // index inside a font collection
};

// The proportional Latin font of the user interface (DejaVu Sans, fonts-dejavu-core). Without it the
// toolkit's built-in bitmap font serves.
std::vector<FontFile> latin_font_files();

// Chinese fonts, tried in this order (the first usable one serves).
std::vector<FontFile> cjk_font_files();

// The symbol font that supplies emoji and symbols the Chinese font lacks.
std::vector<FontFile> symbol_font_files();

}  // namespace qpx::platform

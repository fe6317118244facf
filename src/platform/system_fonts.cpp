// Debian's font files (fonts-dejavu-core, fonts-wqy-microhei, fonts-wqy-zenhei, fonts-noto-cjk, fonts-droid-fallback,
// fonts-symbola).
#include "platform/system_fonts.h"

namespace qpx::platform {

std::vector<FontFile> latin_font_files() { return {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0}}; }

std::vector<FontFile> cjk_font_files() {
    return {
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
        // Face 2 of the Noto collection is Simplified Chinese (face 0 is Japanese).
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
        {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0},
    };
}

std::vector<FontFile> symbol_font_files() {
    return {{"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", 0}};
}

}  // namespace qpx::platform

// The viewer's folder listing, extension rule and size probe.
#include "logic/viewer_files.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/utf8.h"
#include "image_files/image_decoders.h"
#include "image_files/jpeg_reader.h"
#include "image_files/qpx_file.h"

namespace qpx::app {

// The result is a view into `name`, so the caller must keep that string alive while it uses the
// extension. The search runs from the end: "a.tar.gz" gives "gz". ".." needs its own test because
// its last dot is at index 1 and would otherwise yield an empty extension.
std::optional<std::string_view> name_extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool same_extension(std::string_view a, std::string_view b) {
    // Folds only A to Z, by hand, so the answer does not depend on the C locale; other bytes must
    // match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many bytes from `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_image_name(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kExtensions = {"qpx",  "png", "jpg", "jpeg",
                                                                    "webp", "bmp", "gif"};
    const std::optional<std::string_view> ext = name_extension(name);
    if (!ext) return false;
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view known) { return same_extension(known, *ext); });
}

std::optional<std::vector<std::filesystem::path>> folder_images(const std::filesystem::path& dir,
                                                                const StopTest& stop) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::filesystem::path> found;
    // A failed increment sets `ec` and makes the iterator equal to the end, so the entries found
    // before the failure are still sorted and returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (stop && stop()) return std::nullopt;
        const std::string name = it->path().filename().native();
        if (!is_valid_utf8(name) || !is_image_name(name)) continue;
        // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        found.push_back(dir / name);
    }
    // place_in searches this list by binary search with the same path order, so the two must stay
    // in step.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<ImageSize> probe_real_size(ByteSpan f) {
    const bool qpx = f.size() >= 4 && (std::equal(f.begin(), f.begin() + 4, "QPXI") ||
                                       std::equal(f.begin(), f.begin() + 3, "VRW"));
    if (qpx) {
        QpxResult<QpxSize> size = probe_qpx_header(f);
        if (!size) return std::nullopt;
        return ImageSize{size->width, size->height};
    }
    // A file with these leading bytes is settled here: when no frame is found, the result is
    // nothing and guess_format is not tried.
    if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) {
        Result<JpegReader> reader = JpegReader::open(f);
        if (!reader || !reader->has_frame()) return std::nullopt;
        return ImageSize{reader->width(), reader->height()};
    }
    const std::optional<ImageFormat> format = guess_format(f);
    if (!format) return std::nullopt;
    Result<ImageInfo> info = read_image_info(f, *format);
    if (!info) return std::nullopt;
    return ImageSize{info->width, info->height};
}

}  // namespace qpx::app

// What the viewer reads from the file system: the image files of a folder, a name's extension, and an
// opened file's real size from its header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qpx/codec.h"

namespace qpx::app {

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The text after the last "." of a file name; nothing for a name without a dot, a name whose only dot is
// its first character (".hidden") and "..". "a." has the empty extension.
std::optional<std::string_view> name_extension(std::string_view name);

// Whether two extensions are the same, ASCII letter case ignored ("PNG" and "png").
bool same_extension(std::string_view a, std::string_view b);

// Whether a file name carries one of the viewer's extensions (qpx, png, jpg, jpeg, webp, bmp, gif),
// compared without regard to ASCII case.
bool is_image_name(std::string_view name);

// The regular files (symbolic links followed) of a folder whose names are valid UTF-8 and carry an image
// extension, sorted component by component and byte by byte (upper case before lower case). Folders,
// FIFOs, devices and sockets are left out whatever their names, so nothing listed can block a read.
// Nothing when the folder cannot be opened, or when `stop` (asked before each entry) says true; a failure
// while reading it ends the list.
std::optional<std::vector<std::filesystem::path>> folder_images(const std::filesystem::path& dir,
                                                                const StopTest& stop = {});

// The whole image's size from a file's first bytes: the QPX header probe, a JPEG frame header, or the
// dimensions the image decoders read for the format the leading bytes name. Nothing when none of them
// gives a size.
std::optional<ImageSize> probe_real_size(ByteSpan bytes);

}  // namespace qpx::app

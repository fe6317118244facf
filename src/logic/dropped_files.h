// What files dropped on the window do: ".qpx" files open in the viewer (Viewer tab), every other
// file joins the converter's list once (To QPX tab); on other tabs a drop is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/tab.h"

namespace qpx::app {

// True when the path's text, lower-cased, ends in ".qpx".
bool is_qpx_name(std::string_view path_text);

// Equality as paths, component by component: repeated and trailing separators and "." components
// (other than a leading one) do not count; ".." and case do.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct DropOutcome {
    std::optional<std::filesystem::path> open_in_viewer;  // the first ".qpx" path (Viewer tab)
    std::optional<std::string> status;                    // the new status text, if any
};

// Applies one frame's drop to the converter's list and says what else follows.
DropOutcome apply_dropped_files(const std::vector<std::filesystem::path>& dropped, Tab tab,
                                std::vector<std::filesystem::path>& input_files);

}  // namespace qpx::app

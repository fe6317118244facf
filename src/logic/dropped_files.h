// What files dropped on the window do: ".qpx" files open in the viewer (Viewer tab), every other
// file joins the converter's list once (To QPX tab); on other tabs a drop is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/input_list.h"
#include "logic/tab.h"

namespace qpx::app {

// True when the path's text, lower-cased, ends in ".qpx".
bool is_qpx_name(std::string_view path_text);

// Equality as paths, component by component: repeated and trailing separators and "." components
// (other than a leading one) do not count; ".." and case do. Text only: the file system is not asked.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The text two paths share exactly when same_path holds: "/" for an absolute path, then the components
// that count joined by single "/" (a component holds no "/", so the parts are read back unambiguously).
// A key for sets and maps of paths under that equality.
std::string path_key(const std::filesystem::path& p);

struct DropOutcome {
    std::optional<std::filesystem::path> open_in_viewer;  // the first ".qpx" path (Viewer tab)
    std::optional<std::string> status;                    // the new status text, if any
};

// Applies one frame's drop to the converter's list (InputList::add: a path joins unless it equals an
// entry listed before the drop) and says what else follows.
DropOutcome apply_dropped_files(const std::vector<std::filesystem::path>& dropped, Tab tab,
                                InputList& input_files);

}  // namespace qpx::app

// The output naming rule.
#include "logic/output_naming.h"

#include <string>

namespace qpx::app {

std::filesystem::path output_path_for(const std::filesystem::path& input, bool same_as_source,
                                      bool add_suffix, const std::filesystem::path& output_dir) {
    const std::filesystem::path folder = same_as_source ? input.parent_path() : output_dir;
    std::string name = input.has_filename() ? input.stem().native() : std::string();
    // Appended as text, because replace_extension would cut into a stem that has a dot itself:
    // "a.tar.png" must give "a.tar.qpx", not "a.qpx".
    name += add_suffix ? "_qpx.qpx" : ".qpx";
    if (folder.empty()) return name;
    return folder / name;
}

}  // namespace qpx::app

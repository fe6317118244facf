// Native file dialogs. Every call is modal: it returns when the user has closed the dialog. A
// cancelled or failed dialog gives nothing (an empty list for open_files).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qpx::platform {

struct FileFilter {
    std::string name;                     // "QPX"
    std::vector<std::string> extensions;  // without the dot: "qpx"
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual std::optional<std::string> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::vector<std::string> open_files(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> pick_folder() = 0;
    virtual std::optional<std::string> save_file(const std::string& suggested_name,
                                                 const std::vector<FileFilter>& filters) = 0;
};

}  // namespace qpx::platform

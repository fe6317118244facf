// Dropped-file rules.
#include "logic/dropped_files.h"

#include "common/file_io.h"
#include "qpx/strf.h"

namespace qpx::app {

bool is_qpx_name(std::string_view text) {
    // Lower-casing can only turn ASCII 'Q', 'P', 'X' into the last letters of ".qpx": no other
    // character lower-cases to an ASCII letter or dot, so an ASCII comparison of the tail is exact.
    if (text.size() < 4) return false;
    std::string_view tail = text.substr(text.size() - 4);
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'q' && lower(tail[2]) == 'p' && lower(tail[3]) == 'x';
}

std::string path_key(const std::filesystem::path& p) {
    // Empty parts (repeated or trailing separators) and "." parts are dropped, except a "." that begins
    // a relative path.
    const std::string& s = p.native();
    const bool absolute = !s.empty() && s[0] == '/';
    std::string key = absolute ? "/" : "";
    bool first = true;  // no part kept yet
    size_t i = 0;
    while (i < s.size()) {
        size_t end = s.find('/', i);
        if (end == std::string::npos) end = s.size();
        const std::string_view part(s.data() + i, end - i);
        const bool keep = !part.empty() && (part != "." || (!absolute && first));
        if (keep) {
            if (!first) key += '/';
            key += part;
            first = false;
        }
        i = end + 1;
    }
    return key;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_key(a) == path_key(b);
}

DropOutcome apply_dropped_files(const std::vector<std::filesystem::path>& dropped, Tab tab,
                                InputList& input_files) {
    std::vector<std::filesystem::path> qpx_files, other_files;
    for (const auto& p : dropped) {
        if (p.empty()) continue;
        (is_qpx_name(path_text(p)) ? qpx_files : other_files).push_back(p);
    }
    DropOutcome out;
    if (!other_files.empty() && tab == Tab::ToQpx) {
        input_files.add(other_files);
        out.status = strf("Added {} files", other_files.size());
    }
    if (!qpx_files.empty() && tab == Tab::Viewer) {
        out.open_in_viewer = qpx_files.front();
        out.status = strf("Opened: {}", path_text(qpx_files.front()));
    }
    return out;
}

}  // namespace qpx::app

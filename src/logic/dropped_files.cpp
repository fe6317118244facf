// Dropped-file rules.
#include "logic/dropped_files.h"

#include "common/file_io.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// The parts that make two paths differ: the root, then every named part. Empty parts (repeated or
// trailing separators) and "." parts are dropped, except a "." that begins a relative path.
std::vector<std::string> components(const std::filesystem::path& p) {
    const std::string& s = p.native();
    std::vector<std::string> out;
    const bool absolute = !s.empty() && s[0] == '/';
    if (absolute) out.emplace_back("/");
    size_t i = 0;
    while (i < s.size()) {
        size_t end = s.find('/', i);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(i, end - i);
        const bool keep = !part.empty() && (part != "." || (!absolute && out.empty()));
        if (keep) out.push_back(std::move(part));
        i = end + 1;
    }
    return out;
}

}  // namespace

bool is_qpx_name(std::string_view text) {
    // Lower-casing can only turn ASCII 'Q', 'P', 'X' into the last letters of ".qpx": no other
    // character lower-cases to an ASCII letter or dot, so an ASCII comparison of the tail is exact.
    if (text.size() < 4) return false;
    std::string_view tail = text.substr(text.size() - 4);
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'q' && lower(tail[2]) == 'p' && lower(tail[3]) == 'x';
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

DropOutcome apply_dropped_files(const std::vector<std::filesystem::path>& dropped, Tab tab,
                                std::vector<std::filesystem::path>& input_files) {
    std::vector<std::filesystem::path> qpx_files, other_files;
    for (const auto& p : dropped) {
        if (p.empty()) continue;
        (is_qpx_name(path_text(p)) ? qpx_files : other_files).push_back(p);
    }
    DropOutcome out;
    if (!other_files.empty() && tab == Tab::ToQpx) {
        const size_t listed_before = input_files.size();
        for (const auto& p : other_files) {
            bool listed = false;
            for (size_t i = 0; i < listed_before && !listed; ++i) listed = same_path(input_files[i], p);
            if (!listed) input_files.push_back(p);
        }
        out.status = strf("Added {} files", other_files.size());
    }
    if (!qpx_files.empty() && tab == Tab::Viewer) {
        out.open_in_viewer = qpx_files.front();
        out.status = strf("Opened: {}", path_text(qpx_files.front()));
    }
    return out;
}

}  // namespace qpx::app

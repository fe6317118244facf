// The converter's list of input files.
#include "logic/input_list.h"

#include <algorithm>
#include <system_error>

#include "logic/dropped_files.h"

namespace qpx::app {
namespace {

// Room for `extra` more entries, grown by doubling: reserving the exact size at every add would move
// the whole list for each file added one at a time.
template <class T>
void reserve_more(std::vector<T>& v, size_t extra) {
    const size_t needed = v.size() + extra;
    if (needed > v.capacity()) v.reserve(std::max(needed, 2 * v.capacity()));
}

}  // namespace

InputList::InputList(std::initializer_list<std::filesystem::path> paths) {
    add(std::span(paths.begin(), paths.size()));
}

size_t InputList::add(std::span<const std::filesystem::path> paths) {
    // First the paths to append, judged against the entries listed before the call only; then the
    // appends, each leaving the three members in step even when an allocation fails.
    std::vector<std::pair<const std::filesystem::path*, std::string>> fresh;
    for (const std::filesystem::path& p : paths) {
        std::string key = path_key(p);
        if (!listed_.contains(key)) fresh.emplace_back(&p, std::move(key));
    }
    reserve_more(paths_, fresh.size());
    reserve_more(sizes_, fresh.size());
    for (auto& [path, key] : fresh) {
        paths_.push_back(*path);
        sizes_.emplace_back();
        try {
            ++listed_[std::move(key)];
        } catch (...) {
            paths_.pop_back();
            sizes_.pop_back();
            throw;
        }
    }
    return fresh.size();
}

void InputList::forget_key(const std::filesystem::path& path) {
    const auto at = listed_.find(path_key(path));
    if (at == listed_.end()) return;
    if (--at->second == 0) listed_.erase(at);
}

void InputList::remove(size_t i) {
    if (i >= paths_.size()) return;
    forget_key(paths_[i]);
    paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(i));
    sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(i));
}

void InputList::clear() {
    paths_.clear();
    sizes_.clear();
    listed_.clear();
}

bool InputList::contains(const std::filesystem::path& path) const {
    return listed_.contains(path_key(path));
}

std::optional<uint64_t> InputList::file_size(size_t i) {
    Size& size = sizes_[i];
    if (!size.read) {
        std::error_code ec;
        const uintmax_t bytes = std::filesystem::file_size(paths_[i], ec);
        size.bytes = ec ? std::nullopt : std::optional<uint64_t>(bytes);
        size.read = true;
        ++sizes_read_;
    }
    return size.bytes;
}

}  // namespace qpx::app

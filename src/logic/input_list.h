// The converter's list of input files: the paths in the order they were added, with the set of their
// keys beside them, so that adding files looks each one up instead of scanning the list, and with each
// file's size read once, when it is first asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace qpx::app {

class InputList {
  public:
    InputList() = default;
    // The paths appended as add appends them.
    InputList(std::initializer_list<std::filesystem::path> paths);

    // Appends, in their order, the paths that do not equal (same_path) an entry listed before this
    // call; two equal paths of one call are both appended. Empty paths are appended too (the callers
    // leave them out). Returns how many were appended. Costs a lookup per path, whatever the list's
    // length.
    size_t add(std::span<const std::filesystem::path> paths);
    // Removes entry i; nothing when there is none.
    void remove(size_t i);
    void clear();

    // Whether an entry equals `path` (same_path).
    bool contains(const std::filesystem::path& path) const;
    size_t size() const { return paths_.size(); }
    bool empty() const { return paths_.empty(); }
    const std::filesystem::path& operator[](size_t i) const { return paths_[i]; }
    const std::vector<std::filesystem::path>& paths() const { return paths_; }

    // The size in bytes of entry i's file, read from the file system the first time it is asked for
    // and kept from then on (a file changed or deleted later keeps what was read); nothing when it
    // could not be read then. i must be below size().
    std::optional<uint64_t> file_size(size_t i);
    // How many sizes have been read from the file system so far (for tests and measurements).
    uint64_t sizes_read() const { return sizes_read_; }

  private:
    struct Size {
        bool read = false;
        std::optional<uint64_t> bytes;
    };

    void forget_key(const std::filesystem::path& path);

    std::vector<std::filesystem::path> paths_;
    std::vector<Size> sizes_;                         // beside paths_, one per entry
    std::unordered_map<std::string, size_t> listed_;  // path_key of every entry: how many entries have it
    uint64_t sizes_read_ = 0;
};

}  // namespace qpx::app

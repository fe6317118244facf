// The result rows of the current batch.
#include "logic/batch_rows.h"

#include "logic/dropped_files.h"

namespace qpx::app {

// Keeps the rows and the figures drawn from them in step: push_back adds to both, clear empties
// both, and last_for reads the index.
bool counts_in_average(const BatchFileResult& r) {
    return r.ok && r.ratio > 0.0;
}

void BatchRows::push_back(BatchRow row) {
    // Made first, because the move below may empty the row's path.
    std::string key = path_key(row.result.input_path);
    rows_.push_back(std::move(row));
    try {
        last_by_input_[std::move(key)] = rows_.size() - 1;
    } catch (...) {
        // A failed index insert takes the row back out, so list and index still agree.
        rows_.pop_back();
        throw;
    }
    const BatchFileResult& r = rows_.back().result;
    if (r.ok && !r.log_error.empty()) converted_without_log_ += 1;
    if (counts_in_average(r)) {
        totals_.counted += 1;
        totals_.ratio_sum += r.ratio;
        // Signed, so 100 bytes shrunk to 40 add -60.
        totals_.size_change +=
            static_cast<int64_t>(r.compressed_size) - static_cast<int64_t>(r.original_size);
    }
}

void BatchRows::clear() {
    rows_.clear();
    last_by_input_.clear();
    totals_ = {};
    converted_without_log_ = 0;
}

const BatchRow* BatchRows::last_for(const std::filesystem::path& path) const {
    const auto at = last_by_input_.find(path_key(path));
    return at == last_by_input_.end() ? nullptr : &rows_[at->second];
}

}  // namespace qpx::app

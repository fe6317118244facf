// The result rows of the converter's current batch, one per File message in order, with what the page
// reads of them kept up to date as they arrive (the last row of each input, the sums of the average,
// the files converted without their log record), so that no frame walks every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/batch_run.h"

namespace qpx::app {

// One result row of the current batch, made by the frame update from a File message.
struct BatchRow {
    BatchFileResult result;
    std::string finished_at;  // UTC time of day when the message was taken, "HH:MM:SS"
};

// The rows that count in the average: converted, with a ratio above 0.
struct BatchTotals {
    uint64_t counted = 0;
    double ratio_sum = 0.0;
    int64_t size_change = 0;  // the sum of compressed minus original sizes, in bytes
};

class BatchRows {
  public:
    void push_back(BatchRow row);
    void clear();

    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const BatchRow& operator[](size_t i) const { return rows_[i]; }
    std::vector<BatchRow>::const_iterator begin() const { return rows_.begin(); }
    std::vector<BatchRow>::const_iterator end() const { return rows_.end(); }
    std::span<const BatchRow> rows() const { return rows_; }

    // The last row whose input equals `path` (same_path), or null: a lookup, not a scan.
    const BatchRow* last_for(const std::filesystem::path& path) const;
    const BatchTotals& totals() const { return totals_; }
    // Rows of files converted without their log record (ok, with a log_error).
    uint64_t converted_without_log() const { return converted_without_log_; }

  private:
    std::vector<BatchRow> rows_;
    std::unordered_map<std::string, size_t> last_by_input_;  // path_key of the input: its last row
    BatchTotals totals_;
    uint64_t converted_without_log_ = 0;
};

// Whether a row counts in the average (BatchTotals).
bool counts_in_average(const BatchFileResult& r);

}  // namespace qpx::app

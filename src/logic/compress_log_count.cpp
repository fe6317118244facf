// Compression-log record counting.
#include "logic/compress_log_count.h"

#include <algorithm>
#include <cstring>

#include "logic/compress_log.h"

namespace qpx::app {

// Counts log records, either over a whole text or incrementally as pieces arrive. The whole-text
// count walks next_csv_record's spans; the scanner instead carries its quote and field state, plus
// the open record's first bytes, from one feed to the next. Each closing line feed folds that
// record into the totals and resets the state, and the queries add the still open record on top.
uint64_t count_log_records(std::string_view text) {
    uint64_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        const CsvRecordSpan span = next_csv_record(text, pos);
        if (!span.text.starts_with(kCompressLogHeaderWord)) ++n;
        pos = span.next;
    }
    return n;
}

// Ties the word to the literal 9 in is_header_head, whose memcmp reads that many bytes of it.
static_assert(kCompressLogHeaderWord.size() == 9);

namespace {

bool is_header_head(const std::array<char, 9>& head, size_t len) {
    return len == head.size() && std::memcmp(head.data(), kCompressLogHeaderWord.data(), head.size()) == 0;
}

}  // namespace

void LogRecordScanner::feed(std::string_view piece, std::vector<size_t>* ends) {
    utf8_.feed(piece);
    // The states and moves of next_csv_record, kept between pieces; a quote inside quotes waits for
    // the next byte (another quote: a doubled one, still inside; anything else: the field's end).
    const char* p = piece.data();
    const size_t n = piece.size();
    size_t record_start = 0;  // where the open record's bytes in the piece begin
    size_t i = 0;
    while (i < n) {
        if (in_quotes_) {
            if (!quote_seen_) {
                const void* quote = std::memchr(p + i, '"', n - i);
                // No quote in the rest of the piece: in_quotes_ stays set, so the next feed
                // resumes inside the field.
                if (!quote) break;
                i = static_cast<size_t>(static_cast<const char*>(quote) - p) + 1;
                quote_seen_ = true;
                continue;
            }
            // Fed `"a"` and then `"b",c`, the second piece's first quote is a doubled one; the
            // quote after b closes the field at the comma, giving two fields.
            quote_seen_ = false;
            if (p[i] == '"') {
                ++i;
                continue;
            }
            in_quotes_ = false;  // the quote before closed the field: p[i] is read outside
        }
        const char c = p[i++];
        if (c == '\n') {
            // Must precede end_record, which compares the head and then empties it.
            take_head(piece.substr(record_start, i - record_start));
            end_record();
            record_start = i;
            if (ends) ends->push_back(i);
        } else if (c == '"' && field_start_) {
            in_quotes_ = true;
            field_start_ = false;
        } else {
            if (c == ',') ++fields_;
            field_start_ = c == ',';
        }
    }
    if (record_start < n) {
        take_head(piece.substr(record_start));
        open_ = true;
    }
}

void LogRecordScanner::take_head(std::string_view bytes) {
    // Zero once the head is full, so later bytes of a long record are ignored.
    const size_t take = std::min(kHeadBytes - head_len_, bytes.size());
    std::memcpy(head_.data() + head_len_, bytes.data(), take);
    head_len_ += take;
}

void LogRecordScanner::end_record() {
    ++ended_;
    if (is_header_head(head_, head_len_)) ++ended_headers_;
    widest_ended_ = std::max(widest_ended_, fields_);
    open_ = false;
    in_quotes_ = quote_seen_ = false;
    field_start_ = true;
    fields_ = 1;
    head_len_ = 0;
}

uint64_t LogRecordScanner::records() const {
    const bool open_counts = open_ && !is_header_head(head_, head_len_);
    return ended_ - ended_headers_ + (open_counts ? 1 : 0);
}

size_t LogRecordScanner::widest() const {
    // fields_ is 1 even with no open record, so without the open_ test an empty text would report
    // one column.
    return std::max(widest_ended_, open_ ? fields_ : size_t{0});
}

}  // namespace qpx::app

// Counting the compression log's records: over a whole text, or piece by piece as the file grows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace qpx::app {

// Records (split as the log's reader splits them: a line break inside quotes is no new record) that
// do not begin with the header's first word "文件名". A carriage return before a line feed belongs to
// the line ending; a final line feed starts no further record; empty lines count.
uint64_t count_log_records(std::string_view text);

// The same split and count for a text given piece by piece: after each feed the scanner says what
// count_log_records, next_csv_record and is_valid_utf8 say of every piece so far joined, however the
// pieces cut it (inside quotes, between a quote and the quote that doubles it, inside a character).
// It holds a few bytes, whatever the text's length.
class LogRecordScanner {
  public:
    // Scans the next piece. When `ends` is given, the position in `piece` just after the line feed of
    // every record that ends in it is appended to it, in order.
    void feed(std::string_view piece, std::vector<size_t>* ends = nullptr);

    // Records that do not begin with the header's first word, the open one (bytes after the last line
    // feed that ends a record) included.
    uint64_t records() const;
    // Every record, the header and the open one included.
    uint64_t all_records() const { return ended_ + (open_ ? 1 : 0); }
    // Records that ended in a line feed.
    uint64_t ended_records() const { return ended_; }
    // Fields of the widest record (the open one included), as parse_csv_fields splits them.
    size_t widest() const;
    // What is_valid_utf8 says of the text so far, and whether that can never change (an ill-formed
    // sequence; one cut at the end of the text may still be completed).
    bool utf8_valid() const { return utf8_.valid(); }
    bool utf8_ill_formed() const { return !utf8_.well_formed(); }

  private:
    // Adds the open record's next bytes to its first bytes, until it has kHeadBytes of them.
    void take_head(std::string_view bytes);
    void end_record();

    static constexpr size_t kHeadBytes = 9;  // "文件名" in UTF-8
    uint64_t ended_ = 0;                     // records ended by a line feed
    uint64_t ended_headers_ = 0;             // of those, the ones that begin with the header's word
    size_t widest_ended_ = 0;
    // The open record.
    bool open_ = false;        // it has a byte
    bool in_quotes_ = false;   // inside a quoted field
    bool quote_seen_ = false;  // inside quotes, a quote whose next byte decides: doubled or closing
    bool field_start_ = true;  // the next byte starts a field
    size_t fields_ = 1;        // its fields so far
    std::array<char, kHeadBytes> head_{};
    size_t head_len_ = 0;  // its first bytes, up to kHeadBytes
    Utf8Checker utf8_;
};

}  // namespace qpx::app

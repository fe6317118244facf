// Counting the compression log's records: the rule over a whole text, and the scanner that applies it
// to a text given piece by piece.
#include "logic/compress_log_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "logic/compress_log.h"

namespace qpx::app {
namespace {

TEST(LogCount, CountsLinesThatAreNotTheHeader) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"", 0},
        {"文件名,原始大小\n", 0},
        {"文件名,原始大小\na\nb\n", 2},
        {"文件名,原始大小\r\na\r\n\r\nb", 3},  // an empty line counts
        {"文件名\n文件名x\n文件\n", 1},        // a line shorter than the header word counts
        {"x", 1},
        {"文件名\n\"two\nlines\",1\n\"文件名\",2\n", 2},  // quoted line breaks and quoted names
    };
    for (auto [text, n] : cases) {
        EXPECT_EQ(count_log_records(text), n) << text;
        LogRecordScanner whole;
        whole.feed(text);
        EXPECT_EQ(whole.records(), n) << text;
    }
}

// What the whole-text reader says of a text: the scanner must say the same of it in pieces.
struct Reading {
    uint64_t records = 0;
    uint64_t all = 0;
    size_t widest = 0;
    bool utf8 = true;
    std::vector<size_t> ends;  // after the line feed of each record that has one
    friend bool operator==(const Reading&, const Reading&) = default;
};

Reading whole_reading(std::string_view text) {
    Reading r{count_log_records(text), 0, 0, is_valid_utf8(text), {}};
    for (size_t pos = 0; pos < text.size();) {
        const CsvRecordSpan span = next_csv_record(text, pos);
        const size_t text_end = static_cast<size_t>(span.text.data() - text.data()) + span.text.size();
        if (text_end < span.next) r.ends.push_back(span.next);  // the line ending lies between
        r.widest = std::max(r.widest, parse_csv_fields(span.text).size());
        ++r.all;
        pos = span.next;
    }
    return r;
}

std::string shown(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// Every cut into three pieces (two equal cuts give an empty piece): the scanner agrees with the whole
// text's reader after each piece, whatever the cuts split (a quote and the quote doubling it, a
// quoted line break, a carriage return and its line feed, a character, the header's word).
TEST(LogCount, ScannerAgreesWithTheWholeTextHoweverItIsCut) {
    const std::string texts[] = {
        std::string(kCompressLogHeader) + "\"a\nb\",1\n\"say \"\"hi\"\"\",2\r\n文件名,x\n",
        "\"\"\"\",x\n\"\",,\n\"open\nstill,open",   // doubled quotes, empty quoted fields, an unclosed quote
        "a\"b,c\"\n\"q\"tail,\"x\"\"\n\"\r\n\r\n",  // quotes inside a field and after a closing one
        "文件名\n文件\n文件名\xE6\x96\x87,\xF0\x9F\x93\x8A\n",  // multi-byte characters, a short header-like
                                                                // line
        "ok\n\xE6\x96\n\xFF,x\n",  // a character cut by a line feed, a byte never valid
        "x,\xED\xA0\x80\n",        // a surrogate
    };
    for (const std::string& text : texts) {
        for (size_t a = 0; a <= text.size(); ++a) {
            for (size_t b = a; b <= text.size(); ++b) {
                LogRecordScanner s;
                Reading got;
                const size_t cuts[] = {0, a, b, text.size()};
                for (int p = 0; p < 3; ++p) {
                    std::vector<size_t> ends;
                    s.feed(std::string_view(text).substr(cuts[p], cuts[p + 1] - cuts[p]), &ends);
                    for (size_t e : ends) got.ends.push_back(cuts[p] + e);
                    got.records = s.records();
                    got.all = s.all_records();
                    got.widest = s.widest();
                    got.utf8 = s.utf8_valid();
                    const Reading want = whole_reading(std::string_view(text).substr(0, cuts[p + 1]));
                    ASSERT_EQ(got, want) << shown(text) << " cut at " << a << ", " << b << ", piece " << p;
                    EXPECT_EQ(s.ended_records(), want.ends.size());
                }
            }
        }
    }
}

// An ill-formed sequence stays ill-formed; one cut at the end is only open.
TEST(LogCount, Utf8CheckerKeepsAnIllFormedSequenceForGood) {
    Utf8Checker c;
    c.feed("\xE6\x96");
    EXPECT_FALSE(c.valid());
    EXPECT_TRUE(c.well_formed());
    c.feed("\x87");
    EXPECT_TRUE(c.valid());
    c.feed("\xC0\xAF");  // an overlong '/'
    EXPECT_FALSE(c.well_formed());
    c.feed("ok");
    EXPECT_FALSE(c.valid());
}

}  // namespace
}  // namespace qpx::app

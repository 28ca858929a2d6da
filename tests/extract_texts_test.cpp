// The walk of the entry table, through extract_texts with rows built here.
#include <gtest/gtest.h>

#include "format/language_table.h"
#include "tests/walk_fixture.h"

namespace textdump {
namespace {

using fixture::data_file;
using testing::byte_order_mark;
using testing::bytes;
using testing::concat;
using testing::line;
using testing::run_walk;
using testing::utf16;

// Initialisers are letter, mode, table offset and text base. A text lies at base plus pointer, so
// pointer 0x10 in this row means file offset 0x68810, and the table offset reappears as six hex
// digits in the "Read from" notice.
constexpr language_row row_v = {'V', mode_single_byte, 0x57DD4, 0x68800};
// With a text base of 0 a pointer is itself the file offset of its text, which keeps the numbers
// in the cases below short.
constexpr language_row raw_row = {'R', mode_raw_copy, 0x40, 0};
constexpr language_row counted_row = {'C', mode_counted_fields, 0x40, 0};

// One run of the walk and what it must produce. The cases are brace-initialised by position, so
// inserting or reordering a member means changing each push_back below.
struct walk_case {
    const char* what;
    language_row row;
    // Passed to the walk apart from the row's own letter, because this one decides whether the
    // byte-order mark is written.
    char letter;
    bytes file;
    bytes output;
    std::string notices;
    walk_end end = walk_end::end_marker;
    std::int32_t record_total;
};

// Common start of the end-of-file notice. A case appends the offset of the successor pointer that
// could not be read, as six hex digits, and the closing words.
const std::string table_cut =
    "textdump: entry table of input file '<memory>' runs into the end of the file at offset ";

// Builds each file in its own block, so no bytes carry over between cases. Entries are 21 bytes
// apart and hold a 3-byte pointer 14 bytes in, so entry k's successor pointer is at table + 35 +
// 21 * k. A line needs that successor to be non-zero: it gives the end of the text.
std::vector<walk_case> walk_cases() {
    std::vector<walk_case> cases;
    {
        data_file file;
        // Length is next pointer - own pointer - 1, here 0x15 - 0x10 - 1 = 4, so the 0x99 placed
        // after the four text bytes must not show up. Entry 1 gets no line because its successor
        // is zero, hence a total of 1 from three entries.
        file.put_entry(row_v.table_offset, 0, {0x00, 0x00, 0x01}, 0x10);
        file.put_entry(row_v.table_offset, 1, {0x00, 0x00, 0x02}, 0x15);
        file.put_entry(row_v.table_offset, 2, {0x00, 0x00, 0x03}, 0);
        file.put(0x68810, {0x43, 0x68, 0x84, 0x6F, 0x99});
        cases.push_back({"the first entry of row V, byte for byte",
                         row_v,
                         'V',
                         file.contents(),
                         {0xFF, 0xFE,  // mark
                          0x22, 0x00,  // quote
                          0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30,
                          0x00, 0x31, 0x00, 0x22, 0x00, 0x2C, 0x00, 0x22, 0x00,  // separator
                          0x43, 0x00, 0x68, 0x00, 0xE0, 0x00, 0x6F, 0x00,        // text
                          0x22, 0x00, 0x0D, 0x00},                               // line end
                         "Read from 0x057dd4\nTotal= 1\n",
                         walk_end::end_marker,
                         1});
    }
    {
        data_file file;
        file.put_entry(raw_row.table_offset, 0, {0x01, 0x02, 0x03}, 0x20);
        file.put_entry(raw_row.table_offset, 1, {0x04, 0x05, 0x06}, 0);
        file.resize(0x200);
        cases.push_back({"a zero second pointer writes no line", raw_row, 'R', file.contents(),
                         byte_order_mark, "Read from 0x000040\nTotal= 0\n", walk_end::end_marker,
                         0});
    }
    {
        constexpr language_row row = {'R', mode_raw_copy, 0x200, 0};
        data_file file;
        // 0x105 - 0x100 - 1 = 4 bytes, 0x41 to 0x44. 0x45 is the skipped byte and 0x46 is where
        // the next text would begin.
        file.put_entry(row.table_offset, 0, {0, 0, 7}, 0x100);
        file.put_entry(row.table_offset, 1, {0, 0, 8}, 0x105);
        file.put_entry(row.table_offset, 2, {0, 0, 9}, 0);
        file.put(0x100, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46});
        cases.push_back({"the byte before the next text is skipped", row, 'R', file.contents(),
                         concat({byte_order_mark, line("000007", {0x41, 0x42, 0x43, 0x44})}),
                         "Read from 0x000200\nTotal= 1\n", walk_end::end_marker, 1});
    }
    {
        data_file file;
        // Entry 0 gets 0x10 - 0x10 - 1 = -1, which must count as empty and not wrap to a huge
        // length. Entries 1 and 2 get 0. All three still write a line and are counted; entry 3
        // meets the zero pointer and ends the walk.
        file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x10);
        file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x10);  // length -1
        file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0x11);  // length 0
        file.put_entry(raw_row.table_offset, 3, {0, 0, 0}, 0x12);
        file.put_entry(raw_row.table_offset, 4, {0, 0, 0}, 0);
        file.put(0x10, {0x41, 0x42, 0x43});
        cases.push_back(
            {"equal and adjacent pointers give empty texts", raw_row, 'R', file.contents(),
             concat({byte_order_mark, line("000001", {}), line("000002", {}), line("000003", {})}),
             "Read from 0x000040\nTotal= 3\n", walk_end::end_marker, 3});
    }
    {
        data_file file;
        // Each nibble is added to 0x30, the digit zero, with no jump to letters: 0xA becomes 0x3A,
        // a colon, and 0xF becomes 0x3F, a question mark. So 0x2A reads "2:" and not "2A".
        file.put_table(raw_row.table_offset, 0,
                       {{{0xAB, 0xCD, 0xEF}, {}}, {{0x01, 0x2A, 0xFF}, {}}}, 0x10);
        cases.push_back({"identifier nibbles above nine follow the digits", raw_row, 'R',
                         file.contents(),
                         concat({byte_order_mark, line(":;<=>?", {}), line("012:??", {})}),
                         "Read from 0x000040\nTotal= 2\n", walk_end::end_marker, 2});
    }
    {
        data_file file;
        file.put_table(raw_row.table_offset, 0, {{{0, 0, 1}, {0x41, 0x42}}}, 0x10);
        const bytes body = line("000001", {0x41, 0x42});
        const std::string notices = "Read from 0x000040\nTotal= 1\n";
        // The row is still R here, which shows that the mark depends on the letter passed in and
        // not on the row.
        cases.push_back({"the letter E writes no byte-order mark", raw_row, 'E', file.contents(),
                         body, notices, walk_end::end_marker, 1});
        // The lower-case e is in the list to pin the comparison as case-sensitive.
        for (const char* letter : {"S", "V", "e", "R"}) {
            cases.push_back({"any other letter writes the byte-order mark", raw_row, letter[0],
                             file.contents(), concat({byte_order_mark, body}), notices,
                             walk_end::end_marker, 1});
        }
    }
    {
        data_file file;
        // Carriage return and line feed in a text each become a space and each raise a notice, so
        // entry 1 with both is reported twice. The number in front is the entry's index from 0,
        // not a count. The one-byte text of entry 2 comes out as two bytes, the second being 0x00.
        file.put_table(
            raw_row.table_offset, raw_row.text_base,
            {{{0, 0, 1}, {0x41, 0x42}}, {{0, 0, 2}, {0x0D, 0x4E, 0x0A, 0x4E}}, {{0, 0, 3}, {0x0A}}},
            0x10);
        cases.push_back(
            {"notices carry the position of the entry", raw_row, 'R', file.contents(),
             concat({byte_order_mark, line("000001", {0x41, 0x42}),
                     line("000002", {0x20, 0x4E, 0x20, 0x4E}), line("000003", {0x20, 0x00})}),
             "Read from 0x000040\n1 Character replaced\n1 Character replaced\n"
             "2 Character replaced\nTotal= 3\n",
             walk_end::end_marker, 3});
    }
    {
        data_file file;
        file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x10);
        file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x13);
        file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0x15);
        file.put(0x10, {0x41, 0x42, 0x00, 0x43});
        // Entry 2's successor pointer would be at 0x40 + 35 + 42 = 0x8D: cut
        // the file inside it.
        file.resize(0x8E);
        // Entry 0 has 0x13 - 0x10 - 1 = 2 bytes and entry 1 has 0x15 - 0x13 - 1 = 1, written as a
        // pair with 0x00. Entry 2 has no complete successor pointer, so it writes no line, and the
        // total still follows the end-of-file notice.
        cases.push_back(
            {"a table without its end marker stops at the end of the file", raw_row, 'R',
             file.contents(),
             concat({byte_order_mark, line("000001", {0x41, 0x42}), line("000002", {0x43, 0x00})}),
             "Read from 0x000040\n" + table_cut + "0x00008d without its zero end marker\n" +
                 "Total= 2\n",
             walk_end::end_of_file, 2});
    }
    // The first successor pointer takes up 0x63 to 0x65. The largest size, 0x65, holds two of its
    // three bytes, and the non-zero filler shows that a partly present pointer is not used.
    for (std::size_t size : {0, 1, 0x40, 0x40 + 37}) {
        cases.push_back({"a table offset past the end of the file writes no line", raw_row, 'R',
                         bytes(size, 0x11), byte_order_mark,
                         "Read from 0x000040\n" + table_cut +
                             "0x000063 without its zero end marker\nTotal= 0\n",
                         walk_end::end_of_file, 0});
    }
    {
        data_file file;
        // The pointers are valid but the file ends before 0x200. The length still comes from them,
        // 0x203 - 0x200 - 1 = 2, so two 0xFF bytes are written, with one notice for the entry, and
        // the walk goes on to its end marker.
        file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x200);
        file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x203);
        file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0);
        cases.push_back({"texts past the end of the file read 0xFF", raw_row, 'R', file.contents(),
                         concat({byte_order_mark, line("000001", {0xFF, 0xFF})}),
                         "Read from 0x000040\n0 Text runs past the end of the input file\n"
                         "Total= 1\n",
                         walk_end::end_marker, 1});
    }
    {
        constexpr language_row row = {'V', mode_single_byte, 0x10, 0x1000};
        data_file file;
        // "Xin chào" and "Việt": à is 0x84 and ệ 0xAB in the Vietnamese set.
        file.put_table(row.table_offset, row.text_base,
                       {{{0, 0, 1}, {0x58, 0x69, 0x6E, 0x20, 0x63, 0x68, 0x84, 0x6F}},
                        {{0, 0, 2}, {0x56, 0x69, 0xAB, 0x74}}},
                       0x20);
        cases.push_back(
            {"the text base is added to every pointer", row, 'V', file.contents(),
             concat({byte_order_mark, line("000001", fixture::encode_utf16le("Xin chào")),
                     line("000002", fixture::encode_utf16le("Việt"))}),
             "Read from 0x000010\nTotal= 2\n", walk_end::end_marker, 2});
    }
    return cases;
}

TEST(ExtractTexts, CasesWriteTheExpectedLinesAndNotices) {
    for (const walk_case& c : walk_cases()) {
        // The letter is part of the trace because several cases share one description and differ
        // in nothing else that would identify them.
        SCOPED_TRACE(std::string(c.what) + ", letter " + c.letter);
        const auto out = run_walk(c.file, c.row, c.letter);
        EXPECT_BYTES(c.output, out.output);
        EXPECT_EQ(c.notices, out.notices);
        EXPECT_EQ(c.end, out.result.end);
        EXPECT_EQ(c.record_total, out.result.record_total);
    }
}

// Counted-field lines: three quoted 8-bit fields after each successor pointer.
struct counted_entry {
    // In this mode the value matters for being zero or not: zero ends the walk, while the output
    // comes from the fields in the table.
    std::uint32_t pointer;
    bytes fields;  // len1, field 1, len2, field 2, two skipped bytes, len3, field 3
};

// Lays the entries out in the table at 0x40. The fields of entry k have 18 bytes before the
// pointer of entry k+2 begins, so longer ones would overwrite it.
bytes counted_file(const std::vector<counted_entry>& entries, std::size_t size = 0) {
    data_file file;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // The identifier is filled with 0xEE so that it would be noticed in the output; counted
        // lines do not contain it.
        file.put_entry(counted_row.table_offset, k, {0xEE, 0xEE, 0xEE}, entries[k].pointer);
    }
    // The fields of entry k start 3 bytes after entry k+1's pointer.
    for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
        file.put(counted_row.table_offset + 38 + 21 * k, entries[k].fields);
    }
    if (size != 0) {
        file.resize(size);
    }
    return file.contents();
}

TEST(CountedFields, WritesThreeQuotedFieldsPerEntryAndCountsTwo) {
    // Entry 1 reads as count 2 "ab", count 1 "c", two skipped 0x77 bytes, count 3 "def". Entry 3
    // is followed by the zero pointer and writes nothing. Unlike the raw copy, fields pass through
    // unchanged: the quote is not doubled and the line feed is not replaced.
    const bytes file = counted_file({
        {0x10, {0, 0, 0x77, 0x77, 0}},
        {0x20, {2, 0x61, 0x62, 1, 0x63, 0x77, 0x77, 3, 0x64, 0x65, 0x66}},
        {0x30, {1, 0x22, 2, 0x00, 0x0A, 0x77, 0x77, 1, 0xFF}},
        {0x40, {}},
        {0, {}},
    });
    const auto out = run_walk(file, counted_row, 'C');
    const bytes expected = {
        0xFF, 0xFE,                                                  //
        0x22, 0x22, 0x2C, 0x22, 0x22, 0x2C, 0x22, 0x22, 0x0A,        // 0, 0, 0
        0x22, 0x61, 0x62, 0x22, 0x2C, 0x22, 0x63, 0x22, 0x2C, 0x22,  // 2, 1, 3
        0x64, 0x65, 0x66, 0x22, 0x0A,                                //
        0x22, 0x22, 0x22, 0x2C, 0x22, 0x00, 0x0A, 0x22, 0x2C, 0x22,  // quote, zero, line feed
        0xFF, 0x22, 0x0A};
    EXPECT_BYTES(expected, out.output);
    // Three lines at two records each give 6, although every line holds three fields.
    EXPECT_EQ(out.notices, "Read from 0x000040\nTotal= 6\n");
    EXPECT_EQ(out.result.record_total, 6);
}

TEST(CountedFields, ByteOrderMarkFollowsTheLetter) {
    const bytes file = counted_file({{0x10, {1, 0x41, 0, 0, 0, 0}}, {0x20, {}}, {0, {}}});
    // This local hides the line() helper imported at the top, which builds identifier-and-text
    // lines and does not fit this format.
    const bytes line = {0x22, 0x41, 0x22, 0x2C, 0x22, 0x22, 0x2C, 0x22, 0x22, 0x0A};
    EXPECT_BYTES(line, run_walk(file, counted_row, 'E').output);
    EXPECT_BYTES(concat({byte_order_mark, line}), run_walk(file, counted_row, 'C').output);
}

TEST(CountedFields, PastTheEndACountIsZeroAndAFieldByteIs0xFF) {
    struct cut_case {
        const char* what;
        bytes fields;
        bytes line;
    };
    // A count that is present is honoured even when its bytes are missing: 4 with one byte left
    // gives 0x41 and three 0xFF. A count that is itself past the end reads as 0 and not 0xFF,
    // otherwise the line would gain 255 filler bytes.
    const cut_case cases[] = {
        {"field 1 runs past the end",
         {4, 0x41},
         {0x22, 0x41, 0xFF, 0xFF, 0xFF, 0x22, 0x2C, 0x22, 0x22, 0x2C, 0x22, 0x22, 0x0A}},
        {"counts past the end are zero",
         {1, 0x41},
         {0x22, 0x41, 0x22, 0x2C, 0x22, 0x22, 0x2C, 0x22, 0x22, 0x0A}},
        {"field 3 runs past the end",
         {0, 0, 9, 9, 2, 0x42},
         {0x22, 0x22, 0x2C, 0x22, 0x22, 0x2C, 0x22, 0x42, 0xFF, 0x22, 0x0A}},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entry 1's pointer ends at 0x40 + 38; the fields are the last bytes.
        data_file file;
        file.put_entry(counted_row.table_offset, 0, {0, 0, 0}, 0x10);
        file.put_entry(counted_row.table_offset, 1, {0, 0, 0}, 0x20);
        file.put(counted_row.table_offset + 38, c.fields);
        // Letter E leaves out the mark, so the output can be compared with the bare line.
        const auto out = run_walk(file.contents(), counted_row, 'E');
        // The walk then looks for entry 1's successor past the end and stops.
        EXPECT_BYTES(c.line, out.output);
        // That successor would be at 0x40 + 56 = 0x78, while the longest fields here end before
        // 0x6C. The line already written keeps its two records.
        EXPECT_EQ(out.result.end, walk_end::end_of_file);
        EXPECT_EQ(out.result.record_total, 2);
    }
}

}  // namespace
}  // namespace textdump

// The walk of the entry table, through extract_texts with rows built here.
#include <gtest/gtest.h>

#include "conversion/convert_text.h"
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

constexpr language_row row_v = {'V', mode_single_byte, 0x57DD4, 0x68800};
constexpr language_row raw_row = {'R', 22, 0x40, 0};
constexpr language_row counted_row = {'C', mode_counted_fields, 0x40, 0};

TEST(ExtractTexts, WritesTheFirstEntryOfRowVAsTheWorkedExampleShows) {
    data_file file;
    file.put_entry(row_v.table_offset, 0, {0x00, 0x00, 0x01}, 0x10);
    file.put_entry(row_v.table_offset, 1, {0x00, 0x00, 0x02}, 0x15);
    file.put_entry(row_v.table_offset, 2, {0x00, 0x00, 0x03}, 0);
    file.put(0x68810, {0x43, 0x68, 0x84, 0x6F, 0x99});

    const auto out = run_walk(file.contents(), row_v, 'V');
    const bytes expected = {0xFF, 0xFE,  // mark
                            0x22, 0x00,  // quote
                            0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30,
                            0x00, 0x31, 0x00, 0x22, 0x00, 0x2C, 0x00, 0x22, 0x00,  // separator
                            0x43, 0x00, 0x68, 0x00, 0xE0, 0x00, 0x6F, 0x00,        // text
                            0x22, 0x00, 0x0D, 0x00};                               // line end
    EXPECT_BYTES(expected, out.output);
    EXPECT_EQ(out.notices, "Read from 0x057dd4\nTotal= 1\n");
    EXPECT_EQ(out.result.end, walk_end::end_marker);
    EXPECT_EQ(out.result.record_total, 1);
}

TEST(ExtractTexts, AZeroSecondPointerWritesNoLine) {
    data_file file;
    file.put_entry(raw_row.table_offset, 0, {0x01, 0x02, 0x03}, 0x20);
    file.put_entry(raw_row.table_offset, 1, {0x04, 0x05, 0x06}, 0);
    file.resize(0x200);
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(byte_order_mark, out.output);
    EXPECT_EQ(out.notices, "Read from 0x000040\nTotal= 0\n");
    EXPECT_EQ(out.result.end, walk_end::end_marker);
}

TEST(ExtractTexts, TheByteBeforeTheNextTextIsSkipped) {
    constexpr language_row row = {'R', 22, 0x200, 0};
    data_file file;
    file.put_entry(row.table_offset, 0, {0, 0, 7}, 0x100);
    file.put_entry(row.table_offset, 1, {0, 0, 8}, 0x105);
    file.put_entry(row.table_offset, 2, {0, 0, 9}, 0);
    file.put(0x100, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46});
    const auto out = run_walk(file.contents(), row, 'R');
    EXPECT_BYTES(concat({byte_order_mark, line("000007", {0x41, 0x42, 0x43, 0x44})}), out.output);
}

TEST(ExtractTexts, EqualAndAdjacentPointersGiveEmptyTexts) {
    data_file file;
    file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x10);
    file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x10);  // length -1
    file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0x11);  // length 0
    file.put_entry(raw_row.table_offset, 3, {0, 0, 0}, 0x12);
    file.put_entry(raw_row.table_offset, 4, {0, 0, 0}, 0);
    file.put(0x10, {0x41, 0x42, 0x43});
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(
        concat({byte_order_mark, line("000001", {}), line("000002", {}), line("000003", {})}),
        out.output);
    EXPECT_EQ(out.notices, "Read from 0x000040\nTotal= 3\n");
}

TEST(ExtractTexts, IdentifierNibblesAboveNineFollowTheDigits) {
    data_file file;
    file.put_table(raw_row.table_offset, 0, {{{0xAB, 0xCD, 0xEF}, {}}, {{0x01, 0x2A, 0xFF}, {}}},
                   0x10);
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(concat({byte_order_mark, line(":;<=>?", {}), line("012:??", {})}), out.output);
}

TEST(ExtractTexts, OnlyTheLetterESuppressesTheByteOrderMark) {
    data_file file;
    file.put_table(raw_row.table_offset, 0, {{{0, 0, 1}, {0x41, 0x42}}}, 0x10);
    const bytes body = line("000001", {0x41, 0x42});
    EXPECT_BYTES(body, run_walk(file.contents(), raw_row, 'E').output);
    for (char letter : {'S', 'V', 'e', 'R'}) {
        SCOPED_TRACE(letter);
        EXPECT_BYTES(concat({byte_order_mark, body}),
                     run_walk(file.contents(), raw_row, letter).output);
    }
}

TEST(ExtractTexts, NoticesCarryThePositionOfTheEntry) {
    data_file file;
    file.put_table(
        raw_row.table_offset, raw_row.text_base,
        {{{0, 0, 1}, {0x41, 0x42}}, {{0, 0, 2}, {0x0D, 0x4E, 0x0A, 0x4E}}, {{0, 0, 3}, {0x0A}}},
        0x10);
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(concat({byte_order_mark, line("000001", {0x41, 0x42}),
                         line("000002", {0x20, 0x4E, 0x20, 0x4E}), line("000003", {0x20, 0x00})}),
                 out.output);
    EXPECT_EQ(out.notices,
              "Read from 0x000040\n1 Character replaced\n1 Character replaced\n"
              "2 Character replaced\nTotal= 3\n");
}

TEST(ExtractTexts, ATableWithoutItsEndMarkerStopsAtTheEndOfTheFile) {
    data_file file;
    file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x10);
    file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x13);
    file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0x15);
    file.put(0x10, {0x41, 0x42, 0x00, 0x43});
    // Entry 2's successor pointer would be at 0x40 + 35 + 42 = 0x8D: cut the
    // file inside it.
    file.resize(0x8E);
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(
        concat({byte_order_mark, line("000001", {0x41, 0x42}), line("000002", {0x43, 0x00})}),
        out.output);
    EXPECT_EQ(out.notices,
              "Read from 0x000040\n"
              "textdump: entry table of input file '<memory>' runs into the end of the file at "
              "offset 0x00008d without its zero end marker\n"
              "Total= 2\n");
    EXPECT_EQ(out.result.end, walk_end::end_of_file);
    EXPECT_EQ(out.result.record_total, 2);
}

TEST(ExtractTexts, ATableOffsetPastTheEndOfTheFileWritesNoLine) {
    for (std::size_t size : {0, 1, 0x40, 0x40 + 37}) {
        SCOPED_TRACE(size);
        const auto out = run_walk(bytes(size, 0x11), raw_row, 'R');
        EXPECT_BYTES(byte_order_mark, out.output);
        EXPECT_EQ(
            out.notices,
            "Read from 0x000040\ntextdump: entry table of input file '<memory>' runs into the "
            "end of the file at offset 0x000063 without its zero end marker\nTotal= 0\n");
        EXPECT_EQ(out.result.end, walk_end::end_of_file);
    }
}

TEST(ExtractTexts, TextsPastTheEndOfTheFileRead0xFF) {
    data_file file;
    file.put_entry(raw_row.table_offset, 0, {0, 0, 1}, 0x200);
    file.put_entry(raw_row.table_offset, 1, {0, 0, 2}, 0x203);
    file.put_entry(raw_row.table_offset, 2, {0, 0, 3}, 0);
    const auto out = run_walk(file.contents(), raw_row, 'R');
    EXPECT_BYTES(concat({byte_order_mark, line("000001", {0xFF, 0xFF})}), out.output);
}

TEST(ExtractTexts, TextBaseIsAddedToEveryPointer) {
    constexpr language_row row = {'V', mode_single_byte, 0x10, 0x1000};
    data_file file;
    file.put_table(row.table_offset, row.text_base,
                   {{{0, 0, 1}, {0x58, 0x69, 0x6E, 0x20, 0x63, 0x68, 0x84, 0x6F}},  // Xin chào
                    {{0, 0, 2}, {0x56, 0x69, 0xAB, 0x74}}},                         // Việt
                   0x20);
    const auto out = run_walk(file.contents(), row, 'V');
    EXPECT_BYTES(concat({byte_order_mark, line("000001", fixture::encode_utf16le("Xin chào")),
                         line("000002", fixture::encode_utf16le("Việt"))}),
                 out.output);
}

// Counted-field lines: three quoted 8-bit fields after each successor pointer.
struct counted_entry {
    std::uint32_t pointer;
    bytes fields;  // len1, field 1, len2, field 2, two skipped bytes, len3, field 3
};

bytes counted_file(const std::vector<counted_entry>& entries, std::size_t size = 0) {
    data_file file;
    for (std::size_t k = 0; k < entries.size(); ++k) {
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
    EXPECT_EQ(out.notices, "Read from 0x000040\nTotal= 6\n");
    EXPECT_EQ(out.result.record_total, 6);
}

TEST(CountedFields, ByteOrderMarkFollowsTheLetter) {
    const bytes file = counted_file({{0x10, {1, 0x41, 0, 0, 0, 0}}, {0x20, {}}, {0, {}}});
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
        const auto out = run_walk(file.contents(), counted_row, 'E');
        // The walk then looks for entry 1's successor past the end and stops.
        EXPECT_BYTES(c.line, out.output);
        EXPECT_EQ(out.result.end, walk_end::end_of_file);
        EXPECT_EQ(out.result.record_total, 2);
    }
}

}  // namespace
}  // namespace textdump

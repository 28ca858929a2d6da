// The insertion in process, through insert_texts with rows built here (a
// double-byte row is in no built-in table): the round trip of an unedited
// dump, random edits read back, where the text block goes, which bytes a
// kept text keeps, and what is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dump/text_reader.h"
#include "format/file_bounds.h"
#include "insert/character_report.h"
#include "insert/check.h"
#include "insert/insert_texts.h"
#include "tests/byte_assert.h"
#include "tests/insert_in_memory.h"
#include "tests/reference/reference.h"
#include "tests/scratch_dir.h"
#include "tests/textinsert_fixture.h"
#include "tests/walk_fixture.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

using fixture::data_file;
using fixture::encode_utf16le;
using fixture::encode_vietnamese;
using testing::bytes;
using testing::texts_file_of;
using testing::texts_form;
using testing::texts_line;
using testing::units_of;

constexpr language_row row_g = {'G', mode_double_byte, 0x40, 0x400};
constexpr language_row row_r = {'R', mode_raw_copy, 0x40, 0x400};
const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

using testing::inserted;

inserted insert(const bytes& in, const bytes& texts, const language_row& row) {
    return testing::insert_in_memory(in, texts, row, row.letter);
}

std::string insert_error(const bytes& in, const bytes& texts_bytes, const language_row& row) {
    const inserted r = insert(in, texts_bytes, row);
    EXPECT_FALSE(r.done.has_value());
    return r.messages;
}

// The new file read back by the reference walk, not by the walk that the
// inserter's own check runs.
bytes dump(const bytes& file, const language_row& row) {
    const std::optional<reference::reference_walk> walk =
        reference::walk_reference(file, row, row.letter, std::uint64_t{1} << 30);
    EXPECT_TRUE(walk.has_value());
    return walk ? walk->output : bytes{};
}

bytes texts(const std::vector<texts_line>& lines, const texts_form& form = {}) {
    return *texts_file_of(lines, form);
}

std::vector<texts_line> with_blanks(std::vector<texts_line> lines) {
    for (texts_line& line : lines) {
        for (char16_t& u : line.text) {
            if (u == u'\n') {
                u = u' ';
            }
        }
    }
    return lines;
}

// Files whose texts hold what a dump cannot show: line breaks, bytes after
// a zero byte or after an unmapped byte, a second byte for one letter, a
// lone last byte, an odd byte count, and empty texts of both kinds.
data_file tricky_file(const language_row& row) {
    std::vector<fixture::text_entry> entries;
    if (row.mode == mode_single_byte) {
        entries = {{{0, 0, 1}, encode_vietnamese("Xin chào thế giới")},
                   {{0, 0, 2}, encode_vietnamese("Tiếng Việt\ncó dấu\r")},
                   {{0, 0, 3}, {0x41, 0x00, 0x42, 0x0A}},
                   {{0, 0, 4}, {0x41, 0x5F, 0x42}},
                   {{0, 0, 5}, {0x80, 0x7F, 0x41}},
                   {{0, 0, 6}, {}}};
    } else if (row.mode == mode_double_byte) {
        entries = {{{0, 0, 1}, {0xC4, 0xE3, 0xBA, 0xC3, 0x41}},
                   {{0, 0, 2}, {0x41, 0x09, 0x42, 0x09}},
                   {{0, 0, 3}, {0x41, 0xB0}},
                   // U+00FF and U+0081 from leads that make no pair, which
                   // no encoding gives; the zero cell 817F cuts the rest.
                   {{0, 0, 4}, {0xB1, 0x30, 0xFF, 0x41, 0x81, 0x20, 0x81, 0x7F, 0x42}},
                   {{0, 0, 5}, {0xB0, 0xA1, 0x0D, 0xB0, 0xA1}},
                   {{0, 0, 6}, {}}};
    } else {
        entries = {{{0, 0, 1}, encode_utf16le("你好，世界")},
                   {{0, 0, 2}, {0x60, 0x4F, 0x41}},
                   {{0, 0, 3}, {0x0A, 0x4E, 0x41, 0x00, 0x42, 0x43}},
                   {{0, 0, 4}, encode_utf16le("𝄞")},
                   {{0, 0, 5}, {}}};
    }
    data_file file;
    file.put_table(row.table_offset, row.text_base, entries, 0x10);
    // Equal pointers after the table's texts: one more empty text of no
    // bytes at all, then the end marker.
    const std::uint64_t n = entries.size();
    const std::uint64_t end_pointer_at = row.table_offset + 21 * n + 14;
    const std::uint32_t end = static_cast<std::uint32_t>(file.contents()[end_pointer_at]) << 16 |
                              file.contents()[end_pointer_at + 1] << 8 |
                              file.contents()[end_pointer_at + 2];
    file.put_entry(row.table_offset, n, {0, 0, 7}, end);
    file.put_entry(row.table_offset, n + 1, {0, 0, 0}, end);
    file.put_entry(row.table_offset, n + 2, {0, 0, 0}, 0);
    // Something after the texts, so that the block does not end the file.
    file.put(row.text_base + end + 4, {0x77, 0x77, 0x77, 0x77});
    return file;
}

TEST(InsertTexts, AnUneditedDumpGivesTheFileBackInEveryForm) {
    const texts_form forms[] = {
        {transformation_format::utf16le, texts_line_end::cr, true, true},
        {transformation_format::utf8, texts_line_end::lf, false, true},
        {transformation_format::utf8, texts_line_end::cr_lf, true, false},
        {transformation_format::utf16be, texts_line_end::lf, true, true},
        {transformation_format::utf16le, texts_line_end::cr_lf, false, true},
        {transformation_format::utf16be, texts_line_end::cr, false, false},
    };
    for (const language_row* row : {&row_v, &row_s, &row_g, &row_r}) {
        const bytes in = tricky_file(*row).contents();
        const bytes dumped = dump(in, *row);
        const std::vector<texts_line> lines = testing::lines_of_dump(dumped);
        ASSERT_EQ(lines.size(), row->mode == mode_raw_copy ? 6u : 7u);
        // As written, and saved again by an editor.
        std::vector<bytes> saved = {dumped};
        for (const texts_form& form : forms) {
            saved.push_back(texts(lines, form));
        }
        for (std::size_t i = 0; i < saved.size(); ++i) {
            SCOPED_TRACE(std::string("row ") + row->letter + ", form " + std::to_string(i));
            const inserted r = insert(in, saved[i], *row);
            ASSERT_TRUE(r.done.has_value()) << r.messages;
            EXPECT_BYTES(in, r.file);
            EXPECT_EQ(r.done->changed, 0u);
            EXPECT_EQ(r.done->kept, lines.size());
            EXPECT_EQ(r.done->block.placement, block_placement::unchanged);
        }
    }
}

// Every byte of `out` is that of `in` but for the pointers of entries 0 to
// n and the bytes the block took or cleared; cleared bytes are zero, and a
// gap before a block at the end of the file is zero too.
void expect_only_the_block_and_pointers_changed(const bytes& in, const bytes& out,
                                                const language_row& row, std::size_t n,
                                                const block_layout& block) {
    const std::uint64_t block_end = block.offset + block.size;
    const std::uint64_t cleared_end = block_end + block.cleared;
    std::size_t differences = 0;
    for (std::uint64_t at = 0; at < std::max(in.size(), out.size()); ++at) {
        const std::uint64_t table_at = at - row.table_offset;
        const bool pointer = at >= row.table_offset && table_at / 21 <= n && table_at % 21 >= 14 &&
                             table_at % 21 < 17;
        if (pointer || (at >= block.offset && at < block_end)) {
            continue;
        }
        const bool in_file = at < in.size() && at < out.size();
        const bool zero = at < out.size() && out[at] == 0;
        const bool cleared = at >= block_end && at < cleared_end;
        const bool gap = at >= in.size() && at < block.offset;
        const bool kept = cleared || gap ? zero : in_file && in[at] == out[at];
        if (!kept && ++differences <= 5) {
            ADD_FAILURE() << "byte " << at << " changed outside the text block and pointers";
        }
    }
    const bool same_size = block.placement == block_placement::in_place ||
                           block.placement == block_placement::unchanged;
    const std::uint64_t expected_size = same_size ? in.size() : block_end;
    EXPECT_EQ(out.size(), expected_size);
}

TEST(InsertTexts, RandomEditsReadBackAndNothingElseChanges) {
    std::mt19937 random(7);
    for (const language_row* row : {&row_v, &row_s, &row_g, &row_r}) {
        const bytes in = tricky_file(*row).contents();
        const std::vector<texts_line> original = testing::lines_of_dump(dump(in, *row));
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(std::string("row ") + row->letter + ", round " + std::to_string(round));
            const texts_form form = {
                round % 3 == 0 ? transformation_format::utf8 : transformation_format::utf16le,
                round % 2 == 0 ? texts_line_end::lf : texts_line_end::cr, round % 4 != 1, true};
            std::vector<texts_line> edited = original;
            for (texts_line& line : edited) {
                if (random() % 2 == 0) {
                    line.text = testing::random_held_text(
                        random, character_set_of(row->mode),
                        random() % 3 == 0 ? random() % 200 : random() % 12,
                        form.line_end != texts_line_end::lf);
                }
            }
            const inserted r = insert(in, texts(edited, form), *row);
            ASSERT_TRUE(r.done.has_value()) << r.messages;
            EXPECT_EQ(testing::lines_of_dump(dump(r.file, *row)), with_blanks(edited));
            expect_only_the_block_and_pointers_changed(in, r.file, *row, edited.size(),
                                                       r.done->block);
        }
    }
}

// A raw-copy table at 0x40 with texts from pointer 0x10 on, text base 0x400.
struct layout_case {
    const char* what;
    language_row row;
    bytes in;
    std::vector<texts_line> edited;
    block_placement placement;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t cleared;
};

std::vector<layout_case> layout_cases() {
    std::vector<layout_case> cases;
    const std::vector<fixture::text_entry> two = {{{0, 0, 1}, encode_utf16le("你好")},
                                                  {{0, 0, 2}, encode_utf16le("世界和平")}};
    // Slots: 4 + 1 bytes at 0x410, 8 + 1 at 0x415; the block ends at 0x41E.
    {
        data_file file;
        file.put_table(row_r.table_offset, row_r.text_base, two, 0x10);
        file.put(0x420, {0x77, 0x77});
        cases.push_back({"a shorter text is written in place and the rest cleared",
                         row_r,
                         file.contents(),
                         {{"000001", u"你好"}, {"000002", u"世界"}},
                         block_placement::in_place,
                         0x410,
                         10,
                         4});
        cases.push_back({"a longer text moves the block past what follows it",
                         row_r,
                         file.contents(),
                         {{"000001", u"你好吗"}, {"000002", u"世界和平"}},
                         block_placement::moved_to_end,
                         0x422,
                         16,
                         0});
    }
    {
        data_file file;
        file.put_table(row_r.table_offset, row_r.text_base, two, 0x10);
        cases.push_back({"a longer text grows a block that ends the file",
                         row_r,
                         file.contents(),
                         {{"000001", u"你好吗"}, {"000002", u"世界和平"}},
                         block_placement::grown_at_end,
                         0x410,
                         16,
                         0});
    }
    {
        // Text 1 lies before text 0: pointers that go backwards.
        data_file file;
        file.put_entry(row_r.table_offset, 0, {0, 0, 1}, 0x20);
        file.put_entry(row_r.table_offset, 1, {0, 0, 2}, 0x10);
        file.put_entry(row_r.table_offset, 2, {0, 0, 0}, 0x15);
        file.put_entry(row_r.table_offset, 3, {0, 0, 0}, 0);
        file.put(0x410, encode_utf16le("你好"));
        file.put(0x430, {0x77});
        cases.push_back({"pointers that go backwards move the block",
                         row_r,
                         file.contents(),
                         {{"000001", u"甲"}, {"000002", u"你好"}},
                         block_placement::moved_to_end,
                         0x431,
                         8,
                         0});
    }
    {
        // Text base 0: the one text runs over the entry table at 0x40.
        data_file file;
        file.put_entry(row_r.table_offset, 0, {0, 0, 1}, 0x10);
        file.put_entry(row_r.table_offset, 1, {0, 0, 0}, 0x100);
        file.put_entry(row_r.table_offset, 2, {0, 0, 0}, 0);
        file.resize(0x100);
        cases.push_back({"a block over the entry table moves",
                         {'R', mode_raw_copy, 0x40, 0},
                         file.contents(),
                         {{"000001", u"甲"}},
                         block_placement::moved_to_end,
                         0x100,
                         3,
                         0});
    }
    return cases;
}

TEST(InsertTexts, TheBlockGoesInPlaceOrToTheEndOfTheFile) {
    for (const layout_case& c : layout_cases()) {
        SCOPED_TRACE(c.what);
        const language_row& row = c.row;
        const inserted r = insert(c.in, texts(c.edited), row);
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        EXPECT_EQ(r.done->block.placement, c.placement);
        EXPECT_EQ(r.done->block.offset, c.offset);
        EXPECT_EQ(r.done->block.size, c.size);
        EXPECT_EQ(r.done->block.cleared, c.cleared);
        EXPECT_EQ(testing::lines_of_dump(dump(r.file, row)), c.edited);
        expect_only_the_block_and_pointers_changed(c.in, r.file, row, c.edited.size(),
                                                   r.done->block);
    }
}

TEST(InsertTexts, TextsKeptBeforeTheFirstChangedOneKeepTheirBytes) {
    // The texts kept before the first changed one go into the block only
    // once that one comes: with pointers in order as one run, with pointers
    // that go backwards one by one. Text 0 of the second file runs from 0x20
    // back to 0x10 (no bytes); texts 1 and 2 follow from 0x10.
    data_file in_order;
    in_order.put_table(row_r.table_offset, row_r.text_base,
                       {{{0, 0, 1}, encode_utf16le("一二")},
                        {{0, 0, 2}, encode_utf16le("你好")},
                        {{0, 0, 3}, encode_utf16le("世界")}},
                       0x10);
    data_file backwards;
    backwards.put_entry(row_r.table_offset, 0, {0, 0, 1}, 0x20);
    backwards.put_entry(row_r.table_offset, 1, {0, 0, 2}, 0x10);
    backwards.put_entry(row_r.table_offset, 2, {0, 0, 3}, 0x15);
    backwards.put_entry(row_r.table_offset, 3, {0, 0, 0}, 0x1A);
    backwards.put_entry(row_r.table_offset, 4, {0, 0, 0}, 0);
    backwards.put(row_r.text_base + 0x10, encode_utf16le("你好"));
    backwards.put(row_r.text_base + 0x15, encode_utf16le("世界"));
    for (const data_file* file : {&in_order, &backwards}) {
        const bytes in = file->contents();
        const std::vector<texts_line> old_lines = testing::lines_of_dump(dump(in, row_r));
        ASSERT_EQ(old_lines.size(), 3u);
        // Each text changed alone, longer than it was, so that the block
        // moves, and shorter, so that it may stay.
        for (std::size_t changed = 0; changed < old_lines.size(); ++changed) {
            for (const std::u16string& text : {std::u16string(u"甲乙丙"), std::u16string(u"丁")}) {
                SCOPED_TRACE(::testing::Message() << (file == &in_order ? "in order" : "backwards")
                                                  << ", text " << changed << " changed");
                std::vector<texts_line> edited = old_lines;
                edited[changed].text = text;
                const inserted r = insert(in, texts(edited), row_r);
                ASSERT_TRUE(r.done.has_value()) << r.messages;
                EXPECT_EQ(r.done->changed, 1u);
                EXPECT_EQ(testing::lines_of_dump(dump(r.file, row_r)), edited);
                expect_only_the_block_and_pointers_changed(in, r.file, row_r, edited.size(),
                                                           r.done->block);
            }
        }
    }
}

TEST(InsertTexts, ChangedSlotsKeepTheSkippedByteAndKeptSlotsTheirBytes) {
    // Text 0's slot ends in 0x99, text 1 has none (equal pointers), text 2
    // holds a line break, a zero byte and bytes after it.
    data_file file;
    file.put_entry(row_v.table_offset, 0, {0, 0, 1}, 0x10);
    file.put_entry(row_v.table_offset, 1, {0, 0, 2}, 0x13);
    file.put_entry(row_v.table_offset, 2, {0, 0, 3}, 0x13);
    file.put_entry(row_v.table_offset, 3, {0, 0, 0}, 0x19);
    file.put_entry(row_v.table_offset, 4, {0, 0, 0}, 0);
    file.put(row_v.text_base + 0x10, {0x41, 0x42, 0x99, 0x0A, 0x43, 0x00, 0x5F, 0x80, 0x55});
    const bytes in = file.contents();
    const inserted r =
        insert(in, texts({{"000001", u"xy"}, {"000002", u"z"}, {"000003", u" C"}}), row_v);
    ASSERT_TRUE(r.done.has_value()) << r.messages;
    EXPECT_EQ(r.done->changed, 2u);
    EXPECT_EQ(r.done->kept, 1u);
    // The texts end the file, so the block grows from where it was.
    EXPECT_EQ(r.done->block.placement, block_placement::grown_at_end);
    EXPECT_EQ(r.done->block.offset, row_v.text_base + 0x10);
    const std::size_t at = static_cast<std::size_t>(r.done->block.offset);
    EXPECT_BYTES((bytes{'x', 'y', 0x99, 'z', 0x00, 0x0A, 0x43, 0x00, 0x5F, 0x80, 0x55}),
                 bytes(r.file.begin() + static_cast<std::ptrdiff_t>(at), r.file.end()));
}

TEST(InsertTexts, LongTextsAreKeptOrChangedByTheirWholeDump) {
    // Texts longer than the first bytes that settle most edits: one whose
    // line break and zero byte come late, one edited only at its end.
    bytes late_break(40, 0x41);
    late_break[35] = 0x0A;
    late_break[37] = 0x00;
    bytes plain(40, 0x42);
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, late_break}, {{0, 0, 2}, plain}}, 0x10);
    const bytes in = file.contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    ASSERT_EQ(lines[0].text, std::u16string(35, u'A') + u" A");
    lines[1].text.back() = u'C';
    const inserted r = insert(in, texts(lines), row_v);
    ASSERT_TRUE(r.done.has_value()) << r.messages;
    EXPECT_EQ(r.done->kept, 1u);
    EXPECT_EQ(r.done->changed, 1u);
    EXPECT_BYTES(late_break, bytes(r.file.begin() + row_v.text_base + 0x10,
                                   r.file.begin() + row_v.text_base + 0x10 + 40));
    EXPECT_EQ(testing::lines_of_dump(dump(r.file, row_v)), lines);
}

TEST(InsertTexts, SlotsThatNoBlockCouldHoldStillGiveAnUneditedFileBack) {
    // Pointers that run far forward and back: the old slots add up to more
    // than 24-bit pointers reach. Their bytes lie past the end of the file.
    data_file file;
    const std::uint32_t pointers[] = {1, 0xFFFFFF, 2, 4, 5};
    for (std::size_t k = 0; k < 5; ++k) {
        file.put_entry(row_r.table_offset, k, {0, 0, static_cast<std::uint8_t>(k + 1)},
                       pointers[k]);
    }
    file.put_entry(row_r.table_offset, 5, {0, 0, 0}, 0);
    const bytes in = file.contents();
    const bytes dumped = dump(in, row_r);
    const inserted unedited = insert(in, dumped, row_r);
    ASSERT_TRUE(unedited.done.has_value()) << unedited.messages;
    EXPECT_BYTES(in, unedited.file);

    std::vector<texts_line> lines = testing::lines_of_dump(dumped);
    lines[2].text = u"你";
    EXPECT_EQ(insert_error(in, texts(lines), row_r),
              "textinsert: the texts need 16777218 bytes, but 24-bit pointers leave room for at "
              "most 16777214 bytes of texts\n");
}

TEST(InsertTexts, ListsEveryCharacterTheSetCannotHold) {
    const bytes in = tricky_file(row_v).contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    lines[0].text = units_of("a~b😀c");
    lines[3].text = units_of("Ä");
    EXPECT_EQ(insert_error(in, texts(lines), row_v),
              "textinsert: texts file 'texts.txt', line 1, column 12: '~' is not in the "
              "character set of language V\n"
              "textinsert: texts file 'texts.txt', line 1, column 14: U+1F600 '😀' is not in the "
              "character set of language V\n"
              "textinsert: texts file 'texts.txt', line 4, column 11: U+00C4 'Ä' is not in the "
              "character set of language V\n");
}

// A UTF-16 texts file takes a surrogate without its partner as a unit of
// its own, which a set of letters cannot hold: one column each.
TEST(InsertTexts, ListsLoneSurrogatesAsCharactersOfTheirOwn) {
    const bytes in = tricky_file(row_v).contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    lines[0].text =
        u"\xDD1E"
        u"a\xD834\xD834\xDD1E~";
    EXPECT_EQ(insert_error(in, texts(lines), row_v),
              "textinsert: texts file 'texts.txt', line 1, column 11: U+DD1E is not in the "
              "character set of language V\n"
              "textinsert: texts file 'texts.txt', line 1, column 13: U+D834 is not in the "
              "character set of language V\n"
              "textinsert: texts file 'texts.txt', line 1, column 14: U+1D11E '𝄞' is not in the "
              "character set of language V\n"
              "textinsert: texts file 'texts.txt', line 1, column 15: '~' is not in the "
              "character set of language V\n");
}

TEST(InsertTexts, SaysWhyARawCopyTextCannotHoldACharacter) {
    const bytes in = tricky_file(row_s).contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_s));
    lines[0].text = units_of("你A好");
    lines[1].text = units_of("上一\n");
    lines[2].text = units_of("\n你");
    EXPECT_EQ(insert_error(in, texts(lines), row_s),
              "textinsert: texts file 'texts.txt', line 1, column 12: 'A' cannot be stored in "
              "language S's texts: its unit 0041 holds a zero byte, which ends a text (only a "
              "text's last character may be below U+0100)\n"
              "textinsert: texts file 'texts.txt', line 2, column 11: U+4E0A '上' cannot be "
              "stored in language S's texts: its unit 4E0A holds the line-break byte 0x0A, which "
              "reads as a blank\n"
              "textinsert: texts file 'texts.txt', line 2, column 12: U+4E00 '一' cannot be "
              "stored in language S's texts: its unit 4E00 holds a zero byte, which ends a text "
              "(only a text's last character may be below U+0100)\n"
              "textinsert: texts file 'texts.txt', line 3, column 11: U+000A cannot be stored in "
              "language S's texts: a line break can only end a text there, since its unit 000A "
              "holds a zero byte, which ends a text\n");
}

TEST(InsertTexts, ListsAHundredCharactersAndCountsTheRest) {
    const bytes in = tricky_file(row_v).contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    lines[1].text = std::u16string(150, u'~');
    const std::string messages = insert_error(in, texts(lines), row_v);
    std::size_t listed = 0;
    for (std::size_t at = messages.find("is not in"); at != std::string::npos;
         at = messages.find("is not in", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, 100u);
    EXPECT_NE(messages.find("line 2, column 110: '~'"), std::string::npos);
    EXPECT_NE(messages.find("textinsert: texts file 'texts.txt': 50 more characters that "
                            "language V cannot hold\n"),
              std::string::npos);
}

// Where each character a set cannot hold lies, found as the encoders
// promise: the rest of the text after each stop, encoded whole, stops at the
// next one. The columns count a surrogate pair as one character.
std::vector<std::size_t> unheld_columns(const std::u16string& units, character_set set) {
    const auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::vector<std::uint8_t> room(encode_room(units.size()));
    std::vector<std::size_t> columns;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bad =
            at + encode_text(std::u16string_view(units).substr(at), room.data(), set).read;
        if (bad == units.size()) {
            return columns;
        }
        const std::size_t start =
            low(units[bad]) && bad > 0 && high(units[bad - 1]) ? bad - 1 : bad;
        std::size_t column = line_format::text_column;
        for (std::size_t i = 0; i < start; ++i) {
            column += !(low(units[i]) && i > 0 && high(units[i - 1]));
        }
        columns.push_back(column);
        at = start + 1 + (high(units[start]) && start + 1 < units.size() && low(units[start + 1]));
    }
}

TEST(InsertTexts, FindsEveryCharacterTheSetCannotHoldWhereTheWholeRestStops) {
    // Characters each set cannot hold, at least in the middle of a text: in
    // a raw copy, units with a byte 0x00, 0x0A or 0x0D, and a line feed.
    const std::u16string unheld = u"A~\nÄก上一😀𝄞☃";
    std::mt19937 random(17);
    for (const language_row* row : {&row_s, &row_v, &row_g}) {
        const character_set set = character_set_of(row->mode);
        for (int round = 0; round < 300; ++round) {
            // Dense and sparse: a gap between two of them as long as 2000
            // units crosses the windows the search encodes the rest in.
            const std::size_t length = random() % 4 == 0 ? random() % 4000 : random() % 40;
            std::u16string units = testing::random_held_text(random, set, length, true);
            const unsigned per_thousand = random() % 2 == 0 ? 2 : 300;
            std::u16string text;
            for (const char16_t u : units) {
                text.push_back(u);
                if (random() % 1000 < per_thousand) {
                    const std::size_t pick = random() % unheld.size();
                    text.push_back(unheld[pick]);
                    if (pick + 1 < unheld.size() && unheld[pick] >= 0xD800 &&
                        unheld[pick] <= 0xDBFF) {
                        text.push_back(unheld[pick + 1]);
                    }
                }
            }
            const std::vector<std::size_t> expected = unheld_columns(text, set);
            std::vector<std::uint8_t> room(encode_room(text.size()));
            const std::size_t first = encode_text(text, room.data(), set).read;
            console_stream err;
            character_report report("texts.txt", *row, err);
            if (first < text.size()) {
                report.find_all(4, text, room.data(), first);
            }
            std::vector<std::size_t> listed;
            const std::string& messages = err.memory();
            const std::string line = "textinsert: texts file 'texts.txt', line 5, column ";
            for (std::size_t at = messages.find(line); at != std::string::npos;
                 at = messages.find(line, at + 1)) {
                listed.push_back(std::stoul(messages.substr(at + line.size())));
            }
            ASSERT_EQ(report.count(), expected.size()) << row->letter << ", round " << round;
            ASSERT_EQ(listed, std::vector<std::size_t>(
                                  expected.begin(),
                                  expected.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         expected.size(), listed_characters))))
                << row->letter << ", round " << round;
        }
    }
}

TEST(InsertTexts, RefusesWhatItCannotDo) {
    data_file no_marker;
    no_marker.put_entry(row_r.table_offset, 0, {0, 0, 1}, 0x10);
    no_marker.put_entry(row_r.table_offset, 1, {0, 0, 2}, 0x11);
    no_marker.resize(row_r.table_offset + 21 * 2 + 16);

    // The one text, at the end of a file whose end is as far as 24-bit
    // pointers reach, cannot grow by a byte.
    data_file full;
    full.put_table(row_r.table_offset, 0, {{{0, 0, 1}, encode_utf16le("你好")}}, 0xFFFFF0);

    const bytes g = tricky_file(row_g).contents();
    std::vector<texts_line> g_lines = testing::lines_of_dump(dump(g, row_g));
    std::swap(g_lines[1], g_lines[2]);

    struct refusal {
        const char* what;
        bytes in;
        bytes texts;
        language_row row;
        std::string message;
    };
    const refusal cases[] = {
        {"a counted-field row",
         g,
         texts({}),
         {'C', mode_counted_fields, 0x40, 0x400},
         "textinsert: language C holds lines of counted fields, which lie inside its entry "
         "table; only texts can be put back\n"},
        {"a table without its end marker", no_marker.contents(), texts({{"000001", u""}}), row_r,
         "textinsert: entry table of input file 'in.dat' runs into the end of the file at offset "
         "0x000078 without its zero end marker\n"},
        {"lines out of order", g, texts(g_lines), row_g,
         "textinsert: texts file 'texts.txt', line 2, column 2: identifier 000003, but the "
         "table's next entry is 000002 (a missing, extra or out-of-order line)\n"},
        {"a texts file cut short", g, texts({{"000001", u"你好A"}}), row_g,
         "textinsert: texts file 'texts.txt', line 2: expected the line of identifier 000002, "
         "found the end of the file (the table has 7 texts)\n"},
        {"no room within 24-bit pointers",
         full.contents(),
         texts({{"000001", u"你好吗你好吗你好"}}),
         {'R', mode_raw_copy, 0x40, 0},
         "textinsert: the texts need 17 bytes, but 24-bit pointers leave room for at most 15 "
         "bytes of texts\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(insert_error(c.in, c.texts, c.row), c.message);
    }
}

TEST(InsertTexts, TheCheckReportsAFileThatDoesNotReadBackAsTheTexts) {
    const bytes in = tricky_file(row_g).contents();
    std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_g));
    const input_file file(in);
    std::uint64_t end = 0;
    const std::optional<text_table> table = read_text_table(file, row_g, end);
    ASSERT_TRUE(table.has_value());
    const auto check = [&](const std::vector<texts_line>& texts_lines) {
        const bytes texts_bytes = texts(texts_lines);
        texts_problem problem;
        const std::optional<texts_file> parsed = texts_file::read(texts_bytes, table->ids, problem);
        EXPECT_TRUE(parsed.has_value()) << problem.what;
        console_stream err;
        const input_file texts_input(texts_bytes, "texts.txt");
        const bool same =
            check_insertion(file, *parsed, *table, row_g, 'G', texts_snapshot(texts_input), err);
        return std::pair{same, err.memory()};
    };
    EXPECT_EQ(check(lines), std::pair(true, std::string()));
    // A line feed reads as the blank the walk writes.
    lines[4].text = u"啊 啊";
    EXPECT_EQ(check(lines).first, true);
    lines[4].text = u"啊\n啊";
    EXPECT_EQ(check(lines).first, true);
    lines[4].text = u"啊啊";
    EXPECT_EQ(check(lines), std::pair(false, std::string("textinsert: internal error: line 5 of "
                                                         "the new file's texts differs from the "
                                                         "texts file's; nothing was written\n")));
}

// A texts file in another form than textdump's is compared with the walk as
// the walk writes it, block by block: a line longer than a block, which the
// blocks cut, a line typed with decomposed letters that composes to the
// stored ones, and a difference in either, or in the last line, is found.
TEST(InsertTexts, TheCheckComparesEveryFormAcrossTheWalksBlocks) {
    std::vector<fixture::text_entry> entries;
    constexpr std::uint32_t count = 3000;
    constexpr std::size_t cut = 1500;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::string text = "Tiếng Việt có dấu, dòng " + std::to_string(k);
        if (k == cut) {
            // Over 600 KiB in the dump, more than the walk's output buffer.
            for (int i = 0; i < 30000; ++i) {
                text += " câu số " + std::to_string(i);
            }
        }
        entries.push_back({{0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)},
                           encode_vietnamese(text)});
    }
    data_file made;
    made.put_table(row_v.table_offset, row_v.text_base, entries, 0x10);
    const bytes in = made.contents();
    const std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    ASSERT_EQ(lines.size(), entries.size());
    ASSERT_GT(2 * lines[cut].text.size(), std::size_t{512 * 1024});
    const input_file file(in);
    std::uint64_t end = 0;
    const std::optional<text_table> table = read_text_table(file, row_v, end);
    ASSERT_TRUE(table.has_value());
    const auto check = [&](const std::vector<texts_line>& texts_lines, const texts_form& form) {
        const bytes texts_bytes = texts(texts_lines, form);
        texts_problem problem;
        const std::optional<texts_file> parsed = texts_file::read(texts_bytes, table->ids, problem);
        EXPECT_TRUE(parsed.has_value()) << problem.what;
        console_stream err;
        const input_file texts_input(texts_bytes, "texts.txt");
        return check_insertion(file, *parsed, *table, row_v, 'V', texts_snapshot(texts_input), err)
                   ? std::string()
                   : err.memory();
    };
    const auto differs = [](std::size_t line) {
        return "textinsert: internal error: line " + std::to_string(line) +
               " of the new file's texts differs from the texts file's; nothing was written\n";
    };
    for (const texts_form& form :
         {texts_form{transformation_format::utf8, texts_line_end::lf, false, true},
          texts_form{transformation_format::utf16be, texts_line_end::cr_lf, true, false},
          texts_form{transformation_format::utf16le, texts_line_end::cr, true, true}}) {
        SCOPED_TRACE(static_cast<int>(form.encoding));
        EXPECT_EQ(check(lines, form), "");
        std::vector<texts_line> decomposed = lines;
        // "Tiếng" as e, the circumflex and the acute.
        decomposed[cut].text.replace(2, 1, u"e\u0302\u0301");
        EXPECT_EQ(check(decomposed, form), "");
        std::vector<texts_line> edited = lines;
        edited[cut].text.back() = u'x';
        EXPECT_EQ(check(edited, form), differs(cut + 1));
        decomposed[cut].text.back() = u'x';
        EXPECT_EQ(check(decomposed, form), differs(cut + 1));
        edited = lines;
        edited.back().text.pop_back();
        EXPECT_EQ(check(edited, form), differs(lines.size()));
    }
}

// A texts file that another process rewrites while the run reads it, where
// it lies: the run's lines, its encoded texts and the lines the check
// compares may then come from different versions of the file.
class TextsChangedDuringTheRun : public testing::scratch_dir_test {
  protected:
    // Writes `contents` over the start of `name`, which keeps its size.
    void write_in_place(const std::string& name, const bytes& contents) {
        std::fstream file(path(name), std::ios::in | std::ios::out | std::ios::binary);
        file.write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        file.close();
        ASSERT_TRUE(file);
    }
};

TEST_F(TextsChangedDuringTheRun, IsReportedAsSuchNotAsAnInternalError) {
    const bytes in = tricky_file(row_v).contents();
    const input_file file(in);
    std::uint64_t end = 0;
    const std::optional<text_table> table = read_text_table(file, row_v, end);
    ASSERT_TRUE(table.has_value());
    const std::vector<texts_line> lines = testing::lines_of_dump(dump(in, row_v));
    std::vector<texts_line> edited = lines;
    edited[0].text[0] = u'Y';  // the same size in every form
    const texts_form as_dumped{};
    const texts_form utf8_cr_lf{transformation_format::utf8, texts_line_end::cr_lf, false, true};

    struct change_case {
        const char* what;
        texts_form form;
        // The file's new bytes from the old ones, of the same size.
        bytes (*change)(const bytes& old, const bytes& edited);
        // Whether the file's modification time shows the change, which a
        // coarse clock may not have done.
        bool time_changed;
        bool refused;
    };
    const auto same = [](const bytes& old, const bytes&) { return old; };
    const auto edited_text = [](const bytes&, const bytes& e) { return e; };
    const auto last_line_end = [](const bytes& old, const bytes&) {
        bytes changed = old;
        changed[changed.size() - 2] = ' ';
        changed[changed.size() - 1] = ' ';
        return changed;
    };
    const change_case cases[] = {
        // Compared as the check's walk writes it, then line by line.
        {"a text, in textdump's form", as_dumped, edited_text, false, true},
        {"a text, in UTF-8", utf8_cr_lf, edited_text, false, true},
        // No line the check compares is different, yet the file is not the
        // one the texts were read from.
        {"only the last line end", utf8_cr_lf, last_line_end, true, true},
        // Written again as it was.
        {"nothing", as_dumped, same, true, false},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes old_bytes = texts(lines, c.form);
        testing::write_file(path("texts.txt"), old_bytes);
        std::string error;
        const std::optional<input_file> texts_input = input_file::open(
            path("texts.txt").native(), error, file_bounds::largest_texts_file, "a texts file");
        ASSERT_TRUE(texts_input.has_value()) << error;
        const texts_snapshot found(*texts_input);
        const auto size = static_cast<std::size_t>(texts_input->size());
        texts_problem problem;
        const std::optional<texts_file> parsed =
            texts_file::read(std::span(texts_input->bytes_at(0, size), size), table->ids, problem);
        ASSERT_TRUE(parsed.has_value()) << problem.what;
        console_stream unchanged_err;
        EXPECT_TRUE(check_insertion(file, *parsed, *table, row_v, 'V', found, unchanged_err));
        EXPECT_EQ(unchanged_err.memory(), "");

        // The new file is still the one made from the texts first read.
        const auto written = std::filesystem::last_write_time(path("texts.txt"));
        write_in_place("texts.txt", c.change(old_bytes, texts(edited, c.form)));
        std::filesystem::last_write_time(path("texts.txt"),
                                         written + std::chrono::seconds(c.time_changed ? 2 : 0));
        console_stream err;
        EXPECT_EQ(check_insertion(file, *parsed, *table, row_v, 'V', found, err), !c.refused);
        EXPECT_EQ(err.memory(), c.refused ? "textinsert: texts file '" + texts_input->name() +
                                                "' changed during the run; nothing was written\n"
                                          : "");
    }
}

// A digest taken a piece at a time as a reader asks, its last bytes first,
// is the digest the snapshot takes of the whole file at once: the file
// read as it was counts as unchanged, and a change of any one byte, in the
// first piece, across a piece's end, just before the last bytes or in
// them, counts as a change. Till the reader has asked for every byte, the
// file counts as changed.
TEST_F(TextsChangedDuringTheRun, ADigestTakenAsTheFileIsReadIsTheWholeOne) {
    std::mt19937 random(20);
    bytes contents((std::size_t{3} << 20) + 12345);
    for (std::uint8_t& b : contents) {
        b = static_cast<std::uint8_t>(random());
    }
    testing::write_file(path("texts.txt"), contents);
    std::string error;
    const std::optional<input_file> texts_input = input_file::open(
        path("texts.txt").native(), error, file_bounds::largest_texts_file, "a texts file");
    ASSERT_TRUE(texts_input.has_value()) << error;
    texts_snapshot found(*texts_input, texts_snapshot::as_read);
    EXPECT_LT(found.ready_tail(), contents.size());
    std::size_t ready = 0;
    for (std::size_t end = 1; ready < contents.size(); end = ready + 100000) {
        EXPECT_TRUE(found.changed(false));
        const std::size_t now = found.ahead(end);
        EXPECT_GE(now, std::min(end, contents.size()));
        EXPECT_GT(now, ready);
        ready = now;
    }
    EXPECT_FALSE(found.changed(true));

    const auto write_byte = [&](std::size_t at, std::uint8_t value) {
        std::fstream file(path("texts.txt"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(value));
    };
    for (const std::size_t at : {std::size_t{0}, (std::size_t{1} << 20) - 3, found.ready_tail() - 1,
                                 found.ready_tail(), contents.size() - 1}) {
        SCOPED_TRACE(at);
        write_byte(at, static_cast<std::uint8_t>(contents[at] ^ 0x10));
        EXPECT_TRUE(found.changed(true));
        write_byte(at, contents[at]);
        EXPECT_FALSE(found.changed(true));
    }
}

#ifndef _WIN32
// Windows refuses to cut a mapped file.
TEST_F(TextsChangedDuringTheRun, ACutIsReportedAsAChange) {
    const bytes in = tricky_file(row_s).contents();
    const input_file file(in);
    std::uint64_t end = 0;
    const std::optional<text_table> table = read_text_table(file, row_s, end);
    ASSERT_TRUE(table.has_value());
    const bytes dumped = dump(in, row_s);
    testing::write_file(path("texts.txt"), dumped);
    std::string error;
    const std::optional<input_file> texts_input = input_file::open(
        path("texts.txt").native(), error, file_bounds::largest_texts_file, "a texts file");
    ASSERT_TRUE(texts_input.has_value()) << error;
    const texts_snapshot found(*texts_input);
    texts_problem problem;
    const std::optional<texts_file> parsed = texts_file::read(
        std::span(texts_input->bytes_at(0, dumped.size()), dumped.size()), table->ids, problem);
    ASSERT_TRUE(parsed.has_value()) << problem.what;

    std::filesystem::resize_file(path("texts.txt"), dumped.size() / 2);
    console_stream err;
    EXPECT_FALSE(check_insertion(file, *parsed, *table, row_s, 'S', found, err));
    EXPECT_EQ(err.memory(), "textinsert: texts file '" + texts_input->name() +
                                "' changed during the run; nothing was written\n");
}
#endif

}  // namespace
}  // namespace textdump

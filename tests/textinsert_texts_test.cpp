// Reading texts files: every encoding and line end an editor may save, and
// every way a line can be wrong, with the line and column named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/byte_assert.h"
#include "tests/textinsert_fixture.h"
#include "texts/line_format.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace textdump {
namespace {

using testing::texts_bytes;
using testing::texts_file_of;
using testing::texts_form;
using testing::texts_line;
using testing::units_of;

const std::vector<entry_id> three_ids = {
    {0x00, 0x00, 0x01}, {0x01, 0x2A, 0xFF}, {0x00, 0x00, 0x03}};

// Quotes inside a text, an empty text, a character beyond the BMP, and a
// text that starts and ends with a quote.
std::vector<texts_line> three_lines() {
    // The digits must spell the entries of three_ids in the same order, or the read fails with an
    // identifier problem. Quotes within a text stand as they are, without doubling or escaping.
    return {{"000001", units_of("Xin chào \"thế\" giới")},
            {"012:??", u""},
            {"000003", units_of("\"𝄞 中文\"")}};
}

// Used for trace messages. Whatever is neither of the two UTF-16 forms is named UTF-8.
const char* encoding_name(transformation_format e) {
    return e == transformation_format::utf16le   ? "UTF-16LE"
           : e == transformation_format::utf16be ? "UTF-16BE"
                                                 : "UTF-8";
}
const char* line_end_name(texts_line_end e) {
    return e == texts_line_end::cr ? "CR" : e == texts_line_end::cr_lf ? "CR LF" : "LF";
}

TEST(TextsFile, ReadsEveryEncodingAndLineEnd) {
    // Six encoding forms, three line ends and a last line ended or not make 36 files, all holding
    // the same three lines.
    struct encoding_case {
        transformation_format encoding;
        bool mark;
    };
    // Without a mark, the first line's opening quote tells UTF-16LE (22 00)
    // from UTF-16BE (00 22).
    const encoding_case encodings[] = {
        {transformation_format::utf16le, true}, {transformation_format::utf16le, false},
        {transformation_format::utf16be, true}, {transformation_format::utf16be, false},
        {transformation_format::utf8, true},    {transformation_format::utf8, false}};
    for (const encoding_case& e : encodings) {
        for (const texts_line_end end :
             {texts_line_end::cr, texts_line_end::cr_lf, texts_line_end::lf}) {
            for (const bool last_ended : {true, false}) {
                SCOPED_TRACE(std::string(encoding_name(e.encoding)) +
                             (e.mark ? " marked, " : ", ") + line_end_name(end) +
                             (last_ended ? "" : ", last line unended"));
                // A new copy for each combination, since the first text is changed below and the
                // change must not build up from one round to the next.
                std::vector<texts_line> lines = three_lines();
                // A line feed inside a line is part of its text, where lines
                // do not end in a lone line feed.
                if (end != texts_line_end::lf) {
                    // The second line feed stands right before the text's closing quote, so the
                    // reader has to keep a feed at the very end of a text as well as one in its
                    // middle.
                    lines[0].text += u"\nline two\n";
                }
                const texts_bytes bytes =
                    *texts_file_of(lines, texts_form{e.encoding, end, e.mark, last_ended});
                texts_problem problem;
                const std::optional<texts_file> file = texts_file::read(bytes, three_ids, problem);
                // ASSERT leaves the test when the read failed, so the lines below do not
                // dereference an empty result.
                ASSERT_TRUE(file.has_value()) << "line " << problem.line << ", column "
                                              << problem.column << ": " << problem.what;
                EXPECT_EQ(file->encoding(), e.encoding);
                EXPECT_EQ(file->line_end(), end);
                ASSERT_EQ(file->lines(), 3u);
                // One string serves all three lines, so text_units() must replace what it holds.
                // The empty second text shows this: units left over from the first line would make
                // the comparison fail.
                std::u16string units;
                for (std::size_t k = 0; k < 3; ++k) {
                    file->text_units(k, units);
                    EXPECT_TRUE(units == lines[k].text) << "line " << k + 1;
                }
            }
        }
    }
}

TEST(TextsFile, AnEmptyFileOrAMarkAloneHoldsNoLines) {
    // The bare marks are those of UTF-16LE, UTF-16BE and UTF-8. The table is empty too. With an
    // entry in it, the same bytes would lack a line, which is a problem.
    for (const texts_bytes& bytes : {texts_bytes{}, texts_bytes{0xFF, 0xFE},
                                     texts_bytes{0xFE, 0xFF}, texts_bytes{0xEF, 0xBB, 0xBF}}) {
        texts_problem problem;
        const std::optional<texts_file> file = texts_file::read(bytes, {}, problem);
        ASSERT_TRUE(file.has_value()) << problem.what;
        EXPECT_EQ(file->lines(), 0u);
    }
}

// One broken file, the table it is read against, and the exact position and message the reader
// must give.
struct problem_case {
    const char* what;
    texts_bytes bytes;
    std::vector<entry_id> ids;
    std::size_t line;
    // Counted in characters from 1, with the opening quote of the identifier as column 1. It is 0
    // when the problem concerns the line as a whole: one missing, one too many, or one that ends
    // differently from the first.
    std::size_t column;
    std::string message;
};

// Takes the literal's bytes as they are and adds no mark. A literal passed here ends at its first
// zero byte, so bytes of that kind have to be added through with().
texts_bytes utf8(std::string_view text) {
    return texts_bytes(text.begin(), text.end());
}

// The mark is written as the character U+FEFF through the same encoder as the text, which gives FF
// FE in this byte order. Columns do not count it: the marked cases below expect the same columns
// as unmarked ones.
texts_bytes utf16le(std::u16string_view text, bool mark = true) {
    texts_bytes out;
    testing::append_units(out, mark ? u"\uFEFF" : u"", transformation_format::utf16le);
    testing::append_units(out, text, transformation_format::utf16le);
    return out;
}

// Appends raw bytes that a text literal cannot express, such as half a UTF-16 unit or a broken
// UTF-8 sequence. The bytes are taken by value, so the caller's own are left alone.
texts_bytes with(texts_bytes bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

const std::vector<entry_id> one_id = {{0x00, 0x00, 0x01}};
const std::vector<entry_id> two_ids = {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}};

// The columns follow from the fixed start of a line: quote 1, digits 2 to 7, quote 8, comma 9,
// quote 10, so a text begins at column 11. For a text abc without its closing quote, the reader
// names the last character found where the quote should be: c, at 13. In a text éé€x the x is at
// 14, though it is the eighth byte of the text.
std::vector<problem_case> problem_cases() {
    // The cases with an odd byte after a UTF-16 file put the problem at the character the byte
    // would have begun. After "000001","a", which is 12 characters, that is column 13; where a CR
    // follows "000002","b" on the second line, it is column 14.
    return {
        {"no opening quote", utf8("000001\",\"a\"\n"), one_id, 1, 1, "expected '\"', found '0'"},
        {"an empty line", utf8("\"000001\",\"a\"\n\n\"000002\",\"b\"\n"), two_ids, 2, 1,
         "expected '\"', found the end of the line"},
        {"a letter among the digits", utf8("\"0000A1\",\"a\"\n"), one_id, 1, 6,
         "expected an identifier digit ('0'-'9' or ':'-'?'), found 'A'"},
        {"a line ending inside the identifier", utf8("\"0000\n"), one_id, 1, 6,
         "expected an identifier digit ('0'-'9' or ':'-'?'), found the end of the line"},
        {"no separator comma", utf8("\"000001\";\"a\"\n"), one_id, 1, 9, "expected ',', found ';'"},
        {"a blank after the separator", utf8("\"000001\", \"a\"\n"), one_id, 1, 10,
         "expected '\"', found ' '"},
        {"nothing after the separator", utf8("\"000001\",\"\n"), one_id, 1, 11,
         "expected the text and its closing '\"', found the end of the line"},
        {"no closing quote", utf8("\"000001\",\"abc\n"), one_id, 1, 13,
         "expected the closing '\"' at the end of the line, found 'c'"},
        {"a blank after the closing quote", utf8("\"000001\",\"abc\" \n"), one_id, 1, 15,
         "expected the closing '\"' at the end of the line, found ' '"},
        // Columns count characters: the accented letters take two bytes
        // each in UTF-8, the pair of surrogates two units in UTF-16.
        {"a column after two-byte characters", utf8("\"000001\",\"éé€x\n"), one_id, 1, 14,
         "expected the closing '\"' at the end of the line, found 'x'"},
        {"a column after a surrogate pair", utf16le(u"\"000001\",\"𝄞𝄞x\r"), one_id, 1, 13,
         "expected the closing '\"' at the end of the line, found 'x'"},
        {"a closing character beyond the BMP", utf16le(u"\"000001\",\"a𝄞\r"), one_id, 1, 12,
         "expected the closing '\"' at the end of the line, found U+1D11E '𝄞'"},
        {"another entry's identifier", utf8("\"000001\",\"a\"\n\"000003\",\"b\"\n"), two_ids, 2, 2,
         "identifier 000003, but the table's next entry is 000002 (a missing, extra or "
         "out-of-order line)"},
        {"the lines swapped", utf8("\"000002\",\"b\"\n\"000001\",\"a\"\n"), two_ids, 1, 2,
         "identifier 000002, but the table's next entry is 000001 (a missing, extra or "
         "out-of-order line)"},
        {"a line missing at the end", utf8("\"000001\",\"a\"\n"), two_ids, 2, 0,
         "expected the line of identifier 000002, found the end of the file (the table has 2 "
         "texts)"},
        {"a line too many", utf8("\"000001\",\"a\"\n\"000002\",\"b\"\n"), one_id, 2, 0,
         "an extra line: the table has 1 text"},
        // Line ends after the last line are no lines; anything else there is.
        {"empty lines at the end, a line missing", utf8("\"000001\",\"a\"\n\n\r\n"), two_ids, 2, 0,
         "expected the line of identifier 000002, found the end of the file (the table has 2 "
         "texts)"},
        {"a blank line after the last line", utf8("\"000001\",\"a\"\n \n"), one_id, 2, 0,
         "an extra line: the table has 1 text"},
        {"a line end after the DOS end-of-file byte", utf8("\"000001\",\"a\"\n\x1A\n"), one_id, 2,
         0, "an extra line: the table has 1 text"},
        {"a DOS end-of-file byte before the line end", utf8("\"000001\",\"a\x1A\n"), one_id, 1, 12,
         "expected the closing '\"' at the end of the line, found U+001A"},
        {"a UTF-16 file cut after a line's CR",
         with(utf16le(u"\"000001\",\"a\"\r\n\"000002\",\"b\"\r"), {0x41}), two_ids, 2, 14,
         "the file ends inside a UTF-16 unit"},
        {"a UTF-16 file cut after its DOS end-of-file byte",
         with(utf16le(u"\"000001\",\"a\""), {0x1A, 0x00, 0x41}), one_id, 1, 14,
         "the file ends inside a UTF-16 unit"},
        // A line that ends after the comma holds an empty text, with the
        // identifier and the comma checked as in any line.
        {"an empty text's line of another identifier", utf8("\"000002\",\n"), one_id, 1, 2,
         "identifier 000002, but the table's next entry is 000001 (a missing, extra or "
         "out-of-order line)"},
        {"an empty text's line without its comma", utf8("\"000001\"\n"), one_id, 1, 9,
         "expected ',', found the end of the line"},
        {"a stray UTF-8 continuation byte", with(utf8("\"000001\",\"a"), {0x80, '"', '\n'}), one_id,
         1, 12, "bytes that are not UTF-8: 80"},
        {"an overlong UTF-8 form", with(utf8("\"000001\",\""), {0xC0, 0xAF, '"', '\n'}), one_id, 1,
         11, "bytes that are not UTF-8: C0 AF"},
        // UTF-8 holds no surrogate: a text that holds a lone one (as a
        // row S dump may) cannot be saved in it.
        {"a surrogate in UTF-8", with(utf8("\"000001\",\""), {0xED, 0xBE, 0xB2, '"'}), one_id, 1,
         11,
         "bytes that are not UTF-8: ED BE B2 (the UTF-16 surrogate DFB2, which UTF-8 cannot carry: "
         "a text that holds one can only be kept in a UTF-16 texts file)"},
        {"a surrogate's first two bytes in UTF-8", with(utf8("\"000001\",\""), {0xED, 0xA0, '"'}),
         one_id, 1, 11, "bytes that are not UTF-8: ED A0"},
        {"a code point above U+10FFFF", with(utf8("\"000001\",\""), {0xF4, 0x90, 0x80, 0x80}),
         one_id, 1, 11, "bytes that are not UTF-8: F4 90 80 80"},
        {"a UTF-8 sequence cut by the line end", with(utf8("\"000001\",\"é"), {0xE2, 0x82, '\n'}),
         one_id, 1, 12, "bytes that are not UTF-8: E2 82"},
        {"a UTF-8 sequence cut by the end of the file", with(utf8("\"000001\",\""), {0xE2, 0x82}),
         one_id, 1, 11, "bytes that are not UTF-8: E2 82"},
        // A surrogate without its partner is one character, as it stands.
        {"a column after lone surrogates", utf16le(u"\"000001\",\"\xDD1E\xD834x\r"), one_id, 1, 13,
         "expected the closing '\"' at the end of the line, found 'x'"},
        {"a column after a pair after a lone high surrogate",
         utf16le(u"\"000001\",\"\xD834\xD834\xDD1Ex\r"), one_id, 1, 13,
         "expected the closing '\"' at the end of the line, found 'x'"},
        {"a lone high surrogate that closes the line", utf16le(u"\"000001\",\"a\xD834\r"), one_id,
         1, 12, "expected the closing '\"' at the end of the line, found U+D834"},
        {"a lone low surrogate that closes the line", utf16le(u"\"000001\",\"a\xDD1E\r"), one_id, 1,
         12, "expected the closing '\"' at the end of the line, found U+DD1E"},
        {"a UTF-16 file cut inside a unit", with(utf16le(u"\"000001\",\"a\""), {0x41}), one_id, 1,
         13, "the file ends inside a UTF-16 unit"},
        {"a lone CR where lines end in CR LF", utf8("\"000001\",\"a\"\r\n\"000002\",\"b\rc\"\r\n"),
         two_ids, 2, 0,
         "this line ends in CR, but the file's first line ends in CR LF; every line must end the "
         "same way"},
        // A line feed in a text that ends no line, in a file with another
        // problem: that problem is reported.
        {"a quote, a line feed and a quote in a text",
         utf8("\"000001\",\"a\"\n\"b\"\r\"000003\",\"c\"\r"), two_ids, 2, 2,
         "identifier 000003, but the table's next entry is 000002 (a missing, extra or "
         "out-of-order line)"},
        // Without a mark, a zero first byte is UTF-16BE.
        {"UTF-16BE without its mark, the first quote missing", texts_bytes{0x00, '0', 0x00, '0'},
         one_id, 1, 1, "expected '\"', found '0'"},
    };
}

TEST(TextsFile, NamesTheLineAndColumnOfEachProblem) {
    // The returned vector lives until the loop ends, so c may refer into it.
    for (const problem_case& c : problem_cases()) {
        SCOPED_TRACE(c.what);
        // Declared anew for each case, so that a position or message left by the case before
        // cannot satisfy the checks.
        texts_problem problem;
        const std::optional<texts_file> file = texts_file::read(c.bytes, c.ids, problem);
        EXPECT_FALSE(file.has_value());
        EXPECT_EQ(problem.line, c.line);
        EXPECT_EQ(problem.column, c.column);
        // The whole message is compared, so a change of wording in the reader needs the same
        // change in the table above.
        EXPECT_EQ(problem.what, c.message);
    }
}

TEST(TextsFile, ColumnsOfTextUnitsCountCharacters) {
    // The form is left at its defaults. The second half of this test writes lone surrogates in
    // that same form, which works only while the default encoding is a UTF-16 one.
    const texts_bytes bytes = *texts_file_of({{"000001", units_of("a𝄞b中c")}}, texts_form{});
    texts_problem problem;
    const std::optional<texts_file> file = texts_file::read(bytes, one_id, problem);
    ASSERT_TRUE(file.has_value());
    // Units: a, the two surrogates of U+1D11E, b, 中, c.
    const std::pair<std::size_t, std::size_t> unit_columns[] = {
        {0, 11}, {1, 12}, {3, 13}, {4, 14}, {5, 15}};
    // column_of() takes the index of a unit in the text and gives the column in the line. Units 1
    // and 2 are one character, so b, at unit 3, has column 13 and not 14. Unit 2, the second half
    // of the pair, is not asked for.
    for (const auto& [unit, column] : unit_columns) {
        EXPECT_EQ(file->column_of(0, unit), column) << "unit " << unit;
    }
    // A lone surrogate is a character of its own.
    const texts_bytes lone = *texts_file_of({{"000001",
                                              u"\xDD1E"
                                              u"a\xD834\xD834\xDD1E"
                                              u"b"}},
                                            texts_form{});
    const std::optional<texts_file> lone_file = texts_file::read(lone, one_id, problem);
    ASSERT_TRUE(lone_file.has_value()) << problem.what;
    // The units are DD1E, a, D834, D834, DD1E, b. The D834 at unit 2 is followed by another high
    // surrogate, so it stands alone at column 13. The one at unit 3 joins DD1E in a pair at column
    // 14, which leaves b, at unit 5, column 15.
    const std::pair<std::size_t, std::size_t> lone_columns[] = {
        {0, 11}, {1, 12}, {2, 13}, {3, 14}, {5, 15}};
    for (const auto& [unit, column] : lone_columns) {
        EXPECT_EQ(lone_file->column_of(0, unit), column) << "unit " << unit;
    }
}

// The reader checks a UTF-8 file's sequences once; a mapped file that
// another process rewrites afterwards may then hold a lead byte whose
// sequence the text's end cuts. Decoding stops there, reading and writing
// nothing past the text or its units (the sanitizer builds check the bytes).
TEST(TextsFile, BytesChangedAfterReadingDecodeWithinTheText) {
    // Within this test the name hides the helper function utf8().
    texts_form utf8;
    utf8.encoding = transformation_format::utf8;
    const struct {
        const char* name;
        std::uint8_t lead;
    } leads[] = {
        {"a two-byte lead", 0xC3}, {"a three-byte lead", 0xE4}, {"a four-byte lead", 0xF0}};
    for (const auto& c : leads) {
        SCOPED_TRACE(c.name);
        // Not const, as a byte is overwritten after the read. The file keeps a view of these bytes
        // and no copy, so they must outlive it, and a change made here shows in what it decodes.
        texts_bytes bytes = *texts_file_of({{"000001", u"abc"}}, utf8);
        texts_problem problem;
        const std::optional<texts_file> file = texts_file::read(bytes, one_id, problem);
        ASSERT_TRUE(file.has_value()) << problem.what;
        const std::span<const std::uint8_t> text = file->text_bytes(0);
        // The place of c is worked out from where the text's view begins, so it holds whether or
        // not the form starts with a mark.
        const std::size_t last = static_cast<std::size_t>(text.data() - bytes.data()) + 2;
        // The closing quote and the line end still follow in memory. A decoder that trusted the
        // lead's length would take them for the rest of its sequence, although they lie outside
        // the text.
        bytes[last] = c.lead;  // "ab" and a lead with nothing after it
        std::u16string units;
        file->text_units(0, units);
        EXPECT_TRUE(units == u"ab");
    }
}

// `text` in `encoding`, with the byte-order mark or without.
texts_bytes encoded(std::u16string_view text, transformation_format encoding, bool mark) {
    texts_bytes out;
    testing::append_units(out, mark ? u"\uFEFF" : u"", encoding);
    // If append_units() returns false, the running test is marked as failed, yet the bytes written
    // so far are still returned and the test goes on with them.
    EXPECT_TRUE(testing::append_units(out, text, encoding));
    return out;
}

struct encoding_form {
    transformation_format encoding;
    bool mark;
};
// Shared by the tests below that build their text once and then read it in all six forms.
const encoding_form every_encoding[] = {
    {transformation_format::utf16le, true}, {transformation_format::utf16le, false},
    {transformation_format::utf16be, true}, {transformation_format::utf16be, false},
    {transformation_format::utf8, true},    {transformation_format::utf8, false}};

std::string form_name(const encoding_form& e) {
    return std::string(encoding_name(e.encoding)) + (e.mark ? " marked" : "");
}

// ASSERT returns from this function alone and not from the test that called it, so a caller that
// goes on to use the file has to check it again. The function must return void for ASSERT to
// compile in it.
void expect_texts(const std::optional<texts_file>& file, const texts_problem& problem,
                  const std::vector<std::u16string>& texts) {
    ASSERT_TRUE(file.has_value()) << "line " << problem.line << ", column " << problem.column
                                  << ": " << problem.what;
    ASSERT_EQ(file->lines(), texts.size());
    std::u16string units;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        file->text_units(k, units);
        EXPECT_TRUE(units == texts[k]) << "line " << k + 1;
    }
}

// vim saves a CR-ended dump, which it shows as one line, with a line feed
// after it; `echo >>` adds one to a copy; DOS tools end a file with 0x1A.
TEST(TextsFile, TakesAnyRunOfLineEndsAndADosEndOfFileAfterTheLastLine) {
    // Some of these differ from the file's own line end or mix several. After the last line that
    // is allowed, while the same mixture between two lines is a problem.
    const std::u16string_view tails[] = {u"\n",   u"\r",           u"\r\n",   u"\n\n",
                                         u"\r\r", u"\r\n\r\n",     u"\r\n\n", u"\n\x1A",
                                         u"\x1A", u"\r\n\r\n\x1A", u"\n\r\n"};
    for (const encoding_form& e : every_encoding) {
        for (const texts_line_end end :
             {texts_line_end::cr, texts_line_end::cr_lf, texts_line_end::lf}) {
            for (const bool last_ended : {true, false}) {
                std::vector<texts_line> lines = three_lines();
                // The last text already ends in a quote, so with this feed the file ends in quote,
                // line feed, quote. The reader must not take that feed for the end of the line,
                // even when a tail of line feeds follows.
                if (end != texts_line_end::lf) {
                    lines[2].text += u"\n";
                }
                const texts_bytes file =
                    *texts_file_of(lines, texts_form{e.encoding, end, e.mark, last_ended});
                std::vector<texts_bytes> with_tails;
                for (const std::u16string_view tail : tails) {
                    // No mark here, since a mark belongs at the start of a file and this is
                    // appended to one.
                    with_tails.push_back(testing::concat({file, encoded(tail, e.encoding, false)}));
                }
                // A DOS tool's 0x1A after a UTF-16 file is one byte.
                if (e.encoding != transformation_format::utf8) {
                    with_tails.push_back(with(file, {0x1A}));
                    with_tails.push_back(
                        testing::concat({file, encoded(u"\r\n", e.encoding, false), {0x1A}}));
                }
                for (std::size_t t = 0; t < with_tails.size(); ++t) {
                    // The trace gives the tail's index. 0 to 10 are the entries of tails, and 11
                    // and 12 are the two with a single-byte 0x1A, which the UTF-16 forms add.
                    SCOPED_TRACE(form_name(e) + ", " + line_end_name(end) +
                                 (last_ended ? "" : ", last line unended") + ", tail " +
                                 std::to_string(t));
                    texts_problem problem;
                    const std::optional<texts_file> read =
                        texts_file::read(with_tails[t], three_ids, problem);
                    expect_texts(read, problem, {lines[0].text, lines[1].text, lines[2].text});
                    // expect_texts() returns here even after a failed read, so the result is
                    // checked before it is used.
                    if (read) {
                        // The line end reported must be that of the first line, whatever the tail
                        // holds. With the last line unended, a tail of LF after a CR file still
                        // gives CR.
                        EXPECT_EQ(read->line_end(), end);
                        EXPECT_EQ(read->encoding(), e.encoding);
                    }
                }
            }
        }
    }
}

// LibreOffice, quoting all text cells, writes an empty text as "000111",
TEST(TextsFile, ALineThatEndsAfterTheCommaHoldsAnEmptyText) {
    for (const encoding_form& e : every_encoding) {
        for (const std::u16string_view end : {u"\r", u"\r\n", u"\n"}) {
            for (const bool last_ended : {true, false}) {
                // The trace shows the length of the line end, so 1 stands for both CR and LF.
                SCOPED_TRACE(form_name(e) + ", line end " + std::to_string(end.size()) +
                             (last_ended ? "" : ", last line unended"));
                // The first line has no closing quote, so the reader must learn the file's line
                // end from what follows the comma. The middle line has a quoted text, which shows
                // that both kinds may stand in one file. Without last_ended, the file stops right
                // at the third line's comma.
                std::u16string text = u"\"000001\",";
                text.append(end);
                text += u"\"012:??\",\"b\"";
                text.append(end);
                text += u"\"000003\",";
                if (last_ended) {
                    text.append(end);
                }
                texts_problem problem;
                // The order in which arguments are evaluated does not matter here: problem is
                // passed by reference and looked at once the read is done. The encoded bytes are a
                // temporary that lasts until this whole statement ends, so the texts can still be
                // decoded inside expect_texts().
                expect_texts(
                    texts_file::read(encoded(text, e.encoding, e.mark), three_ids, problem),
                    problem, {u"", u"b", u""});
            }
        }
    }
}

// Row S copies its units as they stand, so its dump of a damaged text holds
// surrogates without their partners; a UTF-16 texts file gives them back.
TEST(TextsFile, TakesLoneSurrogatesInUtf16AsTheyStand) {
    // In turn: a high surrogate alone; a low one before a high one, which is no pair in that
    // order; the same with a letter after it; and a real pair between two lone ones. The third
    // literal is split because b is a hexadecimal digit and would otherwise be read as part of the
    // escape before it.
    const std::vector<std::u16string> texts = {u"\xD834", u"a\xDFB2\xD83D",
                                               u"\xDD1E\xD834"
                                               u"b",
                                               u"\xD834\xD834\xDD1E\xDD1E"};
    std::vector<entry_id> ids;
    std::vector<texts_line> lines;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Identifiers 1 to 4. Putting five zeros before the number gives the right six digits as
        // long as it stays below 10.
        ids.push_back({0x00, 0x00, static_cast<std::uint8_t>(k + 1)});
        lines.push_back({"00000" + std::to_string(k + 1), texts[k]});
    }
    for (const encoding_form& e : every_encoding) {
        // UTF-8 has no form for a surrogate, so these texts cannot be written in it. The problem
        // cases above cover bytes that try to.
        if (e.encoding == transformation_format::utf8) {
            continue;
        }
        for (const texts_line_end end :
             {texts_line_end::cr, texts_line_end::cr_lf, texts_line_end::lf}) {
            SCOPED_TRACE(form_name(e) + ", " + line_end_name(end));
            texts_problem problem;
            const texts_bytes bytes = *texts_file_of(lines, texts_form{e.encoding, end, e.mark});
            expect_texts(texts_file::read(bytes, ids, problem), problem, texts);
        }
    }
}

// A file whose lines do not all end alike. There is no column, since the reader gives 0 for this
// problem. The text is a view, so it has to refer to a literal or something else that outlives the
// case.
struct mixed_case {
    const char* what;
    std::u16string_view text;
    std::size_t line;
    const char* message;
};

// An editor that shows CR, LF and CR LF alike as line ends hides where they
// differ; the message names the first line's and the line with another.
TEST(TextsFile, NamesTheLineThatEndsOtherwiseThanTheFirst) {
    const std::vector<entry_id> ids = {
        {0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}, {0x00, 0x00, 0x03}, {0x00, 0x00, 0x04}};
    const mixed_case cases[] = {
        {"CR, one line ending in LF",
         u"\"000001\",\"a\"\r\"000002\",\"b\"\r\"000003\",\"c\"\n\"000004\",\"d\"\r", 3,
         "this line ends in LF, but the file's first line ends in CR; every line must end the "
         "same way"},
        {"CR, then LF to the end",
         u"\"000001\",\"a\"\r\"000002\",\"b\"\r\"000003\",\"c\"\n\"000004\",\"d\"\n", 3,
         "this line ends in LF, but the file's first line ends in CR; every line must end the "
         "same way"},
        {"CR, one line ending in CR LF",
         u"\"000001\",\"a\"\r\"000002\",\"b\"\r\n\"000003\",\"c\"\r\"000004\",\"d\"\r", 2,
         "this line ends in CR LF, but the file's first line ends in CR; every line must end "
         "the same way"},
        {"CR, an empty text's line ending in LF",
         u"\"000001\",\"a\"\r\"000002\",\n\"000003\",\"c\"\r\"000004\",\"d\"\r", 2,
         "this line ends in LF, but the file's first line ends in CR; every line must end the "
         "same way"},
        {"CR, line feeds in a text before a line ending in LF",
         u"\"000001\",\"a\"\r\"000002\",\"b\n\"\n\"\r\"000003\",\"c\"\n\"000004\",\"d\"\r", 3,
         "this line ends in LF, but the file's first line ends in CR; every line must end the "
         "same way"},
        {"CR LF, one line ending in CR",
         u"\"000001\",\"a\"\r\n\"000002\",\"b\"\r\"000003\",\"c\"\r\n\"000004\",\"d\"\r\n", 2,
         "this line ends in CR, but the file's first line ends in CR LF; every line must end "
         "the same way"},
        {"CR LF, one line ending in LF",
         u"\"000001\",\"a\"\r\n\"000002\",\"b\"\r\n\"000003\",\"c\"\n\"000004\",\"d\"\r\n", 3,
         "this line ends in LF, but the file's first line ends in CR LF; every line must end "
         "the same way"},
        {"LF, one line ending in CR",
         u"\"000001\",\"a\"\n\"000002\",\"b\"\r\"000003\",\"c\"\n\"000004\",\"d\"\n", 2,
         "this line ends in CR, but the file's first line ends in LF; every line must end the "
         "same way"},
        {"LF, one line ending in CR LF",
         u"\"000001\",\"a\"\n\"000002\",\"b\"\n\"000003\",\"c\"\r\n\"000004\",\"d\"\n", 3,
         "this line ends in CR LF, but the file's first line ends in LF; every line must end "
         "the same way"},
        {"LF, then CR to the end",
         u"\"000001\",\"a\"\n\"000002\",\"b\"\r\"000003\",\"c\"\r\"000004\",\"d\"\r", 2,
         "this line ends in CR, but the file's first line ends in LF; every line must end the "
         "same way"},
    };
    for (const mixed_case& c : cases) {
        // The texts are plain ASCII, so all six forms can carry them, and the line named must not
        // depend on the encoding.
        for (const encoding_form& e : every_encoding) {
            SCOPED_TRACE(std::string(c.what) + ", " + form_name(e));
            texts_problem problem;
            EXPECT_FALSE(texts_file::read(encoded(c.text, e.encoding, e.mark), ids, problem));
            EXPECT_EQ(problem.line, c.line);
            EXPECT_EQ(problem.column, 0u);
            EXPECT_EQ(problem.what, c.message);
        }
    }
}

// In a long file of LF lines a CR is found on whichever line it stands,
// however far in, and a file with none reads whole.
TEST(TextsFile, FindsACrAnywhereInALongFileOfLfLines) {
    constexpr std::size_t count = 3000;
    std::vector<entry_id> ids;
    std::vector<std::u16string> lines;
    for (std::size_t k = 0; k < count; ++k) {
        // The index is spread over the two low bytes, enough for 2999. Line index 1200 is 00 04
        // B0, written 0004;0.
        ids.push_back({0x00, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)});
        const std::array<char, 6> digits = line_format::digit_form(ids.back());
        const std::string number = std::to_string(k);
        // A line comes to about 44 units with its line end, so the whole file holds about 131,000.
        lines.push_back(u"\"" + std::u16string(digits.begin(), digits.end()) +
                        u"\",\"a text of some length, line " +
                        std::u16string(number.begin(), number.end()) + u"\"");
    }
    for (const std::size_t cr_line :
         {std::size_t{0}, std::size_t{1200}, std::size_t{2500}, std::size_t{count}}) {
        std::u16string text;
        for (std::size_t k = 0; k < count; ++k) {
            text += lines[k];
            // For 0 this never holds, as k + 1 starts at 1, so all lines end in LF.
            text += k + 1 == cr_line ? u"\r" : u"\n";
        }
        for (const encoding_form& e : every_encoding) {
            SCOPED_TRACE(std::to_string(cr_line) + ", " + form_name(e));
            texts_problem problem;
            // The encoded bytes are gone once this statement ends, and the file holds a view of
            // them. That is why the checks below ask for the number of lines and the line end but
            // decode no text. A check of the texts would need the bytes kept in a variable.
            const std::optional<texts_file> file =
                texts_file::read(encoded(text, e.encoding, e.mark), ids, problem);
            if (cr_line == 0 || cr_line == count) {
                // A CR after the last line is one of the line ends after it.
                ASSERT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
                EXPECT_EQ(file->lines(), count);
                EXPECT_EQ(file->line_end(), texts_line_end::lf);
                continue;
            }
            EXPECT_FALSE(file.has_value());
            EXPECT_EQ(problem.line, cr_line);
            EXPECT_EQ(problem.what,
                      "this line ends in CR, but the file's first line ends in LF; every line "
                      "must end the same way");
        }
    }
}

TEST(TextsFile, DescribesCharactersForMessages) {
    // A printable ASCII character is shown in quotes alone, and a quote among them is not escaped.
    // Beyond ASCII the code point comes first. Control characters, U+0085 among them, and
    // surrogates have nothing to show and get the code point alone.
    EXPECT_EQ(describe_character(U'A'), "'A'");
    EXPECT_EQ(describe_character(U'\''), "'''");
    EXPECT_EQ(describe_character(0x1EA4), "U+1EA4 'Ấ'");
    EXPECT_EQ(describe_character(0x1D11E), "U+1D11E '𝄞'");
    EXPECT_EQ(describe_character(0x0009), "U+0009");
    EXPECT_EQ(describe_character(0x0085), "U+0085");
    EXPECT_EQ(describe_character(0xD800), "U+D800");
}

TEST(TextsFile, DigitFormsRunFromZeroToQuestionMark) {
    // The high half of a byte comes first, so AB gives ':' and then ';'. The six characters have
    // no terminating zero, hence the explicit length.
    EXPECT_EQ(std::string(line_format::digit_form({0x01, 0x2A, 0xFF}).data(), 6), "012:??");
    EXPECT_EQ(std::string(line_format::digit_form({0xAB, 0xCD, 0xEF}).data(), 6), ":;<=>?");
}

#ifndef _WIN32
// A texts file's bytes in memory of which only those a reader has been let
// through may be read: its last bytes from the start, the rest a page at a
// time as it asks. Any other read stops the test with a fault.
class guarded_bytes final : public bytes_ahead {
  public:
    // tail is the offset from which the bytes are readable at once. Protection works on whole
    // pages, so the system's page size decides where the locked part really ends.
    guarded_bytes(const texts_bytes& bytes, std::size_t tail)
        : size_(bytes.size()), page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        // Rounds up to whole pages and adds one when the size is already a multiple: with pages of
        // 4096, 10000 bytes map 12288, and 8192 map 12288 too. Even an empty file gets a page, as
        // mmap refuses a length of 0.
        mapped_ = (size_ + page_) / page_ * page_;
        void* memory =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        memory_ = static_cast<std::uint8_t*>(memory);
        // The copy has to come before the pages are locked below, or it would itself fault.
        std::memcpy(memory_, bytes.data(), size_);
        // Rounded down, so at least the bytes asked for stay readable. With pages of 4096, a size
        // of 1,000,000 and a tail of 991,808, the locked part is the first 991,232 bytes and the
        // last 8,768 are open.
        tail_ = tail / page_ * page_;
        EXPECT_EQ(mprotect(memory_, tail_, PROT_NONE), 0);
    }
    ~guarded_bytes() { munmap(memory_, mapped_); }
    // The object owns its mapping, and a copy would unmap the same memory a second time.
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;

    // The view covers the whole file, locked pages included, so the reader knows the full size
    // before it may look at all of it.
    std::span<const std::uint8_t> bytes() const { return {memory_, size_}; }
    // Whether the reader was let through to every byte.
    bool whole() const { return ready_ >= tail_; }

    // Opens the pages up to the offset end and returns the offset below which everything may be
    // read. With pages of 4096, a request for 5000 opens 8192 bytes. Once the opened part meets
    // the tail the answer is the file's size, since the rest was readable from the start.
    std::size_t ahead(std::size_t end) override {
        const std::size_t to = std::min((end + page_ - 1) / page_ * page_, tail_);
        // Pages are opened once and stay open, so a request for less than before changes nothing.
        // Both offsets are multiples of the page size, which mprotect needs of the address it
        // starts at.
        if (to > ready_) {
            EXPECT_EQ(mprotect(memory_ + ready_, to - ready_, PROT_READ), 0);
            ready_ = to;
        }
        return ready_ >= tail_ ? size_ : ready_;
    }
    std::size_t ready_tail() const override { return tail_; }

  private:
    std::size_t size_;
    std::size_t page_;
    // The length of the whole mapping, kept because munmap must be given it and not the file's
    // size.
    std::size_t mapped_ = 0;
    std::uint8_t* memory_ = nullptr;
    // End of the part that starts out locked, a multiple of the page size.
    std::size_t tail_ = 0;
    // End of the part opened so far, growing from 0 to tail_ and not beyond. The bytes between
    // ready_ and tail_ are the ones that fault when read.
    std::size_t ready_ = 0;
};

// The reader looks at no byte it has not asked for first, in every form, in
// lines that reach over many pages, one longer than a reader's step, and
// with more line ends after the last line than the bytes let through from
// the start; and it asks for every byte before it returns the file.
TEST(TextsFile, LooksAtNoByteBeforeItAsks) {
    std::vector<entry_id> ids;
    std::vector<texts_line> lines;
    for (std::uint32_t k = 0; k < 30000; ++k) {
        const entry_id id = {static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                             static_cast<std::uint8_t>(k)};
        const std::array<char, 6> digits = line_format::digit_form(id);
        ids.push_back(id);
        lines.push_back({std::string(digits.begin(), digits.end()),
                         k % 7 == 3 ? std::u16string() : units_of("Xin chào thế giới, dòng ")});
    }
    lines[12345].text = std::u16string(700000, u'a');  // over a MiB in UTF-16
    struct guard_case {
        texts_form form;
        bool long_end;  // 40,000 line ends after the last line
    };
    const guard_case cases[] = {
        {{transformation_format::utf16le, texts_line_end::cr, true, true}, false},
        {{transformation_format::utf16le, texts_line_end::lf, false, true}, false},
        {{transformation_format::utf16be, texts_line_end::cr_lf, true, true}, true},
        {{transformation_format::utf8, texts_line_end::lf, false, true}, false},
        {{transformation_format::utf8, texts_line_end::cr_lf, true, false}, true},
        {{transformation_format::utf8, texts_line_end::cr, false, true}, true},
    };
    for (const guard_case& c : cases) {
        SCOPED_TRACE(std::string(encoding_name(c.form.encoding)) + ", " +
                     line_end_name(c.form.line_end) + (c.long_end ? ", long end" : ""));
        texts_bytes bytes = *texts_file_of(lines, c.form);
        // The run is made of lone CRs, also after files of CR LF lines, and one of those leaves
        // its last line unended. All of it comes after the last line, so it is no mixture of line
        // ends.
        if (c.long_end) {
            const std::size_t unit = c.form.encoding == transformation_format::utf8 ? 1 : 2;
            bytes.insert(bytes.end(), 40000 * unit, 0);
            for (std::size_t i = bytes.size() - 40000 * unit; i < bytes.size(); i += unit) {
                // The zeros are in place already, so one byte makes each unit a CR: the first in
                // UTF-16LE, giving 0D 00, the second in UTF-16BE, giving 00 0D. In UTF-8 the unit
                // is that single byte.
                bytes[i + (c.form.encoding == transformation_format::utf16be ? 1 : 0)] = '\r';
            }
        }
        // Leaves the last 8192 bytes readable, and up to a page more through the rounding. It is
        // declared before the file and so destroyed after it, which keeps the memory mapped for as
        // long as the file looks into it.
        guarded_bytes guarded(bytes, bytes.size() - 8192);
        texts_problem problem;
        const std::optional<texts_file> file =
            texts_file::read(guarded.bytes(), ids, problem, nullptr, &guarded);
        ASSERT_TRUE(file.has_value()) << "line " << problem.line << ": " << problem.what;
        // The texts below are decoded straight from the mapped memory, with no further call to
        // ahead(), so a page still locked at this point would fault there.
        EXPECT_TRUE(guarded.whole());
        EXPECT_EQ(file->line_end(), c.form.line_end);
        ASSERT_EQ(file->lines(), lines.size());
        std::u16string units;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            file->text_units(k, units);
            // ASSERT stops at the first wrong line, where EXPECT could print up to 30,000
            // failures.
            ASSERT_TRUE(units == lines[k].text) << "line " << k + 1;
        }
    }
}
#endif

}  // namespace
}  // namespace textdump

// The translators' formats in process: the PO writer and reader, entry
// names, the shown form of a text, the export, the insertion of an exchange
// file and the merge. The new files are read back by the reference walk,
// not by the walk that the inserter's own check runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "conversion/utf8_decode.h"
#include "dump/export_texts.h"
#include "dump/shown_text.h"
#include "dump/text_reader.h"
#include "insert/insert_texts.h"
#include "tests/byte_assert.h"
#include "tests/reference/reference.h"
#include "tests/textinsert_fixture.h"
#include "texts/csv_format.h"
#include "texts/exchange_text.h"
#include "texts/merge.h"
#include "texts/po_format.h"
#include "texts/texts_input.h"
#include "texts/xliff_format.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

using fixture::data_file;
using fixture::encode_utf16le;
using fixture::encode_vietnamese;
using testing::bytes;
using testing::texts_line;
using testing::units_of;

// A double-byte row made for these tests, next to the two taken from the program's table, so that
// the third kind of character set is covered too. Its small offsets keep the files built for it
// short.
constexpr language_row row_g = {'G', mode_double_byte, 0x40, 0x400};
const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

std::string po_of(const std::vector<exchange_entry>& entries) {
    write_buffer out;
    // The header has to come first, since it gives the charset that the reader checks. Each entry
    // then brings its own blank line in front of it.
    po::append_header(out, {'V', "vi", 0, "1.0"});
    for (const exchange_entry& e : entries) {
        po::append_entry(out, e);
    }
    // The view points into `out`, which ends with this function, so the text is copied before it
    // is returned.
    return std::string(out.view());
}

// One byte for each char, with no conversion. It serves for whole files in UTF-8, and as a game
// text only where the characters are ASCII.
bytes bytes_of(std::string_view text) {
    return bytes(text.begin(), text.end());
}

// A text of `size` bytes larger than the output's buffer and the walk's: 'x'
// with a quote every `every` bytes, each of which may take several bytes in
// a texts file.
bytes large_text_of_quotes(std::size_t size, std::size_t every) {
    bytes large(size, 'x');
    // The first quote is at offset 0 and the next ones at every, 2 * every and so on: 300000 bytes
    // with a quote every 1000 hold 300 of them. `every` must not be 0, or the loop would not end.
    for (std::size_t i = 0; i < large.size(); i += every) {
        large[i] = '"';
    }
    return large;
}

// A file of `entries` in `format`, as the writers write it.
bytes file_in(texts_format format, const std::vector<exchange_entry>& entries) {
    if (format == texts_format::po) {
        return bytes_of(po_of(entries));
    }
    write_buffer out;
    if (format == texts_format::xliff) {
        xliff::append_header(out, {'V', "vi", 0, nullptr, "1.0"});
        for (const exchange_entry& e : entries) {
            xliff::append_entry(out, e);
        }
        // XLIFF is the one format that needs something after its entries: the elements opened by
        // the header must be closed, or the file is not well-formed XML. PO and CSV end with their
        // last entry.
        xliff::append_footer(out);
        return bytes_of(out.view());
    }
    csv::append_header(out);
    for (const exchange_entry& e : entries) {
        csv::append_entry(out, e);
    }
    return bytes_of(out.view());
}

// The tests that loop over this list hold for each format alike. A format added to the program is
// covered by them once it is added here and to file_in and entries_of.
constexpr texts_format exchange_formats[] = {texts_format::po, texts_format::csv,
                                             texts_format::xliff};

// An empty result means that the file was refused, and then `problem` says where and why. The
// callers print it when they expected the file to be read.
std::optional<po::po_file> read_po(const bytes& text, texts_problem& problem) {
    return po::po_file::read(text, problem);
}

// ---- Writing ---------------------------------------------------------------

// The entry of one original and its translation, as written.
std::string written_entry(std::u16string original, std::u16string translation = u"") {
    write_buffer out;
    exchange_entry e;
    e.index = 7;
    e.name = {{0x01, 0x2A, 0xFF}, 1};
    e.original = std::move(original);
    e.translation = std::move(translation);
    po::append_entry(out, e);
    return std::string(out.view());
}

// The notation read back among characters of every length, at every place
// around the decoder's 32-byte blocks, with the bytes after the text
// readable or not.
TEST(ExchangeText, DecodesTheNotationAmongCharactersOfEveryLength) {
    // Each piece pairs bytes with the units they must give. No piece starts with 'U', so a lone
    // '<' cannot join the piece after it into a notation, and the expected text is simply the
    // units one after another. <U+0041> stays as typed, because 'A' is not a unit that travels in
    // the notation.
    const struct {
        const char* utf8;
        std::u16string units;
    } pieces[] = {
        {"a", u"a"},
        {"\xE1\xBB\x87", u"\u1EC7"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"<U+0004>", u"\x04"},
        {"<U+D800>", u"\xD800"},
        {"<U+003C>", u"<"},
        {"<", u"<"},
        {"<U+0041>", u"<U+0041>"},
    };
    // A fixed seed makes the rounds the same in each run, so a failure that names its round can be
    // repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        std::u16string expected;
        // From 0 to 39 pieces: the empty text is among them, and the longer ones span several
        // blocks of 32 bytes, with multi-byte characters and notations across their edges.
        const std::size_t count = random() % 40;
        for (std::size_t k = 0; k < count; ++k) {
            const auto& piece = pieces[random() % std::size(pieces)];
            text += piece.utf8;
            expected += piece.units;
        }
        // A '<' at the end that a following "U+0004>" would not complete.
        const std::string after = round % 2 == 0 ? "" : "U+0004>\"\n";
        const std::string in = text + after;
        std::u16string units(utf16_room(text.size()), u'\0');
        // The decoder is told two sizes: how many bytes belong to the text, and how many may be
        // read at all. In odd rounds the second is larger. It returns the number of units written,
        // and the string, first made as large as the text could need, is cut to it.
        units.resize(exchange_text::decode_units(reinterpret_cast<const std::uint8_t*>(in.data()),
                                                 text.size(), in.size(), units.data()));
        ASSERT_EQ(expected, units) << round << ": " << text;
        // append_units must leave what the string already holds, so the 'x' in front has to
        // survive.
        std::u16string appended = u"x";
        exchange_text::append_units(appended, text);
        ASSERT_EQ(u"x" + expected, appended) << round << ": " << text;
    }
}

TEST(PoWriter, WritesStringsAsGettextDoesWithoutWrapping) {
    const std::string head = "\n#. index 7\nmsgctxt \"012:??\"\n";
    const std::string tail = "msgstr \"\"\n";
    // A string is split over lines only when a break has something after it. "ends with a break"
    // and its \n therefore stay on the msgid line, while two breaks in a row already make an empty
    // first string and one line for each break.
    const struct {
        std::u16string original;
        std::string msgid;
    } cases[] = {
        {u"Xin chào", "msgid \"Xin chào\"\n"},
        {u"", "msgid \"\"\n"},
        {u"say \"hi\", then go\\", "msgid \"say \\\"hi\\\", then go\\\\\"\n"},
        {u"a\tb", "msgid \"a\\tb\"\n"},
        {u"ends with a break\n", "msgid \"ends with a break\\n\"\n"},
        {u"one\ntwo\n\nthree", "msgid \"\"\n\"one\\n\"\n\"two\\n\"\n\"\\n\"\n\"three\"\n"},
        {u"\n\n", "msgid \"\"\n\"\\n\"\n\"\\n\"\n"},
        // Other control characters as they stand, but those gettext refuses
        // or some libraries misread.
        {u"\x01\x1F\x7F", "msgid \"\x01\x1F\x7F\"\n"},
        {u"a\x04z\a\b\v\f\r", "msgid \"a<U+0004>z<U+0007><U+0008><U+000B><U+000C><U+000D>\"\n"},
        // UTF-8 has no lone surrogate; a pair is one character.
        {u"\xD800x\xDFFF\xD834\xDD1E", "msgid \"<U+D800>x<U+DFFF>\xF0\x9D\x84\x9E\"\n"},
        // A '<' that would read as the notation is written in it.
        {u"<U+0004> <U+D800> <U+0041> <U+00041>",
         "msgid \"<U+003C>U+0004> <U+003C>U+D800> <U+0041> <U+00041>\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msgid);
        EXPECT_EQ(written_entry(c.original), head + c.msgid + tail);
        // The same string as the translation, after an original on one line
        // and after one of several lines.
        const std::string msgstr = "msgstr" + c.msgid.substr(5);
        // What is written for the translation must not depend on the form the original took just
        // before it, so each case follows a one-line original here and a split one below.
        EXPECT_EQ(written_entry(u"x", c.original), head + "msgid \"x\"\n" + msgstr);
        EXPECT_EQ(written_entry(u"a\nb", c.original),
                  head + "msgid \"\"\n\"a\\n\"\n\"b\"\n" + msgstr);
    }
}

TEST(PoWriter, WritesFlagsThePreviousOriginalAndObsoleteEntries) {
    exchange_entry e;
    e.index = 3;
    e.name = {{0, 0, 1}, 2};
    e.original = u"new\nthing";
    e.translation = u"mới";
    e.fuzzy = true;
    e.flags = {"c-format"};
    e.previous = u"old";
    e.notes = {"a note"};
    // The empty comment must come out as a bare '#', without a blank after it, and not be dropped.
    e.translator_comments = {"checked", ""};
    write_buffer out;
    po::append_entry(out, e);
    // The same entry is written again as obsolete. Its keywords and continued strings then start
    // with #~ and the previous original with #~|, and the extracted comments are left out, since
    // an index in the data file no longer applies. The translator's comments and the flags stay.
    e.obsolete = true;
    po::append_entry(out, e);
    EXPECT_EQ(out.view(),
              "\n# checked\n#\n#. index 3\n#. a note\n#, fuzzy, c-format\n#| msgid \"old\"\n"
              "msgctxt \"000001#2\"\nmsgid \"\"\n\"new\\n\"\n\"thing\"\nmsgstr \"mới\"\n"
              "\n# checked\n#\n#, fuzzy, c-format\n#~| msgid \"old\"\n#~ msgctxt \"000001#2\"\n"
              "#~ msgid \"\"\n#~ \"new\\n\"\n#~ \"thing\"\n#~ msgstr \"mới\"\n");
}

// ---- Reading ---------------------------------------------------------------

TEST(PoReader, ReadsBackEveryTextItWrote) {
    // Joined at random, the pieces also make what no single one holds: '<' before "U+D800>" spells
    // a notation that is really text, and U+D800 before U+DC00 becomes a pair. The writer has to
    // keep each of these apart from the unit it resembles.
    const std::u16string pieces[] = {
        u"a",    u"\"",   u"\\",      u"\n",     u"\t",           u"\x04",     u"\x07",     u"\r",
        u"\x01", u"\x7F", u"\xD800",  u"\xDC00", u"\xD834\xDD1E", u"<U+0004>", u"<U+003C>", u"<",
        u"é",    u"中",   u"U+D800>", u" "};
    std::mt19937 random(11);
    std::vector<exchange_entry> entries;
    for (std::uint32_t k = 0; k < 200; ++k) {
        exchange_entry e;
        e.index = k;
        // The name is made from the number, so no two entries share one.
        e.name = {{0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)}, 1};
        // Up to 11 pieces each for the original and the translation. Zero is among the choices, so
        // empty strings are read back as well.
        for (std::size_t i = random() % 12; i > 0; --i) {
            e.original += pieces[random() % std::size(pieces)];
            e.translation += pieces[random() % std::size(pieces)];
        }
        entries.push_back(e);
    }
    const bytes text = bytes_of(po_of(entries));
    texts_problem problem;
    const std::optional<po::po_file> file = read_po(text, problem);
    ASSERT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
    // The loop below indexes the entries read, so a wrong count has to stop the test here.
    ASSERT_EQ(file->entries().size(), entries.size());
    // One string is used for each read in turn. The comparisons hold only if units() replaces what
    // it held and does not add to it.
    std::u16string units;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const po::po_entry& e = file->entries()[k];
        EXPECT_EQ(file->utf8(e.context), name_text(entries[k].name));
        file->units(e.id, units);
        EXPECT_EQ(units, entries[k].original) << k;
        file->units(e.translation, units);
        EXPECT_EQ(units, entries[k].translation) << k;
    }
}

// What editors and gettext's tools write: a byte-order mark, CR LF line
// ends, every kind of comment, flags, previous strings, strings over many
// lines, every C escape, obsolete entries, blanks before keywords.
TEST(PoReader, TakesTheGrammarThatEditorsWrite) {
    const std::string text =
        "\xEF\xBB\xBF# translator's header comment\r\n"
        "msgid \"\"\r\n"
        "msgstr \"\"\r\n"
        "\"Content-Type: text/plain; charset=utf-8\\n\"\r\n"
        "\r\n"
        "# a translator's comment\r\n"
        "#. an extracted comment\r\n"
        "#: a reference:12\r\n"
        "#, fuzzy, c-format\r\n"
        "#| msgctxt \"000001\"\r\n"
        "#| msgid \"the \"\r\n"
        "#| \"old one\"\r\n"
        "msgctxt \"000001\"\r\n"
        "msgid \"\"\r\n"
        "\"two \"\r\n"
        "  \"lines\"\r\n"
        "msgstr \"\\a\\b\\f\\v\\r\\t\\n\\\\\\\"\\'\\?\\101\\x42\\303\\251\\0\"\r\n"
        "\r\n"
        "#~ msgctxt \"000009\"\r\n"
        "#~ msgid \"gone\"\r\n"
        "#~ msgstr \"đi\"\r\n"
        "\r\n"
        "#,fuzzy\r\n"
        "#~| msgid \"older\"\r\n"
        "#~ msgctxt \"00000:\"\r\n"
        "#~ msgid \"gone too\"\r\n"
        "#~ msgstr \"\"\r\n"
        "#~ \"also\"\r\n"
        "   msgctxt  \"000002\"\r\n"
        "\tmsgid\t\"x\"\r\n"
        "msgstr \"y\"";
    texts_problem problem;
    const bytes file_bytes = bytes_of(text);
    const std::optional<po::po_file> file = read_po(file_bytes, problem);
    ASSERT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
    ASSERT_EQ(file->entries().size(), 4u);
    const po::po_entry& first = file->entries()[0];
    std::u16string units;
    EXPECT_EQ(first.line, 6u);
    EXPECT_TRUE(first.fuzzy);
    EXPECT_FALSE(first.obsolete);
    file->units(first.previous_id, units);
    EXPECT_EQ(units, u"the old one");
    file->units(first.id, units);
    EXPECT_EQ(units, u"two lines");
    file->units(first.translation, units);
    // Octal 101 is 'A', hexadecimal 42 is 'B', and octal 303 and 251 are the two bytes C3 A9 of
    // one 'é', so escapes have to become bytes before the UTF-8 is read. The zero from \0 is added
    // on its own, because a string literal would end there.
    EXPECT_EQ(units, std::u16string(u"\a\b\f\v\r\t\n\\\"'?ABé") + u'\0');
    std::vector<std::string> comments;
    std::vector<std::string> flags;
    // Only the translator's own comment comes back, without its '#' and blank. Extracted comments
    // and references are left out, and fuzzy is not among the flags because it has a field of its
    // own.
    file->comments(first, comments, flags);
    EXPECT_EQ(comments, (std::vector<std::string>{"a translator's comment"}));
    EXPECT_EQ(flags, (std::vector<std::string>{"c-format"}));

    // The fuzzy flag of the entry before must not carry over into this one.
    const po::po_entry& gone = file->entries()[1];
    EXPECT_TRUE(gone.obsolete);
    EXPECT_FALSE(gone.fuzzy);
    file->units(gone.translation, units);
    EXPECT_EQ(units, u"đi");
    const po::po_entry& gone_too = file->entries()[2];
    EXPECT_TRUE(gone_too.obsolete);
    EXPECT_TRUE(gone_too.fuzzy);
    file->units(gone_too.previous_id, units);
    EXPECT_EQ(units, u"older");
    file->units(gone_too.translation, units);
    EXPECT_EQ(units, u"also");
    // No blank line parts this entry from the obsolete one before it: its msgctxt alone starts a
    // new entry. The file also ends without a line end, and the last string is still whole.
    const po::po_entry& last = file->entries()[3];
    EXPECT_EQ(file->utf8(last.context), "000002");
    file->units(last.translation, units);
    EXPECT_EQ(units, u"y");
    // Where a character of a string over two lines lies.
    EXPECT_EQ(file->position(first.id, 0), (std::pair<std::size_t, std::size_t>{15, 2}));
    EXPECT_EQ(file->position(first.id, 4), (std::pair<std::size_t, std::size_t>{16, 4}));
}

TEST(PoReader, RefusesWithTheLineAndColumn) {
    const std::string header =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    // Column 0 means that the problem has a line but no column, as for a whole entry, the charset,
    // or bytes that are wrong only once escapes are read. Columns count characters, not bytes:
    // after the two bytes of 'é' in column 8, the stray C3 is in column 9.
    const struct {
        std::string text;
        std::size_t line;
        std::size_t column;
        std::string what;
    } cases[] = {
        {"msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n", 2, 0,
         "the header gives the charset ISO-8859-1; only UTF-8 PO files are read (msgconv "
         "--to-code=UTF-8 converts one)"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"\"\n", 6, 1,
         "msgid_plural: game texts have no plural forms, so they cannot be put back"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"\nmsgstr[0] \"\"\n", 6, 1,
         "msgstr[] holds a plural form, and game texts have none"},
        {header + "msgctxt \"000001\"\nmsgid \"a\\q\"\nmsgstr \"\"\n", 5, 9, "an unknown escape"},
        {header + "msgctxt \"000001\"\nmsgid \"a\\x\"\nmsgstr \"\"\n", 5, 9,
         "\\x without hexadecimal digits"},
        {header + "msgctxt \"000001\"\nmsgid \"a\\777\"\nmsgstr \"\"\n", 5, 9,
         "an octal escape past \\377"},
        {header + "msgctxt \"000001\"\nmsgid \"abc\nmsgstr \"\"\n", 5, 11,
         "expected the string's closing quote at the end of the line"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"b\"\nmsgstr \"\"\n", 5, 9,
         "a quote inside a string, which must be written \\\""},
        {header + "msgctxt \"000001\"\nmsgid \"é\xC3\"\nmsgstr \"\"\n", 5, 9,
         "bytes that are not UTF-8"},
        {header + "msgctxt \"000001\"\nmsgid \"\\303\"\nmsgstr \"\"\n", 5, 0,
         "a string whose escapes give bytes that are not UTF-8"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"\n\nmsgctxt \"000002\"\n", 4, 0,
         "an entry without msgstr"},
        {header + "# c\nmsgstr \"a\"\n", 5, 1, "msgstr without msgid"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"\"\nmsgstr \"b\"\n", 7, 1,
         "a second msgstr in one entry"},
        {header + "msgctxt \"000001\"\nmsgid \"a\"\n# late\nmsgstr \"\"\n", 6, 1,
         "a comment between the keywords of an entry"},
        {header + "#. c\n\"stray\"\n", 5, 1, "a string that follows no keyword"},
        {header + "domain \"x\"\n", 4, 1, "expected msgctxt, msgid, msgstr, a string or a comment"},
        {header + "msgid\n", 4, 6, "expected a string in quotes after msgid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        texts_problem problem;
        const bytes file = bytes_of(c.text);
        // `problem` is new for each case, so no line, column or message can be left over from the
        // case before.
        EXPECT_FALSE(read_po(file, problem).has_value());
        EXPECT_EQ(problem.line, c.line);
        EXPECT_EQ(problem.column, c.column);
        EXPECT_EQ(problem.what, c.what);
    }
}

// The export's common entry is taken in one look; a tab after msgctxt, which
// the grammar allows and the export never writes, sends the same bytes
// through the lines read one at a time. Both give the same entries, with
// the same lines, offsets and comments, and the same problems.
TEST(PoReader, TheCommonEntryTakenInOneLookIsWhatItsLinesGive) {
    const std::string header =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    const std::string common =
        "\n#. index 0; bytes: 3\nmsgctxt \"000001\"\nmsgid \"ab\"\nmsgstr \"\"\n";
    // Besides entries of the common form, the cases hold what must send the reader off the short
    // way: CR LF, flags, obsolete and previous strings, a continued string, escapes, a blank after
    // a closing quote, an entry that stops early, and each kind of problem.
    const std::string cases[] = {
        header + common + "\n#. index 1\n# said\nmsgctxt \"000002\"\nmsgid \"\"\nmsgstr \"é\"\n",
        header +
            "msgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"b\"\nmsgctxt \"000002\"\nmsgid "
            "\"c\"\nmsgstr \"d\"",
        header + "\r\n#. index 0\r\nmsgctxt \"000001\"\r\nmsgid \"a\"\r\nmsgstr \"b\"\r\n",
        header + "\n#, fuzzy\n#. index 0\nmsgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"b\"\n" + common,
        header + "\n#~ msgctxt \"000009\"\n#~ msgid \"a\"\n#~ msgstr \"b\"\n" + common,
        header + "\n#| msgid \"old\"\nmsgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"b\"\n" + common,
        header + "\nmsgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"\"\n\"more\"\n" + common,
        header + "\nmsgctxt \"000001\"\nmsgid \"a\\tb\"\nmsgstr \"c\\\"\"\n" + common,
        header + "\nmsgctxt \"000001\"\nmsgid \"a\" \nmsgstr \"b\"\n" + common,
        header + "\nmsgctxt \"000001\"\nmsgid \"a\"\n" + common,
        header + common + "msgstr \"again\"\n",
        header + common + "\nmsgctxt \"000002\"\nmsgid \"a\"\nmsgstr \"b\xC3\"\n",
        header + "\n#. \xFF\nmsgctxt \"000002\"\nmsgid \"a\"\nmsgstr \"b\"\n",
        header + common + "\nmsgctxt \"000002\"\nmsgid \"a\"\nmsgstr \"b\"c\"\n",
        header + common + "\nmsgctxt \"000002\"\nmsgid \"a\"\nmsgstr \"b",
    };
    // Two strings count as the same only if they lie at the same offsets, not merely if they read
    // alike.
    const auto same_string = [](const po::po_string& a, const po::po_string& b) {
        return a.first == b.first && a.last == b.last && a.line == b.line &&
               a.present == b.present && a.plain == b.plain;
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::string lines = text;
        for (std::size_t at = lines.find("msgctxt \""); at != std::string::npos;
             at = lines.find("msgctxt \"", at + 1)) {
            // The character 7 places on is the blank after "msgctxt". A tab takes its place one
            // for one, so the text keeps its length and the offsets of the two readings can be
            // compared directly.
            lines[at + 7] = '\t';
        }
        texts_problem problem_one;
        texts_problem problem_lines;
        const std::optional<po::po_file> one = read_po(bytes_of(text), problem_one);
        const std::optional<po::po_file> each = read_po(bytes_of(lines), problem_lines);
        ASSERT_EQ(one.has_value(), each.has_value());
        // When both are refused there are no entries to compare; the problem must then agree in
        // line, column and words.
        if (!one) {
            EXPECT_EQ(problem_one.line, problem_lines.line);
            EXPECT_EQ(problem_one.column, problem_lines.column);
            EXPECT_EQ(problem_one.what, problem_lines.what);
            continue;
        }
        ASSERT_EQ(one->entries().size(), each->entries().size());
        for (std::size_t k = 0; k < one->entries().size(); ++k) {
            const po::po_entry& a = one->entries()[k];
            const po::po_entry& b = each->entries()[k];
            SCOPED_TRACE("entry " + std::to_string(k));
            EXPECT_EQ(a.line, b.line);
            // The comments are compared as offsets too, so the short way must find the same start
            // and end of them and not just the same text.
            EXPECT_EQ(a.comments_first, b.comments_first);
            EXPECT_EQ(a.comments_last, b.comments_last);
            EXPECT_TRUE(same_string(a.context, b.context));
            EXPECT_TRUE(same_string(a.id, b.id));
            EXPECT_TRUE(same_string(a.translation, b.translation));
            EXPECT_TRUE(same_string(a.previous_id, b.previous_id));
            EXPECT_EQ(a.fuzzy, b.fuzzy);
            EXPECT_EQ(a.obsolete, b.obsolete);
        }
    }
}

// A file of many pieces of the UTF-8 check: bytes that are not UTF-8 are
// found at their line and column wherever they lie against the pieces'
// ends, a letter cut by a piece's end is read whole, and a problem of the
// grammar before them is told first in PO, after them in CSV (where the
// bytes are checked before anything else).
TEST(ExchangeReaders, FindBytesThatAreNotUtf8WhereverTheyLieAgainstThePieces) {
    constexpr std::size_t piece = std::size_t{1} << 18;
    // 997 letters in a row make most of each line a place where a byte can be replaced without
    // touching a quote or a keyword.
    const std::string filler(997, 'a');
    std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    // The 4096 bytes past three pieces leave room to put bytes on and after the end of the third,
    // with valid text behind them.
    while (po.size() < 3 * piece + 4096) {
        po += "\nmsgctxt \"000001\"\nmsgid \"" + filler + "\"\nmsgstr \"" + filler + "\"\n";
    }
    std::string csv = "context,target\n";
    while (csv.size() < 3 * piece + 4096) {
        csv += "\"id:000001\",\"" + filler + "\"\n";
    }
    // Where a line's text of filler holds `at`, the nearest such offset on.
    const auto in_filler = [](const std::string& text, std::size_t at, std::size_t size) {
        // Looks for a run with one more 'a' on either side than the letter needs and returns the
        // place inside it, so what is put there never touches a quote.
        while (text.compare(at, size + 2, std::string(size + 2, 'a')) != 0) {
            ++at;
        }
        return at + 1;
    };
    // The column is counted in bytes, which equals characters here because the line is ASCII up to
    // the fault. On the first line rfind gives npos, and adding 1 makes it 0, the start of the
    // text.
    const auto line_and_column = [](const std::string& text, std::size_t at) {
        const std::size_t line_start = text.rfind('\n', at - 1) + 1;
        return "line " +
               std::to_string(
                   1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) +
               ", column " + std::to_string(at - line_start + 1);
    };
    for (const bool is_po : {true, false}) {
        const std::string& base = is_po ? po : csv;
        for (const std::size_t near : {piece, 2 * piece, 3 * piece}) {
            for (const std::size_t back : {0, 1, 2, 3}) {
                SCOPED_TRACE(std::string(is_po ? "PO" : "CSV") + ", near " + std::to_string(near) +
                             " less " + std::to_string(back));
                // A letter of three bytes across the piece's end reads whole.
                const std::size_t letter = in_filler(base, near - back - 1, 3);
                std::string whole = base;
                // Three bytes replace three, so the lines and offsets after the letter do not
                // move.
                whole.replace(letter, 3, "\xE1\xBA\xBF");
                texts_problem problem;
                EXPECT_TRUE(is_po ? read_po(bytes_of(whole), problem).has_value()
                                  : csv::csv_file::read(bytes_of(whole), problem).has_value())
                    << problem.line << ": " << problem.what;
                // Cut, it is found where it starts.
                std::string cut = base;
                // Only the first two of the letter's three bytes are put in, and an 'a' follows
                // them. The character can then never be completed, and it has to be reported at
                // its first byte, even when that byte lies in the piece before.
                cut.replace(letter, 2, "\xE1\xBA");
                const std::optional<bool> read =
                    is_po ? std::optional<bool>(read_po(bytes_of(cut), problem).has_value())
                          : std::optional<bool>(
                                csv::csv_file::read(bytes_of(cut), problem).has_value());
                EXPECT_FALSE(*read);
                EXPECT_EQ("line " + std::to_string(problem.line) + ", column " +
                              std::to_string(problem.column) + ": " + problem.what,
                          line_and_column(cut, letter) + ": bytes that are not UTF-8");
            }
        }
        // A quote inside a string near the start, and the bad bytes far on.
        std::string both = base;
        // The bad byte is put in first and the quote second. Both replace one byte with one, so
        // the order does not shift either of them.
        both.replace(in_filler(both, 3 * piece, 1), 1, "\xFF");
        const std::size_t quote = in_filler(both, 100, 1);
        both.replace(quote, 1, "\"");
        texts_problem problem;
        if (is_po) {
            EXPECT_FALSE(read_po(bytes_of(both), problem).has_value());
            EXPECT_EQ(problem.what, "a quote inside a string, which must be written \\\"");
        } else {
            EXPECT_FALSE(csv::csv_file::read(bytes_of(both), problem).has_value());
            EXPECT_EQ(problem.what, "bytes that are not UTF-8");
        }
    }
}

// ---- Names -----------------------------------------------------------------

// The UTF-8 check that goes a piece at a time (so that the memory behind
// it can be given back) finds what the check of the whole text finds,
// wherever a fault lies against the pieces' ends, and says only offsets it
// has gone past.
TEST(Utf8Check, APieceAtATimeFindsWhatTheWholeFinds) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::string valid;
    // Characters of one, two, three and four bytes take turns, so the ends of the pieces fall at
    // varying places among them. The length leaves room for the last fault, four bytes from the
    // end of the third piece on.
    while (valid.size() < 3 * piece + 100) {
        valid += "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xC3\xA0 \xF0\x9F\x98\x80 ";
    }
    struct fault {
        std::size_t at;
        std::string bytes;
    };
    const fault faults[] = {
        {0, ""},                                  // none
        {piece - 1, "\xE1\xBA"},                  // a letter cut at the end of a piece
        {piece - 2, "\xFF"},                      // a byte no character has
        {piece, "\x80"},                          // a lone continuing byte just after
        {piece + 1, "\xC0\xAF"},                  // an overlong form
        {2 * piece - 3, "\xED\xA0\x80"},          // a surrogate across the end
        {2 * piece - 2, "\x80\x80\x80\x80\x80"},  // more continuing bytes than any character has
        {3 * piece, "\xF4\x90\x80\x80"},          // past U+10FFFF
    };
    // Keeps each offset it is told, in the order of the calls, so that the order can be checked
    // afterwards and not only the last value.
    struct offsets final : bytes_passed {
        std::vector<std::size_t> seen;
        void passed(std::size_t offset) override { seen.push_back(offset); }
    };
    for (const fault& f : faults) {
        std::string text = valid;
        text.replace(f.at, f.bytes.size(), f.bytes);
        offsets told;
        // The check of the whole text is the measure, not f.at: the bytes put in may cut a
        // character that starts before them, and then the first fault lies earlier than f.at.
        const std::size_t whole = exchange_text::first_not_utf8(text);
        // The 7 stands for where the text begins in a larger file. It is added to the offsets
        // told, but not to the result.
        EXPECT_EQ(exchange_text::first_not_utf8(text, &told, 7), whole) << f.at;
        if (f.bytes.empty()) {
            EXPECT_EQ(whole, text.size());
        } else {
            EXPECT_LT(whole, text.size()) << f.at;
        }
        for (std::size_t i = 0; i < told.seen.size(); ++i) {
            // An offset that is told may lead to the memory before it being given back, so it must
            // not lie past the fault, whose place is still needed. The offsets must also rise, for
            // what has been passed once is not passed again.
            EXPECT_LE(told.seen[i], 7 + whole) << f.at;
            EXPECT_TRUE(i == 0 || told.seen[i] > told.seen[i - 1]) << f.at;
        }
        // With a fault two pieces in or later, at least one offset has to have been told. Without
        // this, a check that never told any would pass the loop above.
        if (whole >= 2 * piece) {
            EXPECT_FALSE(told.seen.empty()) << f.at;
        }
    }
}

TEST(EntryNames, SpellTheIdentifierAndTheRepeat) {
    // The half bytes 0, 1, 2, A, F, F become 0, 1, 2, ':', '?', '?'. A first occurrence has no
    // suffix, so each name has just one spelling.
    EXPECT_EQ(name_text({{0x01, 0x2A, 0xFF}, 1}), "012:??");
    EXPECT_EQ(name_text({{0, 0, 1}, 12}), "000001#12");
    EXPECT_EQ(read_name("012:??"), (entry_name{{0x01, 0x2A, 0xFF}, 1}));
    EXPECT_EQ(read_name("000001#2"), (entry_name{{0, 0, 1}, 2}));
    // Too short, too long, and '@', which comes just after '?'. #1 and #02 are refused although
    // they could be understood, since otherwise two spellings would mean one entry.
    for (const char* bad : {"00001", "0000001", "00000@", "000001#", "000001#1", "000001#02",
                            "000001#x", "", "123"}) {
        EXPECT_FALSE(read_name(bad).has_value()) << bad;
    }
    // A spreadsheet's number detection drops the leading zeros.
    EXPECT_EQ(read_name("123", true), (entry_name{{0, 0x01, 0x23}, 1}));
    EXPECT_EQ(read_name("123#2", true), (entry_name{{0, 0x01, 0x23}, 2}));
    EXPECT_FALSE(read_name("12:", true).has_value());

    const std::vector<entry_id> ids = {{0, 0, 1}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}};
    const entry_names names(ids);
    // 000001 stands at positions 0, 2 and 3 and so has the occurrences 1, 2 and 3, counted in the
    // order of the table. 000002 between them has a count of its own.
    EXPECT_EQ(names.occurrence_of(0), 1u);
    EXPECT_EQ(names.occurrence_of(2), 2u);
    EXPECT_EQ(names.occurrence_of(3), 3u);
    EXPECT_EQ(names.find({{0, 0, 1}, 3}, 0), std::optional<std::size_t>(3));
    EXPECT_EQ(names.find({{0, 0, 2}, 1}, 1), std::optional<std::size_t>(1));
    // The identifier is in the table, but only once, so a second occurrence of it is not found.
    EXPECT_FALSE(names.find({{0, 0, 2}, 2}, 0).has_value());
    EXPECT_EQ(names.count_of({0, 0, 1}), 3u);
    EXPECT_EQ(names.count_of({0, 0, 3}), 0u);

    // Tables in rising order, falling, and rising up to a repeat, next to
    // the one before it or far from it; the bytes of an identifier compare
    // from the first.
    const struct {
        std::vector<entry_id> ids;
        std::vector<std::uint32_t> occurrences;
    } tables[] = {
        {{}, {}},
        {{{0, 0, 7}}, {1}},
        {{{0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {1, 0, 0}, {0xFF, 0xFF, 0xFF}}, {1, 1, 1, 1, 1}},
        {{{0, 0, 3}, {0, 0, 2}, {0, 0, 1}}, {1, 1, 1}},
        {{{0, 0, 1}, {0, 0, 2}, {0, 0, 2}, {0, 0, 3}}, {1, 1, 2, 1}},
        {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {1, 1, 1, 2}},
        {{{1, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {1, 1, 2}},
    };
    for (const auto& table : tables) {
        const entry_names these(table.ids);
        for (std::size_t k = 0; k < table.ids.size(); ++k) {
            EXPECT_EQ(these.occurrence_of(k), table.occurrences[k])
                << "entry " << k << " of " << table.ids.size();
        }
    }
}

// ---- The shown form ----------------------------------------------------------

// The units the reference decoder gives for `text` in `mode`, up to the
// first zero unit.
std::u16string reference_units(const bytes& text, std::uint8_t mode) {
    // The reference decoder stands apart from the code under test, so a mistake in the program's
    // conversion cannot also be in the expected text.
    const bytes units = reference::reference_convert(text, mode);
    std::u16string out;
    // Each unit is two bytes, the low one first. The condition leaves out a last odd byte, and a
    // zero unit ends the loop because nothing after it is shown.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const auto u = static_cast<char16_t>(units[i] | units[i + 1] << 8);
        if (u == 0) {
            break;
        }
        out += u;
    }
    return out;
}

TEST(ShownText, ALineBreakOfItsOwnShowsAsTheLineBreak) {
    // In a single-byte text CR and LF each show as a break, so 41 0D 0A gives two. A zero byte or
    // a byte with no character ends the text, and the note says which of them it was, since the
    // units alone look the same.
    const struct {
        const char* what;
        character_set set;
        bytes text;
        std::u16string units;
        text_notes notes;
    } cases[] = {
        {"single-byte line feed", character_set::single_byte, {0x41, 0x0A, 0x42}, u"A\nB", {}},
        {"single-byte carriage return",
         character_set::single_byte,
         {0x41, 0x0D, 0x0A},
         u"A\n\n",
         {false, false, true, false}},
        {"a zero byte ends what shows",
         character_set::single_byte,
         {0x41, 0x0A, 0x00, 0x42},
         u"A\n",
         {false, true, false, false}},
        {"cut at an unmapped byte",
         character_set::single_byte,
         {0x41, 0x5F, 0x42},
         u"A",
         {true, false, false, false}},
        // 0A 4E is the unit 4E0A; the dump reads 20 4E.
        {"raw copy: a line-break byte inside a unit",
         character_set::raw_copy,
         {0x0A, 0x4E, 0x41},
         u"\u4E20A",
         {}},
        {"raw copy: a last odd line feed",
         character_set::raw_copy,
         {0x41, 0x4E, 0x0A},
         u"\u4E41\n",
         {}},
        {"double-byte lone line feed", character_set::double_byte, {0x41, 0x0A, 0x42}, u"A\nB", {}},
        // B1 0A makes a pair, as the B1 20 that the dump reads does.
        {"double-byte trail byte",
         character_set::double_byte,
         {0xB1, 0x0A, 0x41},
         reference_units({0xB1, 0x20, 0x41}, mode_double_byte),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        text_shower shower(c.set);
        // The string starts with other text in it, so a shower that added to it, or left it alone
        // for an empty result, would be noticed.
        std::u16string units = u"left over";
        const text_notes notes = shower.show(c.text.data(), c.text.size(), units);
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(notes.cut, c.notes.cut);
        EXPECT_EQ(notes.zero_byte, c.notes.zero_byte);
        EXPECT_EQ(notes.carriage_return, c.notes.carriage_return);
    }
}

// ---- The export and the insertion ----------------------------------------------

// Texts that hold what a dump cannot show, and what PO needs escapes or the
// notation for: line breaks, a carriage return, a zero byte with bytes after
// it, an unmapped byte, quotes, a backslash, a tab, control characters,
// empty texts, a repeated identifier, the notation written out, a lone
// surrogate (row S), and a text past the end of the file.
data_file tricky_file(const language_row& row) {
    std::vector<fixture::text_entry> entries;
    // Each kind of character set has its own traps, so the bytes are chosen by mode and not by
    // language. The first identifier comes again in each list, which makes names with #2, and for
    // row V also #3.
    if (row.mode == mode_single_byte) {
        entries = {{{0, 0, 1}, encode_vietnamese("Xin chào thế giới")},
                   {{0, 0, 2}, encode_vietnamese("Tiếng Việt\ncó dấu\r")},
                   {{0, 0, 3}, {0x41, 0x00, 0x42, 0x0A}},
                   {{0, 0, 4}, {0x41, 0x5F, 0x42}},
                   {{0, 0, 5}, bytes_of("say \"hi\", then go \\ \t")},
                   {{0, 0, 6}, {0x04, 0x07, 0x41, 0x01}},
                   {{0, 0, 1}, bytes_of("<U+0004> the same identifier again")},
                   {{0, 0, 7}, {}},
                   {{0, 0, 1}, {}}};
    } else if (row.mode == mode_double_byte) {
        // 41 B0 ends in a lead byte without its second byte, and in B0 A1 0D B0 A1 a carriage
        // return stands between two whole pairs.
        entries = {{{0, 0, 1}, {0xC4, 0xE3, 0xBA, 0xC3, 0x41}},
                   {{0, 0, 2}, {0x41, 0x09, 0x0A, 0x42, 0x22}},
                   {{0, 0, 3}, {0x41, 0xB0}},
                   {{0, 0, 4}, {0xB0, 0xA1, 0x0D, 0xB0, 0xA1}},
                   {{0, 0, 1}, {0x5C, 0x04}},
                   {{0, 0, 6}, {}}};
    } else {
        // The units 4E22 and 4E5C have the bytes of a quote and of a backslash as their low
        // halves. Neither may be escaped, because in this mode only whole units count. Several
        // texts have an odd last byte as well.
        entries = {{{0, 0, 1}, encode_utf16le("你好，世界")},
                   {{0, 0, 2}, {0x60, 0x4F, 0x41}},
                   {{0, 0, 3}, {0x0A, 0x4E, 0x41, 0x00, 0x42, 0x43}},
                   {{0, 0, 4}, encode_utf16le("𝄞")},
                   {{0, 0, 5}, {0x01, 0xD8, 0x41, 0x4E}},
                   {{0, 0, 1}, {0x22, 0x4E, 0x5C, 0x4E, 0x04}},
                   {{0, 0, 6}, {}}};
    }
    data_file file;
    file.put_table(row.table_offset, row.text_base, entries, 0x10);
    // Bytes beyond the texts, so that the text block is not the end of the file. A rewriting that
    // lost or moved them would fail the comparisons of whole files.
    file.put(row.text_base + 0x400, {0x77, 0x77});
    return file;
}

bytes export_of(const bytes& file, const language_row& row, const export_request& request,
                std::string* notices = nullptr) {
    // Input, output and messages all stay in memory here, so no file is touched and the test can
    // read each of them afterwards.
    const input_file input(file);
    output_sink output;
    console_stream messages;
    const walk_result walked = export_texts(input, output, row, request, messages);
    // The walk must have stopped at the table's own end marker. A table that ran on to the end of
    // the file would give other entries than the test built.
    EXPECT_EQ(walked.end, walk_end::end_marker);
    // The output is closed before its memory is read, so that anything still buffered is in it.
    output.close();
    if (notices != nullptr) {
        *notices = messages.memory();
    }
    return output.memory();
}

// When the insertion is refused `done` is empty, `file` stays empty too, and the reason is in
// `messages`. Tests therefore ask for `done` before they look at the file.
struct inserted {
    std::optional<insertion> done;
    bytes file;
    std::string messages;
};

inserted insert(const bytes& in, const bytes& texts, const language_row& row,
                const texts_options& options = {}) {
    console_stream err;
    // The values in braces are evaluated from left to right, so the insertion has finished before
    // err.memory() is read. In another order the messages would still be empty. The two names
    // given here appear in the messages whatever the format of the texts is.
    inserted result{insert_texts(input_file(in, "in.dat"), input_file(texts, "texts.po"), row,
                                 row.letter, err, options),
                    {},
                    err.memory()};
    if (result.done) {
        // The new file belongs to the result of the insertion, so its bytes are copied out for
        // comparing.
        const auto size = static_cast<std::size_t>(result.done->file.size());
        const std::uint8_t* all = result.done->file.bytes_at(0, size);
        result.file.assign(all, all + size);
    }
    return result;
}

std::vector<texts_line> dumped_lines(const bytes& file, const language_row& row) {
    const std::optional<reference::reference_walk> walk =
        reference::walk_reference(file, row, row.letter, std::uint64_t{1} << 30);
    // A failed walk is reported here and gives an empty list. The sizes and lines compared by the
    // callers then fail too, and nothing empty is dereferenced.
    EXPECT_TRUE(walk.has_value());
    return walk ? testing::lines_of_dump(walk->output) : std::vector<texts_line>{};
}

// The entries of a PO or CSV file as the model has them, read back with
// the program's readers, for editing.
std::vector<exchange_entry> entries_of(const bytes& text) {
    texts_problem problem;
    // Name, texts, fuzzy, obsolete and the previous original are read back. The index, the notes
    // and the comments are not, so a file written again from these entries differs from the export
    // in them, which does not matter for putting texts back.
    std::vector<exchange_entry> entries;
    // The format is found from the contents and not from a name, in the way the inserter has to do
    // it.
    if (texts_format_of(text) == texts_format::xliff) {
        const std::optional<xliff::xliff_file> file = xliff::xliff_file::read(text, problem);
        EXPECT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
        // If the file was refused the loop runs over an empty list, so the failure above is the
        // only one and the test goes on.
        for (const xliff::xliff_unit& u : file ? file->units() : std::vector<xliff::xliff_unit>{}) {
            exchange_entry entry;
            entry.name = *read_name(u.name);
            file->text_units(u.source, entry.original);
            file->text_units(u.target, entry.translation);
            entry.fuzzy = u.fuzzy;
            entry.obsolete = u.obsolete;
            // An XLIFF or PO file can tell an absent previous original from an empty one, so
            // `present` decides and an empty string is kept as such.
            if (u.previous.present) {
                entry.previous.emplace();
                file->text_units(u.previous, *entry.previous);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }
    if (texts_format_of(text) == texts_format::csv) {
        const std::optional<csv::csv_file> file = csv::csv_file::read(text, problem);
        EXPECT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
        for (const csv::csv_entry& e : file ? file->entries() : std::vector<csv::csv_entry>{}) {
            exchange_entry entry;
            // The prefix "id:" keeps a spreadsheet from taking the name for a number. It is cut
            // off by length, so this helper needs a file in which each context has it, as the
            // export writes them.
            entry.name = *read_name(file->utf8(e.context).substr(csv::name_prefix.size()));
            file->units(e.source, entry.original);
            file->units(e.target, entry.translation);
            entry.fuzzy = e.fuzzy;
            entry.obsolete = e.obsolete;
            std::u16string previous;
            file->units(e.previous_source, previous);
            // A CSV column is there in each record, so an empty field is the only sign that there
            // is no previous original.
            if (!previous.empty()) {
                entry.previous = previous;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }
    const std::optional<po::po_file> file = read_po(text, problem);
    EXPECT_TRUE(file.has_value()) << problem.line << ": " << problem.what;
    for (const po::po_entry& e : file ? file->entries() : std::vector<po::po_entry>{}) {
        exchange_entry entry;
        entry.name = *read_name(file->utf8(e.context));
        file->units(e.id, entry.original);
        file->units(e.translation, entry.translation);
        entry.fuzzy = e.fuzzy;
        entry.obsolete = e.obsolete;
        if (e.previous_id.present) {
            entry.previous.emplace();
            file->units(e.previous_id, *entry.previous);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Only the format is set. What stays at its default means no other language as the source and no
// merge.
export_request request_for(texts_format format) {
    export_request request;
    request.format = format;
    return request;
}

TEST(ExportPo, TheEntriesCarryNameIndexOriginalAndNotes) {
    const bytes in = tricky_file(row_v).contents();
    std::string notices;
    const bytes po = export_of(in, row_v, {}, &notices);
    // The index in the notice counts from 0: entry 3 is 000004, whose byte 5F has no character.
    // The zero byte and the carriage return are told in the file's notes only.
    EXPECT_EQ(notices, "Read from 0x057dd4\n3 Text cut at unmapped character\nTotal= 9\n");
    const std::string text(po.begin(), po.end());
    EXPECT_NE(text.find("\"Language: vi\\n\"\n"), std::string::npos);
    // The 18 bytes are the 17 of the text up to the last letter and the carriage return. It shows
    // as a final \n, so the note has to say that the text would not come back with the same byte
    // once it is changed.
    EXPECT_NE(
        text.find("\n#. index 1; bytes: 18\n#. the text holds a carriage return, shown as a line "
                  "break; a changed text writes line breaks as line feeds\n"
                  "msgctxt \"000002\"\nmsgid \"\"\n\"Tiếng Việt\\n\"\n\"có dấu\\n\"\n"
                  "msgstr \"\"\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\n#. index 2; bytes: 4\n#. the text holds a zero byte, which ends what is "
                        "shown\nmsgctxt \"000003\"\nmsgid \"A\"\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("\n#. index 3; bytes: 3\n#. the text is cut at a byte with no character: what "
                  "follows is not shown\nmsgctxt \"000004\"\nmsgid \"A\"\n"),
        std::string::npos);
    // The text itself holds the characters <U+0004>. Its '<' is written as a notation, or reading
    // it back would give a control character in place of eight letters.
    EXPECT_NE(text.find("msgctxt \"000001#2\"\nmsgid \"<U+003C>U+0004> the same identifier "
                        "again\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("msgctxt \"000001#3\"\nmsgid \"\"\nmsgstr \"\"\n"), std::string::npos);
    // The bytes 04 and 07 travel as notations, while 01 stands in the file as it is, since gettext
    // takes that one.
    EXPECT_NE(text.find("msgid \"<U+0004><U+0007>A\x01\"\n"), std::string::npos);
}

TEST(ExportPo, ATextPastTheEndOfTheFileSaysSo) {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, {{{0, 0, 1}, bytes_of("abc")}}, 0x10);
    // The text starts at 0x10 past the base, so only "ab" is left of "abc". The table lies before
    // the texts and is still whole, and the walk ends at its marker.
    file.resize(row_v.text_base + 0x12);
    std::string notices;
    const bytes po = export_of(file.contents(), row_v, {}, &notices);
    EXPECT_EQ(notices,
              "Read from 0x057dd4\n0 Text runs past the end of the input file\nTotal= 1\n");
    const std::string text(po.begin(), po.end());
    EXPECT_NE(text.find("#. the text runs past the end of the data file: its bytes there read "
                        "as 0xFF\n"),
              std::string::npos);
}

TEST(ExportExchange, ATextLargerThanTheOutputsBufferIsWrittenWholeInItsPlace) {
    // Each unit may take 8 bytes: this text's room is several times the
    // output's buffer, and the entries around it are written in the buffer.
    const bytes large = large_text_of_quotes(300000, 1000);
    data_file file;
    file.put_table(
        row_v.table_offset, row_v.text_base,
        {{{0, 0, 1}, bytes_of("before")}, {{0, 0, 2}, large}, {{0, 0, 3}, bytes_of("after")}},
        0x10);
    for (const texts_format format : exchange_formats) {
        SCOPED_TRACE(format_name(format));
        const bytes exported = export_of(file.contents(), row_v, request_for(format));
        const std::string text(exported.begin(), exported.end());
        // The same quote becomes two bytes in PO and in CSV but stays one in XLIFF, where it needs
        // no escape inside an element.
        std::string quoted;
        for (const std::uint8_t b : large) {
            if (b == '"') {
                quoted += format == texts_format::po    ? "\\\""
                          : format == texts_format::csv ? "\"\""
                                                        : "\"";
            } else {
                quoted += static_cast<char>(b);
            }
        }
        // The expected piece runs from the end of the entry before the large text to the start of
        // the one after it. A text written whole but ahead of what was still buffered would be
        // caught by this.
        const std::string expected =
            format == texts_format::xliff
                ? "<source>before</source>\n<target state=\"needs-translation\"/>\n<note "
                  "from=\"textdump\">index 0; bytes: 6</note>\n</trans-unit>\n<trans-unit "
                  "id=\"000002\" resname=\"000002\" maxbytes=\"300000\" maxwidth=\"300000\" "
                  "size-unit=\"char\" xml:space=\"preserve\">\n<source>" +
                      quoted +
                      "</source>\n<target state=\"needs-translation\"/>\n<note "
                      "from=\"textdump\">index 1; bytes: 300000</note>\n</trans-unit>\n<trans-unit "
                      "id=\"000003\""
            : format == texts_format::po
                ? "\nmsgid \"before\"\nmsgstr \"\"\n\n#. index 1; bytes: 300000\nmsgctxt "
                  "\"000002\"\nmsgid \"" +
                      quoted +
                      "\"\nmsgstr \"\"\n\n#. index 2; bytes: 5\nmsgctxt \"000003\"\nmsgid \"after\""
                : "\"before\",\"\",\"index 0; bytes: 6\",\"False\",\"\",\"\",\"False\"\r\n\"id:"
                  "000002\",\"" +
                      quoted +
                      "\",\"\",\"index 1; bytes: "
                      "300000\",\"False\",\"\",\"\",\"False\"\r\n\"id:000003\",\"after\"";
        EXPECT_NE(text.find(expected), std::string::npos);
    }
}

// An index's digits made from the number and stepped on from it, across
// every carry into a new digit.
TEST(IndexDigits, AreTheDecimalDigitsMadeOrSteppedOn) {
    // Three steps from 8, 9, 98, 99, 1099 and 999999 cross a carry each, from 9 to 10 or from
    // 999999 to 1000000. The last number is 5 below the largest of 64 bits, so three steps reach
    // 20 digits without overflowing.
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{8}, std::size_t{9}, std::size_t{98}, std::size_t{99},
          std::size_t{1099}, std::size_t{999999}, std::size_t{18446744073709551610u}}) {
        exchange_text::index_digits digits(n);
        EXPECT_EQ(digits.text(), std::to_string(n));
        for (std::size_t step = 1; step <= 3; ++step) {
            digits.step();
            EXPECT_EQ(digits.text(), std::to_string(n + step));
        }
        char out[24];
        // put writes the digits without a zero at the end and returns their number, so the string
        // has to be built with that length.
        EXPECT_EQ(std::string(out, digits.put(out)), std::to_string(n + 3));
    }
}

// A count's digits, across every length the writer treats apart.
TEST(CountDigits, AreTheDecimalDigits) {
    for (const std::uint32_t n :
         {0u, 7u, 9u, 10u, 42u, 99u, 100u, 507u, 999u, 1000u, 65536u, 300000u, 4294967295u}) {
        // The largest count, 4294967295, has exactly 10 digits. No zero follows them, so this room
        // is just enough.
        char out[10];
        EXPECT_EQ(std::string(out, exchange_text::put_count(out, n)), std::to_string(n));
    }
}

// Most texts are written straight from their bytes, with no units between;
// a merge takes every text through its units. A merge with an old file of
// no entries changes nothing, so the two ways must give the same file for
// every text: each byte alone and between letters, and random texts of
// bytes or units of every kind (escapes, the notation, '<', line breaks,
// zero bytes, surrogates, odd lengths), the last one ending at the end of
// the file.
TEST(ExportExchange, TextsWrittenFromTheirBytesAreWrittenAsThroughTheirUnits) {
    std::mt19937 random(18);
    const auto pick = [&random](std::initializer_list<std::uint32_t> choices) {
        return *(choices.begin() + random() % choices.size());
    };
    for (const language_row* row : {&row_v, &row_s}) {
        SCOPED_TRACE(row->letter);
        std::vector<fixture::text_entry> entries;
        const auto add = [&entries](bytes text) {
            const auto k = static_cast<std::uint32_t>(entries.size());
            // The identifier is the entry's position in two bytes, so no name repeats as long as
            // there are fewer than 65536 entries.
            entries.push_back({{0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)},
                               std::move(text)});
        };
        for (unsigned b = 0; b < 256; ++b) {
            add({static_cast<std::uint8_t>(b)});
            // For row V this puts the byte between letters. For row S the same four bytes are two
            // units, and b is the high half of the first, so each high byte is met once.
            add({'a', static_cast<std::uint8_t>(b), 'z', 'y'});
        }
        for (int t = 0; t < 600; ++t) {
            bytes text;
            const std::size_t length = random() % 48;
            for (std::size_t i = 0; i < length; ++i) {
                if (row->mode == mode_single_byte) {
                    // Each third text takes any byte at all. The others draw from letters, markup
                    // and mapped characters, because among evenly random bytes a zero or an
                    // unmapped one would soon cut most texts short.
                    text.push_back(static_cast<std::uint8_t>(
                        t % 3 == 0 ? random() % 256
                                   : pick({'a', 'b', ' ', 0x80, 0xE9, 0x7B, '&', '>'})));
                    continue;
                }
                // Evenly random units seldom hit the borders that matter, so two texts of three
                // draw from them: 7FF and 800, where UTF-8 goes from two to three bytes, the
                // halves of a pair, and the units that need an escape, a notation or a
                // placeholder.
                const std::uint32_t unit =
                    t % 3 == 0 ? random() % 0x10000
                               : pick({0x4E2D, 0x6587, 0x41, 0xE9, 0x7FF, 0x800, 0xD834, 0xDD1E,
                                       0xFFFF, 0xFFFE, '"', '\\', '<', '\t', 0x04, 0x0B, '&', '>'});
                text.push_back(static_cast<std::uint8_t>(unit));
                text.push_back(static_cast<std::uint8_t>(unit >> 8));
            }
            // Each fifth text of a two-byte row gets one byte more, so the last unit is
            // incomplete.
            if (row->mode != mode_single_byte && t % 5 == 0) {
                text.push_back(static_cast<std::uint8_t>(random() % 256));
            }
            add(std::move(text));
        }
        add(bytes_of("<U+0004><U+003C><"));
        add(bytes_of("abcdefghijklmnopqrstuvwxyz"));
        // The texts after the table, and the file ending where the last
        // text does.
        const std::uint32_t first =
            row->text_base > row->table_offset
                ? 0x10
                : row->table_offset + static_cast<std::uint32_t>(21 * (entries.size() + 2));
        data_file file;
        const std::vector<std::uint32_t> pointers =
            file.put_table(row->table_offset, row->text_base, entries, first);
        // The file is cut right behind the last text, without the zero byte that follows the
        // others. Code that reads a few bytes at a time must not need any beyond that end.
        file.resize(row->text_base + pointers.back() + entries.back().text.size());
        for (const texts_format format : exchange_formats) {
            SCOPED_TRACE(format_name(format));
            const bytes straight = export_of(file.contents(), *row, request_for(format));
            texts_problem problem;
            // An old file with a header and no entries: it has nothing to carry over, so all that
            // the merge changes is the way the texts are written.
            const bytes no_entries = file_in(format, {});
            std::optional<merge_source> merge = merge_source::read(no_entries, problem);
            ASSERT_TRUE(merge.has_value()) << problem.what;
            export_request request = request_for(format);
            // The request holds a pointer, so `merge` has to live until the export is done.
            request.merge = &*merge;
            const bytes through_units = export_of(file.contents(), *row, request);
            EXPECT_EQ(std::string(straight.begin(), straight.end()),
                      std::string(through_units.begin(), through_units.end()));
        }
    }
}

TEST(InsertExchange, AnUneditedExportAndOneWhoseTranslationsEqualTheOriginalsGiveTheFileBack) {
    for (const texts_format format : exchange_formats)
        for (const language_row* row : {&row_v, &row_s, &row_g}) {
            SCOPED_TRACE(std::string(format_name(format)) + " " + row->letter);
            const bytes in = tricky_file(*row).contents();
            const bytes po = export_of(in, *row, request_for(format));
            // In a fresh export each translation is empty, and an empty translation means that the
            // text is kept. Nothing is encoded again, and the result has to be the same bytes.
            const inserted unedited = insert(in, po, *row);
            ASSERT_TRUE(unedited.done.has_value()) << unedited.messages;
            EXPECT_BYTES(in, unedited.file);
            EXPECT_EQ(unedited.done->format, format);
            EXPECT_EQ(unedited.done->changed, 0u);

            // Every translation the original as shown: line breaks, cut texts,
            // zero bytes and a carriage return keep their bytes.
            std::vector<exchange_entry> entries = entries_of(po);
            for (exchange_entry& e : entries) {
                // Now each entry with text in it is translated, with just what the export showed.
                // Encoded again, the cut text or the one with a zero byte would lose bytes, so the
                // inserter has to see that the text equals the old one as shown and keep the old
                // bytes.
                e.translation = e.original;
            }
            const inserted same = insert(in, file_in(format, entries), *row);
            ASSERT_TRUE(same.done.has_value()) << same.messages;
            EXPECT_BYTES(in, same.file);
            EXPECT_EQ(same.done->changed, 0u);
            // An empty original gives an empty translation, which counts as untranslated. The
            // others count as translated although none of them changed.
            const auto translated = std::count_if(
                entries.begin(), entries.end(), [](const auto& e) { return !e.original.empty(); });
            EXPECT_EQ(same.done->entries.translated, static_cast<std::size_t>(translated));
        }
}

TEST(InsertExchange, KeptTextsOfEveryLengthAndPlaceAreCheckedAsTheOldFileShowsThem) {
    // A text running past the end of the file; a text of quotes larger than
    // the walk's output buffer, between two short ones. Each is kept,
    // whether the first text is kept or changed.
    data_file past_end;
    past_end.put_table(row_v.table_offset, row_v.text_base,
                       {{{0, 0, 1}, bytes_of("first")}, {{0, 0, 2}, bytes_of("abcdef")}}, 0x10);
    // From 0x10 to 0x18 there are 8 bytes, but "first" and "abcdef" need 11 and a zero byte
    // between them. The second text is therefore cut by the end of the file.
    past_end.resize(row_v.text_base + 0x18);
    // One byte longer than in the export's test and with quotes every 999 bytes, so neither the
    // length nor the quotes fall on round offsets.
    const bytes large = large_text_of_quotes(300001, 999);
    data_file long_text;
    long_text.put_table(
        row_v.table_offset, row_v.text_base,
        {{{0, 0, 1}, bytes_of("first")}, {{0, 0, 2}, large}, {{0, 0, 3}, bytes_of("after")}}, 0x10);
    for (const data_file* file : {&past_end, &long_text}) {
        const bytes in = file->contents();
        const std::vector<texts_line> old_lines = dumped_lines(in, row_v);
        for (const texts_format format : exchange_formats) {
            SCOPED_TRACE(format_name(format));
            const bytes exported = export_of(in, row_v, request_for(format));
            const inserted unedited = insert(in, exported, row_v);
            ASSERT_TRUE(unedited.done.has_value()) << unedited.messages;
            EXPECT_BYTES(in, unedited.file);

            std::vector<exchange_entry> entries = entries_of(exported);
            ASSERT_EQ(entries.size(), old_lines.size());
            // One letter more than "first", so the texts behind it may have to move. The kept ones
            // must still show what they showed before, wherever they end up.
            entries[0].translation = u"firsts";
            const inserted edited = insert(in, file_in(format, entries), row_v);
            ASSERT_TRUE(edited.done.has_value()) << edited.messages;
            EXPECT_EQ(edited.done->changed, 1u);
            std::vector<texts_line> lines = old_lines;
            lines[0].text = u"firsts";
            EXPECT_EQ(dumped_lines(edited.file, row_v), lines);
        }
    }
}

TEST(InsertExchange, EditsDumpBackAsEditedWhateverTheOrderOfTheEntries) {
    std::mt19937 random(5);
    for (const texts_format format : exchange_formats)
        for (const language_row* row : {&row_v, &row_s, &row_g}) {
            const bytes in = tricky_file(*row).contents();
            const std::vector<texts_line> before = dumped_lines(in, *row);
            const std::vector<exchange_entry> exported =
                entries_of(export_of(in, *row, request_for(format)));
            // Entries and lines are matched by position from here on, which holds only while the
            // export has one entry for each line of the dump.
            ASSERT_EQ(exported.size(), before.size());
            for (int round = 0; round < 30; ++round) {
                SCOPED_TRACE(std::string(format_name(format)) + " row " + row->letter + ", round " +
                             std::to_string(round));
                std::vector<exchange_entry> entries = exported;
                std::vector<texts_line> expected = before;
                for (std::size_t k = 0; k < entries.size(); ++k) {
                    if (random() % 2 == 0) {
                        // At least one character, because an empty translation would mean that the
                        // text is kept and the expectation below would be wrong.
                        entries[k].translation = testing::random_held_text(
                            random, character_set_of(row->mode), 1 + random() % 20, true);
                        expected[k].text = entries[k].translation;
                        // The dump shows a line break inside a text as a blank, so the expected
                        // line gets the same change, while the translation keeps its break.
                        for (char16_t& u : expected[k].text) {
                            u = u == u'\n' ? u' ' : u;
                        }
                    }
                }
                // An entry left out keeps its text, and the order is the file's.
                const std::size_t left_out = random() % entries.size();
                // Whatever translation the entry was given goes with it, so the expected line is
                // the old one again. The inserter has to count the entry as missing and not refuse
                // the file.
                expected[left_out] = before[left_out];
                entries.erase(entries.begin() + static_cast<long>(left_out));
                // After this an entry's place in the file says nothing about its place in the
                // table, so the names alone have to find it.
                std::shuffle(entries.begin(), entries.end(), random);
                const inserted r = insert(in, file_in(format, entries), *row);
                ASSERT_TRUE(r.done.has_value()) << r.messages;
                EXPECT_EQ(r.done->entries.missing, 1u);
                EXPECT_EQ(dumped_lines(r.file, *row), expected);
            }
        }
}

// What the inserter takes for each entry is the translation as the file's
// reader reads it, however its bytes lie: long runs of ASCII and runs that
// end at any byte, characters of two, three and four bytes, the notation
// and a '<' that is not one, escapes, doubled quotes, line breaks and CRs.
// The last text ends the file but for its closing quote and line end.
TEST(InsertExchange, EveryTranslationIsTheUnitsTheReaderReads) {
    // The lengths lie around sixteen: a run of exactly 16 ASCII letters, one whose sixteenth is
    // 'é', and that one after another such run. The last ones are a single letter each, shorter
    // than any block.
    const std::u16string translations[] = {
        u"The quick brown fox jumps over the lazy dog, twice: the quick brown fox",
        u"0123456789abcdef",
        u"0123456789abcdeé",
        u"0123456789abcdefé0123456789abcdeé",
        u"Xin chào thế giới, tiếng Việt có dấu và không dấu",
        u"你好，世界你好，世界你好，世界你好",
        u"a 𝄞 and \U0001F600 between ASCII on both sides 𝄞",
        u"a\x04z\xD800x\xDFFF lone halves and control characters in the notation",
        u"<U+0041> is not the notation, <b>nor</b> this <U+004",
        u"say \"hi\", then go \\ \t and \"quote\" again",
        u"one\ntwo\n\nthree lines and a break at the end\n",
        u"a\r\nb\rc, a CR LF and a lone CR",
        u"",
        u"é",
        u"x",
    };
    std::vector<entry_id> ids;
    std::vector<exchange_entry> entries;
    for (std::size_t k = 0; k < std::size(translations); ++k) {
        ids.push_back({0, 1, static_cast<std::uint8_t>(k + 1)});
        exchange_entry e;
        e.index = k;
        e.name = {ids.back(), 1};
        e.original = u"old";
        e.translation = translations[k];
        entries.push_back(e);
    }
    for (const texts_format format : exchange_formats) {
        SCOPED_TRACE(format_name(format));
        const bytes texts = file_in(format, entries);
        // These are the units to compare with, and not translations[k]. The test asks whether two
        // ways of reading one file agree; what the writers make of a text is tested elsewhere.
        const std::vector<exchange_entry> read = entries_of(texts);
        ASSERT_EQ(read.size(), entries.size());
        texts_problem problem;
        const std::optional<texts_input> input = texts_input::read(texts, ids, {}, problem);
        ASSERT_TRUE(input.has_value()) << problem.line << ": " << problem.what;
        // One of the translations is the empty string, and it is the only one not counted.
        EXPECT_EQ(input->counts().translated, entries.size() - 1);
        std::u16string units = u"left over";
        // One room for every view, left longer than a shorter text after a
        // longer one.
        std::u16string room = u"left over";
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(input->keeps(k), read[k].translation.empty()) << "entry " << k;
            input->text_units(k, units);
            EXPECT_EQ(units, read[k].translation) << "entry " << k;
            // The view may lie in `room`, which the next call uses again, so it is compared at
            // once and not kept.
            const std::span<const char16_t> view = input->text_view(k, room);
            EXPECT_EQ(std::u16string(view.begin(), view.end()), read[k].translation)
                << "entry " << k;
        }
    }
}

// The digest of a texts file taken ahead of an exchange file's reader, and
// the memory given back behind both.
class digest_ahead final : public bytes_ahead {
  public:
    explicit digest_ahead(std::size_t size) : size_(size) {}
    std::size_t ahead(std::size_t end) override {
        // Moves forward to `end` but never past the file, and never back when an earlier end is
        // asked for.
        done_ = std::max(done_, std::min(size_, end));
        // What is held is what the digest has read and the reader has not yet given back. If more
        // were given back than the digest had read, the difference of unsigned numbers would wrap
        // to a huge value, and the test's limit would catch that as well.
        most_held_ = std::max(most_held_, done_ - given_back_);
        return done_;
    }
    std::size_t ready_tail() const override { return size_; }
    std::size_t size_;
    std::size_t done_ = 0;
    std::size_t given_back_ = 0;
    std::size_t most_held_ = 0;
};
class given_back final : public bytes_passed {
  public:
    explicit given_back(digest_ahead& digest) : digest_(digest) {}
    void passed(std::size_t offset) override {
        // Takes the furthest offset told so far, so a smaller one that comes later cannot make
        // memory count as held again.
        digest_.given_back_ = std::max(digest_.given_back_, offset);
    }
    digest_ahead& digest_;
};

TEST(InsertExchange, TheDigestAheadOfTheReaderHoldsAPieceOfTheFileAtATime) {
    std::vector<entry_id> ids;
    std::vector<exchange_entry> entries;
    // 40000 texts of 200 letters are 8,000,000 bytes. The names and the markup around them bring
    // each format past the 8 MiB asked for below.
    const std::u16string text(200, u'x');
    for (std::size_t k = 0; k < 40000; ++k) {
        ids.push_back({static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                       static_cast<std::uint8_t>(k)});
        exchange_entry e;
        e.index = k;
        e.name = {ids.back(), 1};
        e.original = u"old";
        e.translation = text;
        entries.push_back(e);
    }
    for (const texts_format format : exchange_formats) {
        SCOPED_TRACE(format_name(format));
        const bytes texts = file_in(format, entries);
        ASSERT_GT(texts.size(), std::size_t{8} << 20);
        digest_ahead digest(texts.size());
        given_back passed(digest);
        texts_problem problem;
        const std::optional<texts_input> input =
            texts_input::read(texts, ids, {}, problem, &passed, &digest);
        ASSERT_TRUE(input.has_value()) << problem.line << ": " << problem.what;
        // The whole file must have gone through the digest by the time the reader is done, or it
        // would be the digest of a part only.
        EXPECT_EQ(digest.done_, texts.size());
        // The file is more than 8 MiB, so at most 2 MiB held at once shows that memory is given
        // back along the way and not at the end.
        EXPECT_LE(digest.most_held_, std::size_t{2} << 20);
    }
}

// The check of the new file writes each translation's line, a line break as
// the blank, eight units at a time, and looks for marks that compose in the
// same pass: a break and a mark at every place of a block and of what
// follows the last block give the text put back, composed.
TEST(InsertExchange, TheCheckFindsBreaksAndMarksAtEveryPlaceOfAText) {
    std::vector<fixture::text_entry> table;
    std::vector<exchange_entry> entries;
    std::vector<texts_line> expected;
    // Lengths up to 19 cover two blocks of eight units and three units after them. With each place
    // of the mark in each length there are 190 entries.
    for (std::size_t n = 1; n <= 19; ++n) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = entries.size();
            const entry_id id{0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
            table.push_back({id, encode_vietnamese("old")});
            // The break lands on every place of a block too, as n grows.
            const std::u16string before(i, u'x');
            const std::u16string after = std::u16string(n - 1 - i, u'x');
            const std::u16string tail(i % 9, u'z');
            // For n = 3 and i = 1 the text typed is x, e, the accent, x, the break and z. The
            // accent is a unit of its own here and joins the letter before it.
            const std::u16string typed = before + u"e\u0301" + after + u"\n" + tail;
            // The same example shows as x, é, x, a blank and z, one unit fewer than typed. The
            // break is therefore found at one place in the units read and at another in the line
            // written.
            const std::u16string shown = before + u"\u00E9" + after + u" " + tail;
            exchange_entry e;
            e.index = k;
            e.name = {id, 1};
            e.original = u"old";
            e.translation = typed;
            entries.push_back(e);
            // The dump's line names an entry by its six digits, the high half of each byte first,
            // so the expected name is spelled in the same way.
            std::string digits;
            for (const std::uint8_t byte : id) {
                digits += line_format::digit_of(byte >> 4);
                digits += line_format::digit_of(byte & 0x0F);
            }
            expected.push_back({digits, shown});
        }
    }
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, table, 0x10);
    const bytes in = file.contents();
    for (const texts_format format : exchange_formats) {
        SCOPED_TRACE(format_name(format));
        const inserted r = insert(in, file_in(format, entries), row_v);
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        EXPECT_EQ(dumped_lines(r.file, row_v), expected);
    }
}

// Row V's texts 000001, 000002, 000001 again, as a PO file would name them.
data_file small_file() {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, encode_vietnamese("Xin chào")},
                    {{0, 0, 2}, encode_vietnamese("Tạm biệt")},
                    {{0, 0, 1}, encode_vietnamese("Xin chào")}},
                   0x10);
    return file;
}

std::string po_with(const std::string& entries) {
    return "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n" + entries;
}

// The entries are matched as the file is read, but a problem of the file's
// own is told before any problem of its names, wherever each lies.
TEST(InsertExchange, AProblemOfTheFileComesBeforeAProblemOfItsNames) {
    const bytes in = small_file().contents();
    // Its identifier is not in the table of small_file, so this entry alone would be refused. It
    // comes first in the file, and each case has to report the later fault instead.
    const std::string unknown = "\nmsgctxt \"000003\"\nmsgid \"a\"\nmsgstr \"b\"\n";
    // In the first case the string "b" ends in column 10 and an x follows. The reader looks for
    // the closing quote at the end of the line, so it reports column 13, just past the x, and not
    // the x itself.
    const struct {
        bytes texts;
        std::string message;
    } cases[] = {
        {bytes_of(po_with(unknown + "\nmsgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"b\" x\n")),
         "line 11, column 13: expected the string's closing quote at the end of the line"},
        {bytes_of(po_with(unknown + "\nmsgctxt \"000001\"\nmsgid \"a\"\nmsgstr \"\\xFF\"\n")),
         "line 11: a string whose escapes give bytes that are not UTF-8"},
        {bytes_of(po_with(unknown + "\nmsgctxt \"000001\"\nmsgid \"a\"\n")),
         "line 9: an entry without msgstr"},
        {bytes_of("context,target\nid:000003,b\nid:000001,\"b\"c\n"),
         "line 3, column 13: a quote inside a quoted field, which must be written \"\""},
        {bytes_of("context,target\nid:000003,b\nid:000001,\"b\n"),
         "line 3, column 11: a quoted field without its closing quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const inserted r = insert(in, c.texts, row_v);
        EXPECT_FALSE(r.done.has_value());
        EXPECT_EQ(r.messages, "textinsert: texts file 'texts.po', " + c.message + "\n");
    }
}

TEST(InsertPo, NamesThatAreNotInTheTableOrComeTwiceAreRefusedWithTheirLine) {
    const bytes in = small_file().contents();
    const struct {
        std::string entries;
        std::string message;
    } cases[] = {
        {"\nmsgctxt \"000003\"\nmsgid \"a\"\nmsgstr \"b\"\n",
         "line 5: identifier 000003 is not in the table"},
        {"\nmsgctxt \"000002#2\"\nmsgid \"a\"\nmsgstr \"b\"\n",
         "line 5: 000002#2: the table has 1 entry of identifier 000002"},
        {"\nmsgctxt \"000001#2\"\nmsgid \"a\"\nmsgstr \"\"\n\n#, fuzzy\nmsgctxt "
         "\"000001#2\"\nmsgid \"a\"\nmsgstr \"b\"\n",
         "line 10: 000001#2 comes twice; its first entry is at line 5"},
        {"\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n",
         "line 5: '1' is not an entry's name: six identifier characters ('0'-'9', ':'-'?'), "
         "and '#2', '#3' ... for the repeats of an identifier"},
        {"\nmsgid \"a\"\nmsgstr \"b\"\n",
         "line 5: an entry without msgctxt, which holds the entry's identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const inserted r = insert(in, bytes_of(po_with(c.entries)), row_v);
        EXPECT_FALSE(r.done.has_value());
        EXPECT_EQ(r.messages, "textinsert: texts file 'texts.po', " + c.message + "\n");
    }
}

TEST(InsertPo, EmptyAndFuzzyTranslationsKeepTheTextUnlessFuzzyOnesAreTaken) {
    const bytes in = small_file().contents();
    // One entry for each reason to keep a text: an empty translation, a fuzzy one and an obsolete
    // one. The obsolete entry counts as if it were not in the file, so 000001#2 is the one that is
    // missing.
    const std::string po = po_with(
        "\nmsgctxt \"000001\"\nmsgid \"Xin chào\"\nmsgstr \"\"\n"
        "\n#, fuzzy\nmsgctxt \"000002\"\nmsgid \"Tạm biệt\"\nmsgstr \"Hẹn gặp lại\"\n"
        "\n#~ msgctxt \"000001#2\"\n#~ msgid \"Xin chào\"\n#~ msgstr \"Chào\"\n");
    const inserted kept = insert(in, bytes_of(po), row_v);
    ASSERT_TRUE(kept.done.has_value()) << kept.messages;
    EXPECT_BYTES(in, kept.file);
    EXPECT_EQ(kept.done->entries.untranslated, 1u);
    EXPECT_EQ(kept.done->entries.fuzzy, 1u);
    EXPECT_EQ(kept.done->entries.missing, 1u);
    // The option takes fuzzy translations, and only 000002 changes by it. The obsolete entry still
    // does not go back in, so the last text stays as it was.
    const inserted taken = insert(in, bytes_of(po), row_v, {true});
    ASSERT_TRUE(taken.done.has_value()) << taken.messages;
    EXPECT_EQ(taken.done->changed, 1u);
    const std::vector<texts_line> lines = dumped_lines(taken.file, row_v);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, units_of("Xin chào"));
    EXPECT_EQ(lines[1].text, units_of("Hẹn gặp lại"));
    EXPECT_EQ(lines[2].text, units_of("Xin chào"));
}

// A character the row cannot hold is reported where it stands in the PO
// file, in a string over several lines too.
TEST(InsertPo, ACharacterTheRowCannotHoldIsReportedAtItsLineAndColumn) {
    const bytes in = small_file().contents();
    const std::string po = po_with(
        "\nmsgctxt \"000002\"\nmsgid \"Tạm biệt\"\nmsgstr \"\"\n\"Hẹn \\\"gặp\\\"\\n\"\n"
        "\"lại ~ nhé\"\n");
    const inserted r = insert(in, bytes_of(po), row_v);
    EXPECT_FALSE(r.done.has_value());
    EXPECT_EQ(r.messages,
              "textinsert: texts file 'texts.po', line 9, column 6: '~' is not in the character "
              "set of language V\n");
}

data_file file_of(const std::vector<std::pair<std::uint8_t, std::string>>& texts) {
    std::vector<fixture::text_entry> entries;
    for (const auto& [id, text] : texts) {
        // The number becomes the last byte of the identifier and the others are 0, so the tests
        // can speak of entry 1 or 8.
        entries.push_back({{0, 0, id}, encode_vietnamese(text)});
    }
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, entries, 0x10);
    return file;
}

const exchange_entry* find_entry(const std::vector<exchange_entry>& entries, std::uint8_t id,
                                 bool obsolete = false) {
    for (const exchange_entry& e : entries) {
        // Only the last byte is compared, which is enough for files made by file_of. Live and
        // obsolete entries are looked up apart, so a test can tell that an entry is still there
        // but no longer in use.
        if (e.name.id[2] == id && e.obsolete == obsolete) {
            return &e;
        }
    }
    return nullptr;
}

// A file translated, then its data file changed: originals rewritten,
// entries added and removed. Every translation of the old file is kept,
// kept fuzzy or kept obsolete, and the summary counts them.
TEST(Merge, EveryTranslationIsAccountedFor) {
    for (const texts_format format : exchange_formats) {
        SCOPED_TRACE(format_name(format));
        const bytes before =
            file_of({{1, "Một"}, {2, "Hai"}, {3, "Ba"}, {4, "Bốn"}, {5, "Năm"}, {6, "Sáu"}})
                .contents();
        std::vector<exchange_entry> old = entries_of(export_of(before, row_v, request_for(format)));
        ASSERT_EQ(old.size(), 6u);
        for (exchange_entry& e : old) {
            // Entry 6 stays untranslated. It is also gone from the new data file, so it shows that
            // an entry without a translation is dropped and not kept as obsolete.
            if (e.name.id[2] != 6) {
                e.translation = u"dịch " + e.original;
            }
        }
        old[2].fuzzy = true;
        old[2].translator_comments = {"check this one"};
        // An entry already obsolete in the old file, whose identifier comes back.
        exchange_entry back;
        back.name = {{0, 0, 8}, 1};
        back.original = u"Tám";
        back.translation = u"dịch Tám";
        // Its identifier is not in the old data file, but it is in the new one, with the same
        // original.
        back.obsolete = true;
        old.push_back(back);

        const bytes after =
            file_of({{1, "Một"}, {2, "Hai mới"}, {3, "Ba"}, {5, "Năm mới"}, {7, "Bảy"}, {8, "Tám"}})
                .contents();
        const bytes old_bytes = file_in(format, old);
        texts_problem problem;
        std::optional<merge_source> merge = merge_source::read(old_bytes, problem);
        ASSERT_TRUE(merge.has_value()) << problem.what;
        export_request request = request_for(format);
        request.merge = &*merge;
        const bytes merged_po = export_of(after, row_v, request);
        const std::vector<exchange_entry> merged = entries_of(merged_po);

        const exchange_entry* same = find_entry(merged, 1);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->translation, u"dịch Một");
        EXPECT_FALSE(same->fuzzy);
        const exchange_entry* changed = find_entry(merged, 2);
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->original, units_of("Hai mới"));
        // The old translation stays with the new original, marked fuzzy, and the old original is
        // kept beside it, so a translator can see what has changed.
        EXPECT_EQ(changed->translation, u"dịch Hai");
        EXPECT_TRUE(changed->fuzzy);
        EXPECT_EQ(changed->previous, std::optional<std::u16string>(u"Hai"));
        const exchange_entry* already_fuzzy = find_entry(merged, 3);
        ASSERT_NE(already_fuzzy, nullptr);
        EXPECT_TRUE(already_fuzzy->fuzzy);
        // The original of 000003 is the same as before, so there is no previous one to show. The
        // entry is fuzzy only because the old file already had it so.
        EXPECT_FALSE(already_fuzzy->previous.has_value());
        const std::string merged_text(merged_po.begin(), merged_po.end());
        EXPECT_NE(
            merged_text.find(format == texts_format::po ? "# check this one\n#. index 2; bytes: 2"
                             : format == texts_format::csv
                                 ? "\"index 2; bytes: 2\",\"True\",\"check this one\""
                                 : "<note from=\"textdump\">index 2; bytes: 2</note>\n<note "
                                   "from=\"translator\">check this one</note>"),
            std::string::npos)
            << merged_text;
        const exchange_entry* added = find_entry(merged, 7);
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(added->translation.empty());
        const exchange_entry* revived = find_entry(merged, 8);
        ASSERT_NE(revived, nullptr);
        EXPECT_EQ(revived->translation, u"dịch Tám");
        // The original is the same as in the obsolete entry, and still the translation comes back
        // fuzzy and does not go into the data file by itself.
        EXPECT_TRUE(revived->fuzzy);
        const exchange_entry* gone = find_entry(merged, 4, true);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->translation, u"dịch Bốn");
        EXPECT_EQ(find_entry(merged, 6, true), nullptr);  // untranslated: it goes
        EXPECT_EQ(merged.size(), 7u);
        // Obsolete entries come last.
        EXPECT_TRUE(merged.back().obsolete);

        // The counts are filled while the export runs, so they are read only after it.
        const merge_counts& counts = merge->counts();
        EXPECT_EQ(counts.kept, 2u);      // 1, 3
        EXPECT_EQ(counts.fuzzy, 3u);     // 2, 5, 8
        EXPECT_EQ(counts.added, 1u);     // 7
        EXPECT_EQ(counts.obsolete, 1u);  // 4
        // The old file's six translations, each once.
        EXPECT_EQ(counts.kept + counts.fuzzy + counts.obsolete, 6u);

        // Put back: the one kept translation that is not fuzzy changes its text.
        const inserted r = insert(after, merged_po, row_v);
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        // Entry 3 is kept as well, but it is fuzzy and so passed over. That leaves only 000001 to
        // change.
        EXPECT_EQ(r.done->changed, 1u);
        EXPECT_EQ(dumped_lines(r.file, row_v)[0].text, u"dịch Một");
    }
}

// ---- CSV -------------------------------------------------------------------------

TEST(CsvWriter, WritesRfc4180RecordsWithEveryFieldQuoted) {
    write_buffer out;
    csv::append_header(out);
    exchange_entry e;
    e.index = 4;
    e.name = {{0, 0, 1}, 2};
    // A quote is doubled, and the break, the tab and the control character stand as they are
    // inside the quotes. Only the lone surrogate needs the notation, since UTF-8 cannot hold it.
    e.original = u"say \"hi\", then\ngo\t\x04\xD800";
    // These eight characters look like the notation, so their '<' has to be written as one for
    // them to read back as text.
    e.translation = u"<U+D800>";
    e.notes = {"a note"};
    e.fuzzy = true;
    csv::append_entry(out, e);
    EXPECT_EQ(out.view(),
              "\xEF\xBB\xBF\"context\",\"source\",\"target\",\"developer_comments\",\"fuzzy\","
              "\"translator_comments\",\"previous_source\",\"obsolete\"\r\n"
              "\"id:000001#2\",\"say \"\"hi\"\", then\ngo\t\x04<U+D800>\",\"<U+003C>U+D800>\","
              "\"index 4; a note\",\"True\",\"\",\"\",\"False\"\r\n");
}

std::string utf16_of(std::string_view utf8, bool big_endian) {
    // The byte-order mark comes first, FE FF or FF FE. It is what tells the reader that the file
    // is UTF-16 and which byte of a unit is first.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // The text is taken as UTF-16 units, so a character outside the first plane would give its two
    // halves, each in the byte order asked for.
    for (const char16_t u : units_of(utf8)) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

// What spreadsheets and translation platforms save: each file translates
// 000002 and the second 000001, and leaves the first 000001.
TEST(CsvReader, TakesWhatSpreadsheetsAndPlatformsSave) {
    const bytes in = small_file().contents();
    // The columns are found by their names in the header row, so they may come in any order, some
    // may be left out and others added. In the last case the obsolete row names 000009, which the
    // table does not have, and that is no reason to refuse the file.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"as written",
         "\xEF\xBB\xBF\"context\",\"source\",\"target\",\"fuzzy\"\r\n\"id:000001\",\"Xin "
         "chào\",\"\",\"False\"\r\n\"id:000002\",\"Tạm biệt\",\"Hẹn gặp lại\",\"False\"\r\n"
         "\"id:000001#2\",\"Xin chào\",\"Chào\",\"False\"\r\n"},
        {"semicolons, no mark, line feeds, bare fields, other columns in another order",
         "notes;target;context\nx;;id:000001\ny;Hẹn gặp lại;id:000002\n;Chào;id:000001#2\n"},
        {"tabs in UTF-16LE with its mark",
         utf16_of("context\ttarget\r\nid:000002\tHẹn gặp lại\r\nid:000001#2\tChào\r\n", false)},
        {"UTF-16BE with its mark",
         utf16_of("\"context\",\"target\"\r\n\"id:000002\",\"Hẹn gặp lại\"\r\n\"id:000001#2\","
                  "\"Chào\"\r\n",
                  true)},
        // Read as 8-bit, the mark lands in the first cell with the quotes;
        // saved again, only cells that need them are quoted.
        {"a spreadsheet that took the mark for text",
         "\"\xEF\xBB\xBF\"\"context\"\"\",source,target,fuzzy\nid:000002,Tạm biệt,Hẹn gặp "
         "lại,FALSE\nid:000001#2,Xin chào,Chào,FALSE\n"},
        {"names without the prefix, their leading zeros lost",
         "context,target\n2,Hẹn gặp lại\n1#2,Chào\n"},
        {"a fuzzy row and an obsolete one are passed over",
         "context,target,fuzzy,obsolete\nid:000002,Hẹn gặp lại,,\nid:000001#2,Chào,False,"
         "False\nid:000001,Sai,True,False\nid:000009,Cũ,False,True\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const inserted r = insert(in, bytes_of(c.text), row_v);
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        EXPECT_EQ(r.done->format, texts_format::csv);
        const std::vector<texts_line> lines = dumped_lines(r.file, row_v);
        ASSERT_EQ(lines.size(), 3u);
        // The first 000001 has an empty target, a fuzzy one or no row at all, depending on the
        // case. All of these have to leave its text.
        EXPECT_EQ(lines[0].text, units_of("Xin chào"));
        EXPECT_EQ(lines[1].text, units_of("Hẹn gặp lại"));
        EXPECT_EQ(lines[2].text, units_of("Chào"));
    }
    // A line break in a quoted field, saved as CR LF there too.
    const inserted broken =
        insert(in, bytes_of("context,target\r\nid:000002,\"Hẹn\r\ngặp lại\"\r\n"), row_v);
    ASSERT_TRUE(broken.done.has_value()) << broken.messages;
    // CR LF inside the field is one line break, so one blank shows in the dump and not two.
    EXPECT_EQ(dumped_lines(broken.file, row_v)[1].text, units_of("Hẹn gặp lại"));
}

TEST(CsvReader, RefusesWithTheLineAndColumn) {
    const bytes in = small_file().contents();
    // A field that is never closed is reported at its opening quote, column 13 in that case,
    // because its end is the end of the file. The row "2,b" is a repeat of 000002, since the
    // missing zeros are filled in before the names are compared.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"context,source\nid:000001,a\n",
         "line 1: the header row has no target column (it names the columns context, source, "
         "target, ...)"},
        {"source,target\na,b\n",
         "line 1: the header row has no context column (it names the columns context, source, "
         "target, ...)"},
        {"context,target\n\"id:000001\",\"ab\ncd\n",
         "line 2, column 13: a quoted field without "
         "its closing quote"},
        {"context,target\n\"id:000001\",\"a\"b\"\n",
         "line 2, column 15: a quote inside a quoted field, which must be written \"\""},
        {"context,target\nid:000001,\xC3(\n", "line 2, column 11: bytes that are not UTF-8"},
        // Bytes that are not UTF-8 are told before any other problem.
        {"context,target\n\"id:000001\",\"a\"b\"\nid:000002,\xC3(\n",
         "line 3, column 11: bytes that are not UTF-8"},
        {"context,target\nid:000009,a\nid:000002,\xC3(\n",
         "line 3, column 11: bytes that are not UTF-8"},
        {"contex\xC3,target\nid:000002,a\n", "line 1, column 7: bytes that are not UTF-8"},
        {utf16_of("context,target\n", false) + "\x01\xD8",
         "line 2, column 1: an unpaired UTF-16 surrogate D801"},
        {"context,target\nid:000009,a\n", "line 2: identifier 000009 is not in the table"},
        {"context,target\nid:000002,a\n2,b\n",
         "line 3: 000002 comes twice; its first entry is at line 2"},
        {"context,target\nid:00000x,a\n",
         "line 2: '00000x' is not an entry's name: six identifier characters ('0'-'9', ':'-'?'), "
         "and '#2', '#3' ... for the repeats of an identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const inserted r = insert(in, bytes_of(c.text), row_v);
        EXPECT_FALSE(r.done.has_value());
        EXPECT_EQ(r.messages, "textinsert: texts file 'texts.po', " + c.message + "\n");
    }
}

// Under the export's own header row, the export's common record is read in
// one look; the same header with a name in capitals, which reads as the same
// columns, sends the same bytes through the fields read one at a time. Both
// give the same records, with the same lines and offsets, and the same
// problems.
TEST(CsvReader, TheCommonRecordTakenInOneLookIsWhatItsFieldsGive) {
    const std::string header =
        "\xEF\xBB\xBF\"context\",\"source\",\"target\",\"developer_comments\",\"fuzzy\","
        "\"translator_comments\",\"previous_source\",\"obsolete\"\r\n";
    // `texts` brings the source and the target together, each with its own quotes and the comma
    // between them, so a case can put a broken quote into either. `end` takes the place of the
    // line end.
    const auto record = [](std::string_view name, std::string_view texts, std::string_view fuzzy,
                           std::string_view end) {
        return "\"id:" + std::string(name) + "\"," + std::string(texts) +
               ",\"index 0; bytes: 3\",\"" + std::string(fuzzy) + "\",\"\",\"\",\"False\"" +
               std::string(end);
    };
    const std::string common = record("000001", "\"ab\",\"\"", "False", "\r\n");
    // The cases after the first leave the common form in one point each: breaks in a field, filled
    // comments, notes over two lines, a column too many or too few, blank lines, bare fields, a
    // lone CR, and files that stop or go wrong inside a record.
    const std::string cases[] = {
        common + record("000002", "\"é\",\"x\"", "True", "\r\n") +
            record("000001#2", "\"\",\"y\"", "False", ""),
        common + record("000002", "\"a\nb\",\"say \"\"hi\"\"\n\n\"", "False", "\n") + common,
        common + record("000002", "\"a\r\nb\",\"c\"", "False", "\r\n") + common,
        common + "\"id:000002\",\"a\",\"b\",\"index 1\",\"False\",\"said\",\"\",\"False\"\r\n" +
            "\"id:000003\",\"a\",\"b\",\"index 2\",\"True\",\"\",\"old\",\"False\"\r\n" +
            "\"id:000004\",\"a\",\"b\",\"\",\"False\",\"\",\"\",\"True\"\r\n" + common,
        common +
            "\"id:000002\",\"a\",\"b\",\"index 1; note\nmore\",\"False\",\"\",\"\",\"False\"\n" +
            common,
        common + record("000002", "\"a\",\"b\"", "False", ",\"\"\r\n") + common,
        common + "\"id:000002\",\"a\",\"b\",\"index 1\",\"False\",\"\",\"\"\r\n" + common,
        common + "\r\n\n" + common,
        common + record("000002", "\"a\",\"b\"", "false", "\r\n") +
            "id:000003,a,b,index 2,FALSE,,,False\r\n" + common,
        common + record("000002", "\"a\",\"b\"", "False", "\r"),
        common + record("000002", "\"a\",\"b\"", "False", "x\r\n"),
        common + "\"id:000002\",\"a\",\"b\",\"index 1\",\"False\",\"\",\"\"",
        common + "\"id:000002\",\"ab",
        common + record("000002", "\"a\"b\",\"c\"", "False", "\r\n"),
        common + record("000002", "\"a\",\"b\xC3\"", "False", "\r\n"),
        common + record("0000\"2", "\"a\",\"b\"", "False", "\r\n"),
    };
    // The offsets have to agree, as well as whether a field is quoted, is there at all, and can be
    // taken without being decoded.
    const auto same_field = [](const csv::csv_field& a, const csv::csv_field& b) {
        return a.first == b.first && a.last == b.last && a.line == b.line && a.quoted == b.quoted &&
               a.present == b.present && a.plain == b.plain;
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::string fields = header + text;
        // The first "context" is the one in the header row. Its capitals take the same seven
        // bytes, so each later offset is the same in both files.
        fields.replace(fields.find("context"), 7, "CONTEXT");
        const bytes one_bytes = bytes_of(header + text);
        const bytes fields_bytes = bytes_of(fields);
        texts_problem problem_one;
        texts_problem problem_fields;
        const std::optional<csv::csv_file> one = csv::csv_file::read(one_bytes, problem_one);
        const std::optional<csv::csv_file> each = csv::csv_file::read(fields_bytes, problem_fields);
        ASSERT_EQ(one.has_value(), each.has_value());
        // Both readings were refused, so there are no records, and the problem itself is compared
        // instead.
        if (!one) {
            EXPECT_EQ(problem_one.line, problem_fields.line);
            EXPECT_EQ(problem_one.column, problem_fields.column);
            EXPECT_EQ(problem_one.what, problem_fields.what);
            continue;
        }
        ASSERT_EQ(one->entries().size(), each->entries().size());
        for (std::size_t k = 0; k < one->entries().size(); ++k) {
            const csv::csv_entry& a = one->entries()[k];
            const csv::csv_entry& b = each->entries()[k];
            SCOPED_TRACE("record " + std::to_string(k));
            EXPECT_EQ(a.line, b.line);
            EXPECT_TRUE(same_field(a.context, b.context));
            EXPECT_TRUE(same_field(a.source, b.source));
            EXPECT_TRUE(same_field(a.target, b.target));
            EXPECT_TRUE(same_field(a.translator_comments, b.translator_comments));
            EXPECT_TRUE(same_field(a.previous_source, b.previous_source));
            EXPECT_EQ(a.fuzzy, b.fuzzy);
            EXPECT_EQ(a.obsolete, b.obsolete);
        }
    }
}

TEST(CsvReader, ACharacterTheRowCannotHoldIsReportedAtItsLineAndColumn) {
    const inserted r =
        insert(small_file().contents(),
               bytes_of("context,target\nid:000002,\"Hẹn \"\"gặp\"\"\nlại ~ nhé\"\n"), row_v);
    EXPECT_FALSE(r.done.has_value());
    EXPECT_EQ(r.messages,
              "textinsert: texts file 'texts.po', line 3, column 5: '~' is not in the character "
              "set of language V\n");
}

// ---- XLIFF -----------------------------------------------------------------------

TEST(XliffWriter, WritesAUnitWithItsNameBytesStateAndPlaceholders) {
    exchange_entry e;
    e.index = 4;
    // The half byte C is spelled '<' in a name, so the resname needs &lt; while the id takes the
    // hexadecimal digit and '_' for the '#'. The two spellings in one unit show which attribute
    // holds which.
    e.name = {{0x01, 0x2C, 0xFF}, 2};
    // Markup characters, a control character, a lone surrogate, a pair and
    // U+FFFF; a line break is a line break.
    e.original = u"a<b&c>\x01" + std::u16string(1, char16_t{0xD800}) + u"\n😀" +
                 std::u16string(1, char16_t{0xFFFF});
    // XML can hold a tab. A carriage return would be read back as a line feed, as XML readers turn
    // line ends into one, so it travels as a placeholder.
    e.translation = u"dịch\t\x0D";
    e.fuzzy = true;
    e.original_bytes = 12;
    e.original_width = 6;
    // The previous original brings an alternative translation into the unit, with the old source
    // and the translation once more. The placeholders in each text are numbered from 1 again.
    e.previous = u"old";
    // In a note the control character becomes U+FFFD and not a placeholder. Notes are there for
    // people to read, and the lost character is not needed to put a text back.
    e.notes = {"a <note> & more\x01"};
    e.translator_comments = {"mine"};
    write_buffer out;
    xliff::append_entry(out, e);
    EXPECT_EQ(out.view(),
              "<trans-unit id=\"012cff_2\" resname=\"012&lt;??#2\" maxbytes=\"12\" maxwidth=\"6\" "
              "size-unit=\"char\" xml:space=\"preserve\">\n"
              "<source>a&lt;b&amp;c&gt;<ph id=\"1\" ctype=\"x-unit\">U+0001</ph><ph id=\"2\" "
              "ctype=\"x-unit\">U+D800</ph>\n😀<ph id=\"3\" ctype=\"x-unit\">U+FFFF</ph></source>\n"
              "<target state=\"needs-review-translation\">dịch\t<ph id=\"1\" "
              "ctype=\"x-unit\">U+000D</ph></target>\n"
              "<alt-trans alttranstype=\"previous-version\">\n<source>old</source>\n"
              "<target>dịch\t<ph id=\"1\" ctype=\"x-unit\">U+000D</ph></target>\n</alt-trans>\n"
              "<note from=\"textdump\">index 4; bytes: 12</note>\n"
              "<note from=\"textdump\">a &lt;note&gt; &amp; more\xEF\xBF\xBD</note>\n"
              "<note from=\"translator\">mine</note>\n"
              "</trans-unit>\n");
    // Read back, the units are the same.
    const bytes file = file_in(texts_format::xliff, {e});
    const std::vector<exchange_entry> back = entries_of(file);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, e.name);
    EXPECT_EQ(back[0].original, e.original);
    EXPECT_EQ(back[0].translation, e.translation);
    EXPECT_TRUE(back[0].fuzzy);
    EXPECT_EQ(back[0].previous, e.previous);
}

// The common unit is written in one piece: a markup character, a control
// character or a letter past ASCII at any place of a run of plain letters
// is escaped, a placeholder or its UTF-8, and reads back as it was.
TEST(XliffWriter, EscapesEveryCharacterOfARunWhereverItStands) {
    // The case of \x1F is written as two literals, because a hexadecimal escape would otherwise
    // take the letters c, d, e and f after it as more digits. The others put the special character
    // first, last and in the middle of a run.
    const struct {
        std::u16string text;
        std::string written;
    } cases[] = {
        {u"abcd&efg<hijkl>mnop", "abcd&amp;efg&lt;hijkl&gt;mnop"},
        {u"&abc<def>", "&amp;abc&lt;def&gt;"},
        {u"abc>", "abc&gt;"},
        {u"abcdefg\x01", "abcdefg<ph id=\"1\" ctype=\"x-unit\">U+0001</ph>"},
        {u"ab\x1F"
         u"cdefgh",
         "ab<ph id=\"1\" ctype=\"x-unit\">U+001F</ph>cdefgh"},
        {u"a\tbc\ndefgh", "a\tbc\ndefgh"},
        {u"~\x7F !Tiếng Việt", "~\x7F !Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
        {u"xyz\u0100wxyz", "xyz\xC4\x80wxyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        exchange_entry e;
        e.name = {{0, 0, 1}, 1};
        e.original = c.text;
        e.translation = c.text;
        e.original_bytes = 40;
        e.original_width = 40;
        write_buffer out;
        xliff::append_entry(out, e);
        const std::string_view unit = out.view();
        // The source has no attributes, so its tag can be matched whole. The target's tag carries
        // a state, so only the '>' that ends it is looked for.
        EXPECT_NE(unit.find("<source>" + c.written + "</source>"), std::string_view::npos) << unit;
        EXPECT_NE(unit.find(">" + c.written + "</target>"), std::string_view::npos) << unit;
        const std::vector<exchange_entry> back = entries_of(file_in(texts_format::xliff, {e}));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].original, c.text);
        EXPECT_EQ(back[0].translation, c.text);
    }
}

// An empty original has no limit (0 would flag every translation): only
// its note gives its bytes.
TEST(XliffWriter, AnEmptyOriginalsNoteGivesItsBytes) {
    exchange_entry e;
    e.index = 7;
    e.name = {{0, 0, 8}, 1};
    // The size is set to 0 and not left out: an entry without a size has no "bytes" in its note,
    // while this one says that the text is known to be empty.
    e.original_bytes = 0;
    write_buffer out;
    xliff::append_entry(out, e);
    EXPECT_EQ(out.view(),
              "<trans-unit id=\"000008\" resname=\"000008\" xml:space=\"preserve\">\n"
              "<source></source>\n<target state=\"needs-translation\"/>\n"
              "<note from=\"textdump\">index 7; bytes: 0</note>\n</trans-unit>\n");
}

TEST(XliffWriter, TheIdIsANameTokenAndSpellsTheName) {
    // The names cover plain digits, half bytes above 9, which a name spells as punctuation, and an
    // occurrence of two digits at the largest identifier.
    for (const entry_name name : {entry_name{{0, 0, 1}, 1}, entry_name{{0x01, 0x2A, 0xFF}, 1},
                                  entry_name{{0xFF, 0xFF, 0xFF}, 12}}) {
        const std::string id = xliff::unit_id(name);
        SCOPED_TRACE(id);
        for (const char c : id) {
            // A name may hold '?' or '<', which an XML name token does not allow, and so the id
            // spells all half bytes in lower-case hexadecimal.
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '_');
        }
        EXPECT_EQ(xliff::name_of_id(id), std::optional<entry_name>(name));
    }
    EXPECT_EQ(xliff::unit_id({{0x01, 0x2A, 0xFF}, 3}), "012aff_3");
    EXPECT_EQ(xliff::name_of_id("012:??"), std::nullopt);  // the digit form is not an id
}

// U+FFFE and U+FFFF send a text of row S through its units: found as a
// unit at any position of texts of every length up to past a few looks of
// sixteen bytes, and not found in the bytes 0xFF 0xFF of two units, in an
// odd last byte, or in units near them.
TEST(XliffWriter, FindsTheUnitsThatTravelAsPlaceholdersWhereverTheyStand) {
    for (std::size_t units = 0; units <= 20; ++units)
        for (const bool odd : {false, true}) {
            // The letter 'a' in each byte gives units of 6161, which are far from those looked
            // for. The odd last byte is FF, so a search that took it for half of a unit would give
            // itself away.
            bytes text(2 * units + (odd ? 1 : 0), 'a');
            if (odd) {
                text.back() = 0xFF;
            }
            SCOPED_TRACE(text.size());
            EXPECT_FALSE(xliff::holds_noncharacter(text.data(), text.size()));
            for (std::size_t at = 0; at < units; ++at) {
                // FE and FF below a high byte of FF are the two units to be found, U+FFFE and
                // U+FFFF, and they have to be found at any place, also as the last whole unit
                // before an odd byte.
                for (const std::uint8_t low : {0xFE, 0xFF}) {
                    bytes with = text;
                    with[2 * at] = low;
                    with[2 * at + 1] = 0xFF;
                    EXPECT_TRUE(xliff::holds_noncharacter(with.data(), with.size())) << at;
                }
                // Each of these shares a byte or most of its bits with the units looked for. FF00
                // as the last unit before the odd FF also puts two bytes FF side by side, which
                // still are not one unit.
                for (const std::uint16_t near : {0xFFFD, 0xFEFF, 0x7FFF, 0xFF7F, 0xFF00}) {
                    bytes with = text;
                    with[2 * at] = static_cast<std::uint8_t>(near);
                    with[2 * at + 1] = static_cast<std::uint8_t>(near >> 8);
                    EXPECT_FALSE(xliff::holds_noncharacter(with.data(), with.size())) << at;
                }
                if (at + 1 < units) {
                    // 0xFF00 then 0x00FF: the bytes FF FF across two units.
                    bytes across = text;
                    // The bytes are 00 FF FF 00. Looked at in steps of one byte they hold FF FF,
                    // but at the even offsets where units start they do not.
                    across[2 * at] = 0x00;
                    across[2 * at + 1] = 0xFF;
                    across[2 * at + 2] = 0xFF;
                    across[2 * at + 3] = 0x00;
                    EXPECT_FALSE(xliff::holds_noncharacter(across.data(), across.size())) << at;
                }
            }
        }
}

std::string xliff_with(const std::string& units) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
           "<file original=\"f\" source-language=\"vi\" datatype=\"plaintext\"><body>\n" +
           units + "</body></file></xliff>\n";
}

// Namespaces go by their URI: any prefix, a default namespace declared
// anew; what another namespace holds is passed over, its text too.
TEST(XliffReader, ReadsTheNamespaceByItsUriAndPassesOverOthers) {
    const bytes in = small_file().contents();
    // The first unit of 000002 lies inside an element of another namespace. It is passed over with
    // all it holds and does not count as the first of a repeated name. In the next one the text is
    // put together from plain characters, a CDATA section and a character reference, without the
    // foreign element between them.
    const std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<t:xliff xmlns:t='urn:oasis:names:tc:xliff:document:1.2' xmlns:o='urn:other' "
        "version='1.2' o:x='1'><t:file original='f' source-language='vi' "
        "datatype='plaintext'><o:header><t:trans-unit id='000002'><t:source>x</t:source>"
        "<t:target>not a unit</t:target></t:trans-unit></o:header><t:body>\n"
        "<trans-unit xmlns='urn:oasis:names:tc:xliff:document:1.2' id='000002' o:y='2'>"
        "<source>Tạm biệt</source><target state='translated'>Hẹn <o:b>hidden</o:b>gặp "
        "<![CDATA[<lại>]]>&#x1EA1;</target><o:note>passed over</o:note></trans-unit>\n"
        "<t:trans-unit id='a' resname='000001#2' approved='yes'><t:source>Xin chào</t:source>"
        "<t:target>Chào</t:target></t:trans-unit>\n"
        "</t:body></t:file></t:xliff>\n";
    const inserted r = insert(in, bytes_of(text), row_v);
    ASSERT_TRUE(r.done.has_value()) << r.messages;
    EXPECT_EQ(r.done->format, texts_format::xliff);
    EXPECT_EQ(r.done->entries.translated, 2u);
    EXPECT_EQ(r.done->entries.missing, 1u);
    const std::vector<texts_line> lines = dumped_lines(r.file, row_v);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, units_of("Xin chào"));
    EXPECT_EQ(lines[1].text, units_of("Hẹn gặp <lại>ạ"));
    // The id of this unit is only 'a', so the name has to come from its resname, 000001#2.
    EXPECT_EQ(lines[2].text, units_of("Chào"));
}

// Fuzzy is what waits for review: a target neither approved nor in a state
// that says it is done, as translate-toolkit and Weblate mark it.
TEST(InsertXliff, TheStatesSayWhatGoesBackIn) {
    const bytes in =
        file_of({{1, "Một"}, {2, "Hai"}, {3, "Ba"}, {4, "Bốn"}, {5, "Năm"}, {6, "Sáu"}, {7, "Bảy"}})
            .contents();
    // Approved wins over the state in unit 3. Unit 4 has text although its state asks for a
    // translation, so it is fuzzy, while unit 5 has none and is untranslated. Unit 7 has no state
    // at all and is fuzzy too.
    const std::string text = xliff_with(
        "<trans-unit id='000001'><source>Một</source><target state='translated'>một</target>"
        "</trans-unit>\n"
        "<trans-unit id='000002'><source>Hai</source><target "
        "state='needs-review-translation'>hai</target></trans-unit>\n"
        "<trans-unit id='000003' approved='yes'><source>Ba</source><target "
        "state='needs-review-l10n'>ba</target></trans-unit>\n"
        "<trans-unit id='000004'><source>Bốn</source><target "
        "state='needs-translation'>bốn</target></trans-unit>\n"
        "<trans-unit id='000005'><source>Năm</source><target "
        "state='needs-translation'/></trans-unit>\n"
        "<trans-unit id='000006' translate='no'><source>Sáu</source><target>sáu</target>"
        "</trans-unit>\n"
        "<trans-unit id='000007'><source>Bảy</source><target>bảy</target></trans-unit>\n");
    // Text by text, what the row must show in the end. The two lists differ only at 2, 4 and 7,
    // the three units counted as fuzzy below.
    const std::vector<std::string> without_fuzzy = {"một", "Hai", "ba", "Bốn", "Năm", "Sáu", "Bảy"};
    const std::vector<std::string> with_fuzzy = {"một", "hai", "ba", "bốn", "Năm", "Sáu", "bảy"};
    for (const bool use_fuzzy : {false, true}) {
        SCOPED_TRACE(use_fuzzy);
        const inserted r = insert(in, bytes_of(text), row_v, {use_fuzzy});
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        EXPECT_EQ(r.done->entries.untranslated, 1u);
        // When fuzzy translations are taken they are not counted as left out, so the number falls
        // from 3 to 0 and the three go in as translated.
        EXPECT_EQ(r.done->entries.fuzzy, use_fuzzy ? 0u : 3u);
        EXPECT_EQ(r.done->entries.missing, 1u);  // translate="no"
        const std::vector<texts_line> lines = dumped_lines(r.file, row_v);
        ASSERT_EQ(lines.size(), 7u);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k].text, units_of((use_fuzzy ? with_fuzzy : without_fuzzy)[k])) << k;
        }
    }
}

TEST(InsertXliff, RefusesWithTheLineAndColumn) {
    const bytes in = small_file().contents();
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {xliff_with("<trans-unit id='a' resname='000003'><source/><target>b</target>"
                    "</trans-unit>\n"),
         "line 4: identifier 000003 is not in the table"},
        {xliff_with("<trans-unit id='a' resname='000001'><source/><target/></trans-unit>\n"
                    "<trans-unit id='b' resname='000001'><source/><target>b</target>"
                    "</trans-unit>\n"),
         "line 5: 000001 comes twice; its first entry is at line 4"},
        {xliff_with("<trans-unit id='a' resname='000001'><source/></trans-unit>\n"
                    "<trans-unit id='a' resname='000002'><source/></trans-unit>\n"),
         "line 5: the id 'a' comes twice; its first <trans-unit> is at line 4"},
        {xliff_with("<trans-unit id='000009'><source/><target>b</target></trans-unit>\n"),
         "line 4: identifier 000009 is not in the table"},
        {xliff_with("<trans-unit id='x1'><source/><target>b</target></trans-unit>\n"),
         "line 4: id 'x1' is not an entry's name: six identifier characters ('0'-'9', ':'-'?'), "
         "and '#2', '#3' ... for the repeats of an identifier"},
        {xliff_with("<trans-unit id='000002'><source/><target>a\n  <ph id='1'>U+41</ph>"
                    "</target></trans-unit>\n"),
         "line 5, column 3: a <ph> holding 'U+41', not a unit: a <ph> stands for the unit "
         "U+XXXX that it holds"},
        {xliff_with("<trans-unit id='000002'><source/><target>a <g id='1'>b</g></target>"
                    "</trans-unit>\n"),
         "line 4, column 44: a <g> element in a text, which holds only characters and the <ph> "
         "of a unit XML cannot hold"},
        {xliff_with("<trans-unit id='000002'><source/><target>a</source></trans-unit>\n"),
         "line 4, column 43: mismatched end tag: expected </target>, found </source>"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE xliff [<!ENTITY e \"x\">]>\n<xliff/>",
         "line 2, column 1: document type declarations are not read"},
        {xliff_with("<trans-unit id='000002'><source/><target>&e;</target></trans-unit>\n"),
         "line 4, column 42: undefined entity &e; (only &amp; &lt; &gt; &quot; &apos; and "
         "character references are read)"},
        {"<xliff xmlns='urn:oasis:names:tc:xliff:document:2.0' version='2.0'/>",
         "line 1, column 1: the root element is not <xliff> in the XLIFF 1.2 namespace "
         "urn:oasis:names:tc:xliff:document:1.2"},
        {"<xliff xmlns='urn:oasis:names:tc:xliff:document:1.2' version='1.1'/>",
         "line 1, column 1: XLIFF version '1.1'; only 1.2 is read"},
        {xliff_with("<trans-unit resname='000002'><source/></trans-unit>\n"),
         "line 4, column 1: a <trans-unit> without an id"},
        // Ids of the export's form, and a repeat after which the file goes on.
        {xliff_with("<trans-unit id='000001'><source/></trans-unit>\n"
                    "<trans-unit id='000002'><source/></trans-unit>\n"
                    "<trans-unit id='000001' resname='000002'><source/></trans-unit>\n"
                    "<trans-unit id='00000a' resname='000001'><source/></trans-unit>\n"),
         "line 6: the id '000001' comes twice; its first <trans-unit> is at line 4"},
        // A fault of the XML after a repeated id is the one reported.
        {xliff_with("<trans-unit id='000001'><source/></trans-unit>\n"
                    "<trans-unit id='000001'><source/></trans-unit>\n"
                    "<trans-unit id='000002'><source>&</source></trans-unit>\n"),
         "line 6, column 33: a '&' that starts no reference (a '&' is written &amp;)"},
        // Lines that end in a CR alone, and in CR LF, are counted.
        {"<?xml version=\"1.0\"?>\r<xliff version=\"1.2\" "
         "xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\r\n<file><body>\r"
         "<trans-unit id='000002'><source/><target>b\rc</target></trans-unit>\r\n"
         "<trans-unit id='000003'><source/><target>b</target></trans-unit>\r"
         "</body></file></xliff>\r",
         "line 6: identifier 000003 is not in the table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const inserted r = insert(in, bytes_of(c.text), row_v);
        EXPECT_FALSE(r.done.has_value());
        // A wrong name or a repeated id has a line only, while a fault of the XML or of a text
        // also has its column. The whole message is compared, so a column too many would fail as
        // well.
        EXPECT_EQ(r.messages, "textinsert: texts file 'texts.po', " + c.message + "\n");
    }
}

// A character the row cannot hold is reported where it stands, in a text
// that is all characters, one with references and line ends to read, and
// one of several pieces.
TEST(InsertXliff, ACharacterTheRowCannotHoldIsReportedAtItsLineAndColumn) {
    // The fixed tags before the text take 60 columns. Columns count the file's own characters: in
    // the second case &lt; takes four, so the character is in column 8 although it is only the
    // fifth of its line as read. Comments and CDATA marks count in the same way, and a tab is one
    // column.
    const struct {
        std::string target;
        std::string place;
    } cases[] = {
        {"Hẹn gặp 太", "line 4, column 69"},
        {"H&amp;&#x1EB9;n\r\ng&lt;p 太", "line 5, column 8"},
        {"Hẹn\rgặp\r\n\n 太", "line 7, column 2"},
        {"Hẹn<!-- c -->gặp<![CDATA[ 太]]>", "line 4, column 87"},
        {"Hẹn<ph id='1'>U+0009</ph>gặp\n\t太", "line 5, column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const inserted r = insert(
            small_file().contents(),
            bytes_of(xliff_with("<trans-unit id='000002'><source/><target state='translated'>" +
                                c.target + "</target></trans-unit>\n")),
            row_v);
        // The whole import is refused for one character that cannot be encoded; none of the text
        // is put in without it.
        EXPECT_FALSE(r.done.has_value());
        EXPECT_EQ(r.messages, "textinsert: texts file 'texts.po', " + c.place +
                                  ": U+592A '太' is not in the character set of language V\n");
    }
}

// A placeholder's unit that the row cannot hold is reported where the <ph>
// stands.
TEST(InsertXliff, APlaceholderTheRowCannotHoldIsReportedAtItsLineAndColumn) {
    // The <ph> is in column 5 of the second line, behind g, ặ, p and a blank. Its opening tag is
    // the place reported, since the unit inside is a number and not a character of the text; for
    // the same reason the message gives U+D800 without a character beside it.
    const inserted r =
        insert(small_file().contents(),
               bytes_of(xliff_with(
                   "<trans-unit id='000002'><source/><target state='translated'>Hẹn\ngặp <ph "
                   "id='1' ctype='x-unit'>U+D800</ph></target></trans-unit>\n")),
               row_v);
    EXPECT_FALSE(r.done.has_value());
    EXPECT_EQ(r.messages,
              "textinsert: texts file 'texts.po', line 5, column 5: U+D800 is not in the "
              "character set of language V\n");
}

}  // namespace
}  // namespace textdump

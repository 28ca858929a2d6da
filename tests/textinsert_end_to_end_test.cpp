// textdump and textinsert as separate processes: the round trip through
// real files, and each way textinsert refuses, with its message, its status,
// and no output file made or touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/scratch_dir.h"
#include "tests/textinsert_fixture.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

namespace fs = std::filesystem;
using fixture::data_file;
using fixture::encode_utf16le;
using fixture::encode_vietnamese;
using testing::bytes;
using testing::process_result;
using testing::read_file;
using testing::texts_file_of;
using testing::texts_form;
using testing::texts_line;
using testing::units_of;
using testing::write_file;

// The order of language_table matters here: element 0 must be the row that the command line calls
// S, and element 1 the row it calls V. If the rows swapped places, the sample texts would go under
// the wrong letter and encoding.
const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

// Both built-in tables, with texts that hold what a dump cannot show: line
// breaks, bytes after a zero byte, an unmapped byte, a second byte for a
// letter, an odd byte count. Data follows each row's texts.
data_file sample_file() {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0x00, 0x00, 0x01}, encode_vietnamese("Xin chào thế giới")},
                    {{0x00, 0x01, 0x10}, encode_vietnamese("Tiếng Việt\ncó dấu")},
                    {{0x00, 0x01, 0x11}, {}},
                    {{0x00, 0x01, 0x12}, {0x41, 0x00, 0x42, 0x5F, 0x80}},
                    {{0x01, 0x2A, 0xFF}, encode_vietnamese("Đường về")}},
                   0x10);
    // The five texts above take 18 + 18 + 1 + 6 + 9 = 52 bytes with their closing zeros, so these
    // two bytes lie past them. They are the data that keeps a longer block from growing in place;
    // the move to the end of the file expected in EditedTextsDumpBackAsEdited depends on them.
    file.put(row_v.text_base + 0x100, {0x77, 0x77});
    // The middle text has three bytes, so it ends in half a unit, and its first byte is a line
    // feed value that is only the low half of a unit. Neither survives a dump as it stands, so
    // only keeping the old bytes can give this text back.
    file.put_table(row_s.table_offset, row_s.text_base,
                   {{{0x00, 0x00, 0x05}, encode_utf16le("你好")},
                    {{0x00, 0x00, 0x06}, {0x0A, 0x4E, 0x41}},
                    {{0x00, 0x00, 0x07}, encode_utf16le("世界")}},
                   0x100);
    return file;
}

// Runs both programs as child processes on files in the scratch folder dir_. A typical test writes
// in.dat, dumps it, saves the lines in some form, inserts them and compares status, both output
// streams and the files. The tests share no state but the two built-in table rows.
class TextInsert : public testing::scratch_dir_test {
  protected:
    process_result insert(const std::vector<std::string>& args) {
        // The program's own name goes first, as argv[0], so a test passes just the arguments that
        // textinsert counts. Tests of options and of wrong counts call this overload directly; the
        // one with paths builds the usual four arguments.
        std::vector<std::string> argv = {"textinsert"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_process(TEXTINSERT_EXECUTABLE, argv);
    }
    process_result insert(const fs::path& in, const fs::path& texts, const fs::path& out,
                          const std::string& letter) {
        return insert({in.string(), texts.string(), out.string(), letter});
    }
    process_result dump(const fs::path& in, const fs::path& out, const std::string& letter) {
        return testing::run_process(TEXTDUMP_EXECUTABLE,
                                    {"textdump", in.string(), out.string(), letter});
    }

    // The names in the scratch folder: a run that fails leaves no file of
    // its own behind.
    std::set<std::string> names() const {
        // A directory is listed in no fixed order, and the set sorts it, so two snapshots can be
        // compared with ==. It holds the names at the top level alone: a changed content or a file
        // made inside a subfolder does not show and needs a check of its own.
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
};

TEST_F(TextInsert, AnUneditedDumpGivesTheFileBackAlsoSavedAsUtf8WithLineFeeds) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    for (const char* letter : {"V", "S"}) {
        SCOPED_TRACE(letter);
        // The steps below read dump.txt, so a failed dump has to end the test here instead of
        // leaving the loop to work on an absent file or on the one from the letter before.
        ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), letter).status, 0);
        const std::vector<texts_line> lines = testing::lines_of_dump(read_file(path("dump.txt")));
        // texts_file_of gives nothing when a text holds a surrogate without its partner, and the
        // result is dereferenced unchecked. That holds because the sample texts have none; new
        // sample texts must keep to this, or use UTF-16 as the lone surrogate test does.
        write_file(path("dump-utf8.txt"), *texts_file_of(lines, {transformation_format::utf8,
                                                                 texts_line_end::lf, false, true}));
        for (const char* texts : {"dump.txt", "dump-utf8.txt"}) {
            SCOPED_TRACE(texts);
            const process_result r = insert(path("in.dat"), path(texts), path("out.dat"), letter);
            EXPECT_EQ(r.status, 0);
            EXPECT_BYTES("", r.out);
            // The report goes to the error stream even when the run succeeds, and standard output
            // stays empty. The count comes from the dump itself: 5 kept for V and 3 for S. A text
            // counts as kept when its line equals what the dump shows, though its bytes may hold
            // more than that.
            EXPECT_BYTES("Texts (line format): 0 changed, " + std::to_string(lines.size()) +
                             " kept\r\nText block unchanged\r\n",
                         r.err);
            EXPECT_BYTES(in, read_file(path("out.dat")));
        }
    }
}

// The dump's lines as a spreadsheet saves them as CSV with every text cell
// quoted: UTF-8, LF line ends, an empty text as "ID", alone.
bytes as_spreadsheet_csv(const std::vector<texts_line>& lines) {
    bytes out;
    for (const texts_line& line : lines) {
        // Identifiers are plain ASCII, so widening each char gives the right UTF-16 unit. The
        // comma is written here for an empty text too: entry 000111 becomes "000111", with nothing
        // after the comma. Quotes within a text are not doubled, so the texts passed in must hold
        // none.
        std::u16string text = u"\"" + std::u16string(line.id.begin(), line.id.end()) + u"\",";
        if (!line.text.empty()) {
            text += u"\"" + line.text + u"\"";
        }
        // An ASSERT macro returns without a value, which a function that returns bytes cannot do,
        // so a text that UTF-8 cannot hold is recorded as a failure and the loop goes on.
        EXPECT_TRUE(testing::append_units(out, text + u"\n", transformation_format::utf8));
    }
    return out;
}

// What editors and tools save from an unedited dump gives the file back.
TEST_F(TextInsert, WhatEditorsSaveOfAnUneditedDumpGivesTheFileBack) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    for (const char* letter : {"V", "S"}) {
        ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), letter).status, 0);
        const bytes dumped = read_file(path("dump.txt"));
        const std::vector<texts_line> lines = testing::lines_of_dump(dumped);
        const bytes utf8_lf =
            *texts_file_of(lines, {transformation_format::utf8, texts_line_end::lf, false, true});
        const bytes utf8_cr_lf = *texts_file_of(
            lines, {transformation_format::utf8, texts_line_end::cr_lf, false, true});
        struct saved_case {
            const char* what;
            bytes texts;
        };
        // The first four cases add a stray ending after the last line, which must not count as one
        // more entry: the report still says 5 or 3 kept. The two UTF-16BE cases carry no mark and
        // the command line names no encoding, so it has to be told from the bytes, where the
        // opening quote is 00 22 instead of 22 00.
        const saved_case cases[] = {
            // vim, as Debian sets it up, shows the CR-ended dump as one line
            // and saves it with a line feed unit after it.
            {"vim's line feed after the dump", testing::concat({dumped, {0x0A, 0x00}})},
            {"echo >> on a UTF-8 copy", testing::concat({utf8_lf, {0x0A}})},
            {"a UTF-8 copy ended by 0x1A", testing::concat({utf8_lf, {0x1A}})},
            {"CR LF twice after a CR LF copy", testing::concat({utf8_cr_lf, {0x0D, 0x0A}})},
            // As iconv -t UTF-16BE and Python's utf-16-be write it: no mark.
            {"UTF-16BE without a mark", *texts_file_of(lines, {transformation_format::utf16be,
                                                               texts_line_end::cr, false, true})},
            {"UTF-16BE without a mark, LF line ends",
             *texts_file_of(lines,
                            {transformation_format::utf16be, texts_line_end::lf, false, true})},
            {"a spreadsheet's CSV", as_spreadsheet_csv(lines)},
        };
        for (const saved_case& c : cases) {
            SCOPED_TRACE(std::string(letter) + ", " + c.what);
            write_file(path("saved.txt"), c.texts);
            const process_result r =
                insert(path("in.dat"), path("saved.txt"), path("out.dat"), letter);
            EXPECT_EQ(r.status, 0);
            EXPECT_BYTES("Texts (line format): 0 changed, " + std::to_string(lines.size()) +
                             " kept\r\nText block unchanged\r\n",
                         r.err);
            EXPECT_BYTES(in, read_file(path("out.dat")));
        }
    }
}

// Row S copies units as they stand, so a damaged text dumps as surrogates
// without their partners; the dump, and its copies in UTF-16, give the file
// back byte for byte.
TEST_F(TextInsert, AnUneditedRowSDumpWithLoneSurrogatesGivesTheFileBack) {
    data_file file;
    // Units are little-endian, so B2 DF is the low surrogate DFB2 alone, and 3D D8 41 42 is the
    // high surrogate D83D before an ordinary unit. The fourth text sets a complete pair, D83D
    // DD1E, between a lone low and a lone high one. The last adds an odd byte after a lone high
    // surrogate.
    file.put_table(
        row_s.table_offset, row_s.text_base,
        {{{0x00, 0x00, 0x01}, {0xB2, 0xDF}},
         {{0x00, 0x00, 0x02}, {0x3D, 0xD8, 0x41, 0x42}},
         {{0x00, 0x00, 0x03}, encode_utf16le("你好")},
         {{0x00, 0x00, 0x04}, {0x41, 0x42, 0xB2, 0xDF, 0x3D, 0xD8, 0x1E, 0xDD, 0x3D, 0xD8}},
         {{0x00, 0x00, 0x05}, {0x3D, 0xDB, 0x3D}}},
        0x100);
    const bytes in = file.contents();
    write_file(path("in.dat"), in);
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "S").status, 0);
    const std::vector<texts_line> lines = testing::lines_of_dump(read_file(path("dump.txt")));
    // lines_of_dump returns an empty list for a dump it cannot read, so the count has to be
    // settled before lines[0] is used.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].text == u"\xDFB2");
    // Only UTF-16 forms appear here, since texts_file_of returns nothing for these lines in UTF-8
    // and dereferencing that would be undefined. The refusal of such a text in UTF-8 is tested in
    // RefusalsLeaveTheOutputAsItWas.
    write_file(path("dump-be.txt"), *texts_file_of(lines, {transformation_format::utf16be,
                                                           texts_line_end::lf, false, true}));
    write_file(path("dump-le.txt"), *texts_file_of(lines, {transformation_format::utf16le,
                                                           texts_line_end::cr_lf, false, true}));
    for (const char* texts : {"dump.txt", "dump-be.txt", "dump-le.txt"}) {
        SCOPED_TRACE(texts);
        const process_result r = insert(path("in.dat"), path(texts), path("out.dat"), "S");
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES("Texts (line format): 0 changed, 5 kept\r\nText block unchanged\r\n", r.err);
        EXPECT_BYTES(in, read_file(path("out.dat")));
    }
}

TEST_F(TextInsert, EditedTextsDumpBackAsEdited) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "V").status, 0);
    std::vector<texts_line> lines = testing::lines_of_dump(read_file(path("dump.txt")));
    ASSERT_EQ(lines.size(), 5u);
    // texts_file_of does not double the inner quotes, so this line has bare quotes and a comma
    // within its text. The text must come through whole: 16 characters up to the first quote, 10
    // for the quoted words and 10 for the rest make the 36 bytes reported below, one byte to a
    // character.
    lines[0].text = units_of("Chào buổi sáng, \"thế giới\" rộng lớn!");
    // The default texts_form ends lines in CR, so this line feed belongs to the text and does not
    // split the line. With LF line ends the same text would be cut in two.
    lines[2].text = units_of("Một dòng\nhai dòng");
    write_file(path("edited.txt"), *texts_file_of(lines, texts_form{}));

    // Data follows the old block, so the longer one goes after it: 37 + 18
    // bytes for the changed slots, 18 + 6 + 9 for the kept ones.
    const process_result r = insert(path("in.dat"), path("edited.txt"), path("out.dat"), "V");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(
        "Texts (line format): 2 changed, 3 kept\r\nText 000001 (index 0): 36 bytes, 19 more "
        "than its old text's 17\r\nText 000111 (index 2): 17 bytes, 17 more than its old "
        "text's 0\r\nText block moved to the end of the file at 0x068902: 88 "
        "bytes\r\n",
        r.err);
    ASSERT_EQ(dump(path("out.dat"), path("again.txt"), "V").status, 0);
    // The line feed was stored in the file, but the dump shows it as a blank, so the expected line
    // changes before the comparison. Each other line must come back exactly as it was written to
    // edited.txt.
    lines[2].text = units_of("Một dòng hai dòng");
    EXPECT_EQ(testing::lines_of_dump(read_file(path("again.txt"))), lines);
    // The other table reads as before.
    ASSERT_EQ(dump(path("in.dat"), path("s-before.txt"), "S").status, 0);
    ASSERT_EQ(dump(path("out.dat"), path("s-after.txt"), "S").status, 0);
    EXPECT_BYTES(read_file(path("s-before.txt")), read_file(path("s-after.txt")));
}

// --check reads and encodes everything and reports as a run does, but
// makes no file; a problem is reported as a run reports it.
TEST_F(TextInsert, ACheckReportsAsARunDoesAndWritesNothing) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "V").status, 0);
    std::vector<texts_line> lines = testing::lines_of_dump(read_file(path("dump.txt")));
    // lines[0] stays changed in both texts files. edited.txt is written before lines[4] gets its
    // '~', so it can be inserted, while unheld.txt differs from it in the fifth line alone.
    lines[0].text = units_of("Chào buổi sáng");
    write_file(path("edited.txt"), *texts_file_of(lines, texts_form{}));
    lines[4].text = units_of("Đường ~ về");
    write_file(path("unheld.txt"), *texts_file_of(lines, texts_form{}));

    const process_result run = insert(path("in.dat"), path("edited.txt"), path("out.dat"), "V");
    ASSERT_EQ(run.status, 0);
    // The real run is needed for its report, but its output must go before the names are taken.
    // Otherwise a check that wrote out.dat by mistake would leave the set of names unchanged.
    fs::remove(path("out.dat"));
    const std::set<std::string> before = names();
    const process_result check =
        insert({"--check", path("in.dat").string(), path("edited.txt").string(), "V"});
    EXPECT_EQ(check.status, 0);
    EXPECT_BYTES("", check.out);
    EXPECT_BYTES(run.err + "Checked: nothing written\r\n", check.err);
    EXPECT_EQ(names(), before);

    const process_result refused =
        insert({"--check", path("in.dat").string(), path("unheld.txt").string(), "V"});
    EXPECT_EQ(refused.status, 2);
    // Columns count characters from 1, not bytes: the opening quote is 1, the identifier 2 to 7,
    // the three characters between it and the text 8 to 10, and the text starts at 11, which puts
    // '~' at 17. The UTF-8 copy in the refusal test gives the same column.
    EXPECT_BYTES("textinsert: texts file '" + path("unheld.txt").string() +
                     "', line 5, column 17: '~' is not in the character set of language V\r\n",
                 refused.err);
    EXPECT_EQ(names(), before);
    EXPECT_BYTES(in, read_file(path("in.dat")));

    // A check takes no output file; a run needs one.
    const std::string usage = "Usage: textinsert <in file> <texts file> <out file> S|V\r\n";
    const process_result extra =
        insert({"--check", path("in.dat").string(), path("edited.txt").string(),
                path("out.dat").string(), "V"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_BYTES(usage, extra.out);
    // An option that is not known prints the usage line to standard output and its reason to the
    // error stream. This differs from a wrong argument count, which prints the usage line alone.
    const process_result unknown =
        insert({"--chek", path("in.dat").string(), path("edited.txt").string(), "V"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_BYTES(usage, unknown.out);
    EXPECT_BYTES("textinsert: unknown option '--chek'\r\n", unknown.err);
    const process_result valued =
        insert({"--use-fuzzy=yes", path("in.dat").string(), path("edited.txt").string(),
                path("out.dat").string(), "V"});
    EXPECT_EQ(valued.status, 2);
    EXPECT_BYTES("textinsert: option '--use-fuzzy' takes no value\r\n", valued.err);
    EXPECT_EQ(names(), before);
}

TEST_F(TextInsert, AnExistingOutputIsReplacedWhole) {
    write_file(path("in.dat"), sample_file().contents());
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "S").status, 0);
    // The old output is longer than the new one, which ends at 0x068902, or 428290 bytes. If the
    // run wrote over the file without cutting it, a tail of 0x55 bytes would remain and the
    // comparison would fail.
    write_file(path("out.dat"), bytes(1000000, 0x55));
    EXPECT_EQ(insert(path("in.dat"), path("dump.txt"), path("out.dat"), "S").status, 0);
    EXPECT_BYTES(sample_file().contents(), read_file(path("out.dat")));
    // The exact set of names also shows that a successful run leaves no temporary file beside its
    // output.
    EXPECT_EQ(names(), (std::set<std::string>{"in.dat", "dump.txt", "out.dat"}));
}

TEST_F(TextInsert, WrongArgumentCountsPrintTheUsageLineAndFail) {
    // Four is the one count left out, as a run takes four arguments. The names refer to no files,
    // and since the error stream stays empty, the count is settled before a file is opened.
    const std::vector<std::vector<std::string>> counts = {
        {}, {"a"}, {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c", "V", "e"}};
    for (const auto& args : counts) {
        SCOPED_TRACE(args.size());
        const process_result r = insert(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("Usage: textinsert <in file> <texts file> <out file> S|V\r\n", r.out);
        EXPECT_BYTES("", r.err);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

// --version and --help answer only as the one argument, with status 0;
// every other count keeps the usage line and status 2.
TEST_F(TextInsert, VersionAndHelpAnswerAsTheOnlyArgument) {
    const std::string usage = "Usage: textinsert <in file> <texts file> <out file> S|V\r\n";
    // TEXTDUMP_VERSION must be a string literal, because it is joined to its neighbours at compile
    // time. -h is treated as a plain argument and fails by its count, so it gives no message about
    // an unknown option, as --chek does.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--version"}, 0, "textinsert " TEXTDUMP_VERSION "\r\n"},
        {{"--help"},
         0,
         usage + "Puts the texts of <texts file>, an edited textdump output of one language of\r\n"
                 "<in file>, back into a copy of <in file> written to <out file>. The new file\r\n"
                 "is read back as textdump reads it before <out file> is written, and must give\r\n"
                 "back every line of the texts file. <texts file> may also be a PO, CSV or "
                 "XLIFF\r\n"
                 "file that textdump --format=po, csv or xliff wrote, with its translations.\r\n"
                 "Each text that takes more bytes than its old text is listed.\r\n"
                 "Options, before <in file>:\r\n"
                 "  --use-fuzzy  put back the translations marked fuzzy too\r\n"
                 "  --check      with no <out file>: read and encode everything and report as "
                 "a\r\n"
                 "               run does, but write nothing\r\n"
                 "  --           ends the options\r\n"},
        {{"--version", "b"}, 2, usage},
        {{"--help", "b", "c"}, 2, usage},
        {{"-h"}, 2, usage},
    };
    for (const auto& c : cases) {
        // Reads args[0], so a case needs at least one argument; the run without arguments is
        // covered by the test of wrong counts.
        SCOPED_TRACE(c.args[0] + " and " + std::to_string(c.args.size() - 1) + " more");
        const process_result r = insert(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_BYTES(c.out, r.out);
        EXPECT_BYTES("", r.err);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TextInsert, AnUnknownLetterOpensNothing) {
    // The letter must match in case, so s is not S. Neither input exists, yet the answer is about
    // the language, which shows that the letter is looked at before the files. This refusal has
    // status 1 and goes to standard output, unlike those with status 2.
    const process_result r = insert(path("missing.dat"), path("missing.txt"), path("out.dat"), "s");
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES("Unknown language s\r\n", r.out);
    EXPECT_BYTES("", r.err);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Each refusal: status 2, its message, and the output as it was before (here
// a file that holds "keep"), with no other file left behind.
TEST_F(TextInsert, RefusalsLeaveTheOutputAsItWas) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "V").status, 0);
    const std::vector<texts_line> lines = testing::lines_of_dump(read_file(path("dump.txt")));

    // Copies the dump's lines on each call, so an edit does not leak into the next file. The
    // result is UTF-8 with LF line ends and no mark, and is dereferenced unchecked, so the text
    // given must be one that UTF-8 can hold.
    auto edited = [&lines](std::size_t k, std::string_view text) {
        std::vector<texts_line> changed = lines;
        changed[k].text = units_of(text);
        return *texts_file_of(changed,
                              {transformation_format::utf8, texts_line_end::lf, false, true});
    };
    write_file(path("unheld.txt"), edited(4, "Đường ~ về"));
    std::vector<texts_line> reordered = lines;
    std::swap(reordered[1], reordered[3]);
    write_file(path("reordered.txt"), *texts_file_of(reordered, texts_form{}));
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so the message names C3
    // alone. It stands at column 12, after the ten characters before the text and the letter a.
    write_file(path("bad-utf8.txt"),
               testing::concat({testing::to_bytes("\"000001\",\"a"), bytes{0xC3, 0x28},
                                testing::to_bytes("\"\n")}));
    // A surrogate without its partner, as UTF-8 cannot hold it.
    write_file(path("surrogate-utf8.txt"),
               testing::concat({testing::to_bytes("\"000001\",\"a"), bytes{0xED, 0xBE, 0xB2},
                                testing::to_bytes("\"\n")}));
    // The dump with its third line ended by a line feed.
    bytes mixed = read_file(path("dump.txt"));
    std::size_t line_ends = 0;
    // Starts at 2 to pass the byte-order mark and steps by whole units, so a 0x0D that is half of
    // another unit is not taken for a CR. The count rises only at a CR unit, as && stops earlier
    // otherwise, and equals 3 once, so a single line end changes.
    for (std::size_t i = 2; i + 1 < mixed.size(); i += 2) {
        if (mixed[i] == 0x0D && mixed[i + 1] == 0x00 && ++line_ends == 3) {
            mixed[i] = 0x0A;
        }
    }
    write_file(path("mixed.txt"), mixed);
    data_file cut = sample_file();
    // The new end falls within the entry table of row V, ahead of its zero marker, so a walk over
    // the entries meets the end of the file first. Changing the number or the size of the sample
    // entries can move this point and the offset in the message.
    cut.resize(row_v.table_offset + 21 * 2 + 36);
    write_file(path("cut.dat"), cut.contents());
    write_file(path("out.dat"), testing::to_bytes("keep"));
    fs::create_directory(path("folder"));

    // The paths are built as strings because the messages repeat them exactly as typed. The
    // separator is a wide character on Windows, hence the cast to char.
    const std::string dir = dir_.string() + static_cast<char>(fs::path::preferred_separator);
    struct refusal {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const refusal cases[] = {
        {"a missing input file",
         {dir + "missing.dat", dir + "dump.txt", dir + "out.dat", "V"},
         "textinsert: cannot open input file '" + dir +
             "missing.dat': No such file or directory\r\n"},
        {"a missing texts file",
         {dir + "in.dat", dir + "missing.txt", dir + "out.dat", "V"},
         "textinsert: cannot open texts file '" + dir +
             "missing.txt': No such file or directory\r\n"},
        {"a character the set lacks",
         {dir + "in.dat", dir + "unheld.txt", dir + "out.dat", "V"},
         "textinsert: texts file '" + dir +
             "unheld.txt', line 5, column 17: '~' is not in the character set of language "
             "V\r\n"},
        {"lines out of order",
         {dir + "in.dat", dir + "reordered.txt", dir + "out.dat", "V"},
         "textinsert: texts file '" + dir +
             "reordered.txt', line 2, column 2: identifier 000112, but the table's next entry "
             "is 000110 (a missing, extra or out-of-order line)\r\n"},
        {"bytes that are not UTF-8",
         {dir + "in.dat", dir + "bad-utf8.txt", dir + "out.dat", "V"},
         "textinsert: texts file '" + dir +
             "bad-utf8.txt', line 1, column 12: bytes that are not UTF-8: C3\r\n"},
        {"a surrogate in UTF-8",
         {dir + "in.dat", dir + "surrogate-utf8.txt", dir + "out.dat", "V"},
         "textinsert: texts file '" + dir +
             "surrogate-utf8.txt', line 1, column 12: bytes that are not UTF-8: ED BE B2 (the "
             "UTF-16 surrogate DFB2, which UTF-8 cannot carry: a text that holds one can only be "
             "kept in a UTF-16 texts file)\r\n"},
        {"lines ended partly in CR, partly in LF",
         {dir + "in.dat", dir + "mixed.txt", dir + "out.dat", "V"},
         "textinsert: texts file '" + dir +
             "mixed.txt', line 3: this line ends in LF, but the file's first line ends in CR; "
             "every line must end the same way\r\n"},
        {"a table without its end marker",
         {dir + "cut.dat", dir + "dump.txt", dir + "out.dat", "V"},
         "textinsert: entry table of input file '" + dir +
             "cut.dat' runs into the end of the file at offset 0x057e21 without its zero end "
             "marker\r\n"},
        {"the texts of another row",
         {dir + "in.dat", dir + "dump.txt", dir + "out.dat", "S"},
         "textinsert: texts file '" + dir +
             "dump.txt', line 1, column 2: identifier 000001, but the table's next entry is "
             "000005 (a missing, extra or out-of-order line)\r\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // The names are taken afresh for each case, and out.dat must still hold "keep". Together
        // they show that a refusal neither replaces the output nor leaves a temporary file,
        // however far the run got before it stopped.
        const std::set<std::string> before = names();
        const process_result r = insert(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(c.message, r.err);
        EXPECT_BYTES(testing::to_bytes("keep"), read_file(path("out.dat")));
        EXPECT_EQ(names(), before);
    }
    EXPECT_BYTES(in, read_file(path("in.dat")));
}

TEST_F(TextInsert, AnOutputThatCannotBeMadeIsReportedBeforeAnyWork) {
    write_file(path("in.dat"), sample_file().contents());
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "V").status, 0);
    fs::create_directory(path("folder"));
    struct output_case {
        fs::path output;
        std::string reason;
    };
    std::vector<output_case> cases = {
        {path("missing") / "out.dat", "No such file or directory"},
        {path("folder"), "Is a directory"},
    };
#ifndef _WIN32
    // Renaming over a device would replace the device.
    cases.push_back({"/dev/null", "not a regular file"});
#endif
    // Both input files are good, so the only thing left to refuse is the output path. The reasons
    // are the system's own wording for a missing folder and for a folder in place of a file, while
    // the one for a device is the program's.
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.output.string());
        const std::set<std::string> before = names();
        const process_result r = insert(path("in.dat"), path("dump.txt"), c.output, "V");
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("textinsert: cannot create output file '" + c.output.string() +
                         "': " + c.reason + "\r\n",
                     r.err);
        EXPECT_EQ(names(), before);
        // names() does not look into subfolders, so a temporary file made inside the folder would
        // go unseen without this check.
        EXPECT_TRUE(fs::is_empty(path("folder")));
    }
}

TEST_F(TextInsert, TheOutputIsNeverTheInputNorTheTexts) {
    const bytes contents = sample_file().contents();
    write_file(path("in.dat"), contents);
    ASSERT_EQ(dump(path("in.dat"), path("dump.txt"), "V").status, 0);
    const bytes texts = read_file(path("dump.txt"));
    // The folder must exist for sub/../in.dat to resolve on systems that walk through each part of
    // a path. That case reaches the input by a different spelling, so comparing the names as text
    // would miss it.
    fs::create_directory(path("sub"));
    struct name_case {
        fs::path output;
        fs::path same_as;
        const char* kind;
    };
    std::vector<name_case> cases = {{path("in.dat"), path("in.dat"), "input"},
                                    {path("sub") / ".." / "in.dat", path("in.dat"), "input"},
                                    {path("dump.txt"), path("dump.txt"), "texts"}};
    // The overloads that take an error code report a file system without links instead of
    // throwing, and the case is then left out. A successful call clears the code, so one variable
    // serves both links. The hard link has a name of its own and no path that leads back to
    // in.dat, so just the file's identity gives it away.
    std::error_code no_links;
    fs::create_hard_link(path("in.dat"), path("hard.dat"), no_links);
    if (!no_links) {
        cases.push_back({path("hard.dat"), path("in.dat"), "input"});
    }
    fs::create_symlink(path("dump.txt"), path("soft.txt"), no_links);
    if (!no_links) {
        cases.push_back({path("soft.txt"), path("dump.txt"), "texts"});
    }
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.output.string());
        const process_result r = insert(path("in.dat"), path("dump.txt"), c.output, "V");
        EXPECT_EQ(r.status, 2);
        // The message gives the output as it was typed and the input or texts file under its own
        // name, so for a link the two names differ.
        EXPECT_BYTES("textinsert: output file '" + c.output.string() + "' is the " + c.kind +
                         " file '" + c.same_as.string() + "'; not overwriting it\r\n",
                     r.err);
        EXPECT_BYTES(contents, read_file(path("in.dat")));
        EXPECT_BYTES(texts, read_file(path("dump.txt")));
    }
}

TEST_F(TextInsert, TextsThatNoPointerReachesAreRefused) {
    // The texts of row S end near the end of what 24-bit pointers reach.
    data_file file;
    // The pointer range starts at 0xFFFFF0 here, and the highest 24-bit value, 0xFFFFFF, is 15
    // above it. That is the room stated in the message below.
    file.put_table(row_s.table_offset, row_s.text_base, {{{0, 0, 1}, encode_utf16le("你好")}},
                   0xFFFFF0);
    write_file(path("in.dat"), file.contents());
    // Eight characters of two bytes and one closing zero byte need 17 bytes, two more than there
    // is room for. The old text needed only 4 + 1 = 5, so the table is valid until the text grows.
    write_file(path("texts.txt"),
               *texts_file_of({{"000001", units_of("你好你好你好你好")}}, texts_form{}));
    const process_result r = insert(path("in.dat"), path("texts.txt"), path("out.dat"), "S");
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES(
        "textinsert: the texts need 17 bytes, but 24-bit pointers leave room for at most 15 "
        "bytes of texts\r\n",
        r.err);
    EXPECT_FALSE(fs::exists(path("out.dat")));
    EXPECT_EQ(names(), (std::set<std::string>{"in.dat", "texts.txt"}));
}

TEST_F(TextInsert, FileNamesOutsideTheAnsiCodePageOpenAsTyped) {
    // The names mix Vietnamese and Chinese letters, so a code page made for one of the two
    // languages cannot hold them.
    const bytes contents = sample_file().contents();
    const fs::path in = dir_ / fs::path(u8"dữ liệu 中文.dat");
    const fs::path texts = dir_ / fs::path(u8"văn bản 中文.txt");
    const fs::path out = dir_ / fs::path(u8"kết quả 中文.dat");
    write_file(in, contents);
    // The file is written by hand, not from a dump, so it must list all five entries in table
    // order. Only the first text is changed. The others stand as a dump shows them: a blank for
    // the line feed in 000110, and just A for 000112, whose text stops at its zero byte.
    write_file(texts, *texts_file_of({{"000001", units_of("Xin chào")},
                                      {"000110", units_of("Tiếng Việt có dấu")},
                                      {"000111", u""},
                                      {"000112", u"A"},
                                      {"012:??", units_of("Đường về")}},
                                     texts_form{}));
    const process_result r = insert(in, texts, out, "V");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(dump(out, path("again.txt"), "V").status, 0);
    EXPECT_EQ(testing::lines_of_dump(read_file(path("again.txt")))[0].text, units_of("Xin chào"));
}

}  // namespace
}  // namespace textdump

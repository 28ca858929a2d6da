// textdump's PO export and textinsert's import as separate processes: the
// round trip through real files, the originals of another row, the merge
// and its summary, and the refusals with their messages.
#include <gtest/gtest.h>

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
using testing::to_bytes;
using testing::units_of;
using testing::write_file;

// Both rows are references into the program's own table, picked by position. The tests pass the
// letters V and S on the command line and expect the offsets 0x057dd4 and 0x0493e1 in the
// messages, so reordering language_table would break them.
const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

// Rows V and S with the same identifiers, as a game's languages have them;
// S lacks 000004.
data_file sample_file() {
    data_file file;
    // With 0x10 as the first text pointer the texts start at 0x068810. They take 8 + 17 + 0 + 8 =
    // 33 bytes, and a zero byte after each of the four makes a block of 37 bytes, the size that
    // the later messages about growing and clearing are measured against.
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, encode_vietnamese("Xin chào")},
                    {{0, 0, 2}, encode_vietnamese("Tiếng Việt\ncó dấu")},
                    {{0, 0, 3}, {}},
                    {{0, 0, 4}, encode_vietnamese("Tạm biệt")}},
                   0x10);
    file.put_table(row_s.table_offset, row_s.text_base,
                   {{{0, 0, 1}, encode_utf16le("你好")},
                    {{0, 0, 2}, encode_utf16le("中文")},
                    {{0, 0, 3}, encode_utf16le("空")}},
                   0x100);
    return file;
}

std::string text_of(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// `po` with the msgstr of the entry named `name` set to `translation`.
std::string translated(std::string po, const std::string& name, const std::string& translation) {
    // The closing quote and line end keep "000001" from matching "000001#2". A name that is not in
    // the file leaves npos here and in the next search, and replace then throws std::out_of_range.
    const std::size_t at = po.find("msgctxt \"" + name + "\"\n");
    const std::size_t msgstr = po.find("msgstr \"\"\n", at);
    // The 10 bytes replaced are those of an empty msgstr line with its line end. The entry must
    // still be untranslated, or the next entry's empty msgstr would be taken. `translation` goes
    // in as it is, so a quote or line break in it must already be escaped the PO way.
    return po.replace(msgstr, 10, "msgstr \"" + translation + "\"\n");
}

// The programs run as real processes on files of the scratch directory, so exit status, both
// output streams and what is left on disk are all observed from outside.
class Exchange : public testing::scratch_dir_test {
  protected:
    process_result dump(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"textdump"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_process(TEXTDUMP_EXECUTABLE, argv);
    }
    process_result insert(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"textinsert"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_process(TEXTINSERT_EXECUTABLE, argv);
    }
    std::string p(const std::string& name) const { return path(name).string(); }
    // Lists the names directly in the scratch directory, not the contents of the files. Comparing
    // two such sets shows whether a run created or removed a file, but not whether it rewrote one.
    std::set<fs::path> names() const {
        return {fs::directory_iterator(dir_), fs::directory_iterator{}};
    }
    std::vector<testing::texts_line> lines_of(const std::string& data, const char* letter) {
        // Without --format the dump is in the line format. It goes to lines.txt in the scratch
        // directory, so a list of names to compare with must be taken after this call. EXPECT is
        // used because ASSERT cannot leave a function that returns a value.
        EXPECT_EQ(dump({data, p("lines.txt"), letter}).status, 0);
        return testing::lines_of_dump(read_file(path("lines.txt")));
    }
};

TEST_F(Exchange, APoFileGoesOutAndBackIn) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    const process_result exported = dump({"--format=po", p("in.dat"), p("texts.po"), "V"});
    ASSERT_EQ(exported.status, 0);
    EXPECT_BYTES("", exported.out);
    EXPECT_BYTES("Read from 0x057dd4\r\nTotal= 4\r\n", exported.err);
    const std::string po = text_of(read_file(path("texts.po")));
    EXPECT_NE(
        po.find("#. index 1; bytes: 17\nmsgctxt \"000002\"\nmsgid \"\"\n\"Tiếng Việt\\n\"\n\"có "
                "dấu\"\nmsgstr \"\"\n"),
        std::string::npos)
        << po;

    // Unedited, the file comes back byte for byte.
    const process_result unedited = insert({p("in.dat"), p("texts.po"), p("same.dat"), "V"});
    EXPECT_EQ(unedited.status, 0);
    EXPECT_BYTES(
        "Texts (PO): 0 changed, 4 kept\r\nEntries: 0 translated, 4 untranslated, 0 fuzzy left "
        "out, 0 not in the file\r\nText block unchanged\r\n",
        unedited.err);
    EXPECT_BYTES(in, read_file(path("same.dat")));

    // The inner call fills 000001 and the outer one 000002. After the C++ escapes the file holds a
    // backslash before each quote and a backslash and n for the break, which the reader must turn
    // back into one byte each.
    write_file(path("edited.po"), to_bytes(translated(translated(po, "000001", "Chào \\\"bạn\\\""),
                                                      "000002", "Một dòng\\nhai dòng")));
    const process_result r = insert({p("in.dat"), p("edited.po"), p("out.dat"), "V"});
    EXPECT_EQ(r.status, 0);
    // The new texts take 10 + 17 + 0 + 8 bytes and four zero bytes, 39 in all. That is 2 more than
    // the old block of 37, so it no longer fits its place; the block ends the file and can grow
    // from the same start.
    EXPECT_BYTES(
        "Texts (PO): 2 changed, 2 kept\r\nEntries: 2 translated, 2 untranslated, 0 fuzzy left "
        "out, 0 not in the file\r\nText 000001 (index 0): 10 bytes, 2 more than its old text's "
        "8\r\nText block grown at the end of the file from 0x068810: 39 "
        "bytes\r\n",
        r.err);
    // The line format shows a line break as a blank, so the text typed over two lines is expected
    // on one.
    const std::vector<testing::texts_line> lines = lines_of(p("out.dat"), "V");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, units_of("Chào \"bạn\""));
    EXPECT_EQ(lines[1].text, units_of("Một dòng hai dòng"));
    EXPECT_EQ(lines[3].text, units_of("Tạm biệt"));

    // A check of the same file writes nothing.
    const std::set<fs::path> before = names();
    // --check takes no output file. It must report what the real run reported, so r.err is reused
    // as the start of the expected text and only the last line is new.
    const process_result check = insert({"--check", p("in.dat"), p("edited.po"), "V"});
    EXPECT_EQ(check.status, 0);
    EXPECT_BYTES(r.err + "Checked: nothing written\r\n", check.err);
    EXPECT_EQ(names(), before);
}

// With --source, each original is the other row's text of the same
// identifier, and the row's own text is the translation.
TEST_F(Exchange, TheOriginalsOfAnotherRow) {
    write_file(path("in.dat"), sample_file().contents());
    const process_result r = dump({"--format=po", "--source=S", p("in.dat"), p("texts.po"), "V"});
    ASSERT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\nOriginals from language S at 0x0493e1\r\nTotal= 4\r\n",
                 r.err);
    const std::string po = text_of(read_file(path("texts.po")));
    EXPECT_NE(po.find("\"X-Textdump-Source-Language: S\\n\"\n"), std::string::npos);
    // The bytes are those of the original, row S's text.
    EXPECT_NE(
        po.find("#. index 0; bytes: 4\nmsgctxt \"000001\"\nmsgid \"你好\"\nmsgstr \"Xin chào\"\n"),
        std::string::npos)
        << po;
    // Row S has no 000004, so there is no original to show: the msgid is empty, the byte count is
    // 0 and a note says why. The translation is still row V's text, and nothing of the row is
    // lost.
    EXPECT_NE(po.find("#. index 3; bytes: 0\n#. language S has no entry of this name\nmsgctxt "
                      "\"000004\"\nmsgid \"\"\nmsgstr \"Tạm biệt\"\n"),
              std::string::npos)
        << po;
    // Every translation is row V's own text: nothing changes.
    const process_result back = insert({p("in.dat"), p("texts.po"), p("out.dat"), "V"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_BYTES(sample_file().contents(), read_file(path("out.dat")));
}

TEST_F(Exchange, AMergeCarriesTheTranslationsAndSaysWhatItDid) {
    write_file(path("in.dat"), sample_file().contents());
    ASSERT_EQ(dump({"--format=po", p("in.dat"), p("old.po"), "V"}).status, 0);
    const std::string old = text_of(read_file(path("old.po")));
    // Only 000001 and 000004 get translations. 000002 and 000003 stay empty, which decides how the
    // merge counts them below.
    write_file(path("old.po"),
               to_bytes(translated(translated(old, "000001", "Chào"), "000004", "Tạm biệt nhé")));
    // The data file changes: 000001 is rewritten, 000004 goes, 000005 comes.
    data_file changed;
    changed.put_table(row_v.table_offset, row_v.text_base,
                      {{{0, 0, 1}, encode_vietnamese("Xin chào bạn")},
                       {{0, 0, 2}, encode_vietnamese("Tiếng Việt\ncó dấu")},
                       {{0, 0, 3}, {}},
                       {{0, 0, 5}, encode_vietnamese("Mới")}},
                      0x10);
    write_file(path("new.dat"), changed.contents());
    const process_result r =
        dump({"--format=po", "--merge=" + p("old.po"), p("new.dat"), p("new.po"), "V"});
    EXPECT_EQ(r.status, 0);
    // Fuzzy is 000001, whose original changed, and obsolete is 000004. The three new ones are
    // 000005 and also 000002 and 000003: they were in the old file, but without a translation
    // there was nothing to keep.
    EXPECT_BYTES("Read from 0x057dd4\r\nTotal= 4\r\nMerged with '" + p("old.po") +
                     "': 0 kept, 1 fuzzy, 3 new, 1 obsolete\r\n",
                 r.err);
    const std::string merged = text_of(read_file(path("new.po")));
    EXPECT_NE(merged.find("#, fuzzy\n#| msgid \"Xin chào\"\nmsgctxt \"000001\"\nmsgid \"Xin "
                          "chào bạn\"\nmsgstr \"Chào\"\n"),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("\n#~ msgctxt \"000004\"\n#~ msgid \"Tạm biệt\"\n#~ msgstr \"Tạm biệt "
                          "nhé\"\n"),
              std::string::npos)
        << merged;

    // The old file is never the output, and a bad old file is named with
    // its line.
    const process_result same =
        dump({"--format=po", "--merge=" + p("old.po"), p("new.dat"), p("old.po"), "V"});
    EXPECT_EQ(same.status, 2);
    EXPECT_BYTES("textdump: output file '" + p("old.po") + "' is the old file '" + p("old.po") +
                     "'; write the merge to a new file\r\n",
                 same.err);
    write_file(path("bad.po"), to_bytes("msgid \"\"\nmsgstr \"\"\n\nmsgctxt \"000001\"\nmsgid "
                                        "\"a\"\nmsgid_plural \"b\"\n"));
    const process_result bad =
        dump({"--format=po", "--merge=" + p("bad.po"), p("new.dat"), p("out.po"), "V"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_BYTES("textdump: old file '" + p("bad.po") +
                     "', line 6, column 1: msgid_plural: game texts have no plural forms, so "
                     "they cannot be put back\r\n",
                 bad.err);
    EXPECT_FALSE(fs::exists(path("out.po")));
    // Nothing in this test writes lines.txt, so the name serves as an old file that does not
    // exist. The end of the message is the system's own text for that error.
    const process_result lines =
        dump({"--format=po", "--merge=" + p("lines.txt"), p("new.dat"), p("out.po"), "V"});
    EXPECT_EQ(lines.status, 2);
    EXPECT_BYTES(
        "textdump: cannot open old file '" + p("lines.txt") + "': No such file or directory\r\n",
        lines.err);
}

TEST_F(Exchange, APoFileThatCannotGoBackIsRefusedWithItsLine) {
    write_file(path("in.dat"), sample_file().contents());
    write_file(path("latin1.po"), to_bytes("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; "
                                           "charset=ISO-8859-1\\n\"\n"));
    write_file(path("out.dat"), to_bytes("keep"));
    const process_result r = insert({p("in.dat"), p("latin1.po"), p("out.dat"), "V"});
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES("textinsert: texts file '" + p("latin1.po") +
                     "', line 2: the header gives the charset ISO-8859-1; only UTF-8 PO files "
                     "are read (msgconv --to-code=UTF-8 converts one)\r\n",
                 r.err);
    EXPECT_BYTES(to_bytes("keep"), read_file(path("out.dat")));
}

TEST_F(Exchange, ACsvFileGoesOutAndBackIn) {
    const bytes in = sample_file().contents();
    write_file(path("in.dat"), in);
    const process_result exported = dump({"--format=csv", p("in.dat"), p("texts.csv"), "V"});
    ASSERT_EQ(exported.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\nTotal= 4\r\n", exported.err);
    std::string csv = text_of(read_file(path("texts.csv")));
    // The break inside the quoted field is a bare line feed, while the record ends in CR LF. The
    // whole record is searched for, so that the replacement below keeps the other columns as they
    // were.
    const std::string record =
        "\"id:000002\",\"Tiếng Việt\ncó dấu\",\"\",\"index 1; bytes: "
        "17\",\"False\",\"\",\"\",\"False\"\r\n";
    const std::size_t at = csv.find(record);
    ASSERT_NE(at, std::string::npos) << csv;
    csv.replace(at, record.size(),
                "\"id:000002\",\"Tiếng Việt\ncó dấu\",\"Một \"\"dòng\"\"\nmới\",\"index "
                "1; bytes: 17\",\"False\",\"\",\"\",\"False\"\r\n");
    write_file(path("edited.csv"), to_bytes(csv));
    const process_result r = insert({p("in.dat"), p("edited.csv"), p("out.dat"), "V"});
    EXPECT_EQ(r.status, 0);
    // The edited text has 14 bytes instead of 17, so the block needs 8 + 14 + 0 + 8 and four zero
    // bytes, 34. It fits the old 37 bytes, stays in place, and the 3 bytes left over are cleared.
    EXPECT_BYTES(
        "Texts (CSV): 1 changed, 3 kept\r\nEntries: 1 translated, 3 untranslated, 0 fuzzy left "
        "out, 0 not in the file\r\nText block in place at 0x068810: 34 bytes, 3 cleared after "
        "them\r\n",
        r.err);
    EXPECT_EQ(lines_of(p("out.dat"), "V")[1].text, units_of("Một \"dòng\" mới"));
}

// As in the line format: a table without its end marker keeps the entries
// before the end of the file, says where it ran out and fails.
TEST_F(Exchange, ATableRunningIntoTheEndOfTheFileKeepsItsEntriesAndFails) {
    data_file cut = sample_file();
    // The file now ends 42 + 36 = 78 bytes into row V's table, with 0x057e21 as its last byte. The
    // texts from 0x068810 on are cut off too, which is why both entries that remain also report a
    // text past the end.
    cut.resize(row_v.table_offset + 21 * 2 + 36);
    write_file(path("cut.dat"), cut.contents());
    for (const char* format : {"--format=po", "--format=csv"}) {
        SCOPED_TRACE(format);
        const process_result r = dump({format, p("cut.dat"), p("out"), "V"});
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES(
            "Read from 0x057dd4\r\n0 Text runs past the end of the input file\r\n1 Text "
            "runs past the end of the input file\r\ntextdump: entry table of input file '" +
                p("cut.dat") +
                "' runs into the end of the file at offset 0x057e21 without its zero end "
                "marker\r\nTotal= 2\r\n",
            r.err);
        // Both formats write to the same name, so each round reads what it has just written. An
        // entry before the cut must be in the file although the run failed, and the third must
        // not.
        const std::string out = text_of(read_file(path("out")));
        EXPECT_NE(out.find("000002"), std::string::npos);
        EXPECT_EQ(out.find("000003"), std::string::npos);
    }
}

}  // namespace
}  // namespace textdump

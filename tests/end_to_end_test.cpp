// The real executable as a separate process: output file, console bytes and
// exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/scratch_dir.h"
#include "tests/walk_fixture.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

namespace fs = std::filesystem;
using fixture::data_file;
using fixture::encode_utf16le;
using testing::byte_order_mark;
using testing::bytes;
using testing::concat;
using testing::line;
using testing::process_options;
using testing::process_result;
using testing::read_file;
using testing::utf16;
using testing::write_file;

const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

// The program name the usage line repeats.
const std::string program_name = "textdump";

class EndToEnd : public testing::scratch_dir_test {
  protected:
    process_result run(const std::vector<std::string>& args, const process_options& options = {}) {
        std::vector<std::string> argv = {program_name};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_process(TEXTDUMP_EXECUTABLE, argv, options);
    }

    process_result run(const fs::path& in, const fs::path& out, const std::string& letter) {
        return run({in.string(), out.string(), letter});
    }
};

// A data file with both built-in tables. Row V's texts are typed as bytes of
// the 8-bit Vietnamese set, worked out from its chart: "Xin chào thế giới",
// "Tiếng Việt" line feed "có dấu", "Đường về".
data_file sample_file() {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0x00, 0x00, 0x01},
                     {0x58, 0x69, 0x6E, 0x20, 0x63, 0x68, 0x84, 0x6F, 0x20, 0x74, 0x68, 0x88, 0x20,
                      0x67, 0x69, 0xF3, 0x69}},
                    {{0x00, 0x01, 0x10},
                     {0x54, 0x69, 0x88, 0x6E, 0x67, 0x20, 0x56, 0x69, 0xAB, 0x74, 0x0A, 0x63, 0xA1,
                      0x20, 0x64, 0xE2, 0x75}},
                    {{0x00, 0x01, 0x11}, {}},
                    {{0x01, 0x2A, 0xFF}, {0xAD, 0x9E, 0xF4, 0x6E, 0x67, 0x20, 0x76, 0x8A}}},
                   0x10);
    file.put_table(
        row_s.table_offset, row_s.text_base,
        {{{0x00, 0x00, 0x05}, encode_utf16le("你好")}, {{0x00, 0x00, 0x06}, {0x0A, 0x4E, 0x41}}},
        0x100);
    return file;
}

TEST_F(EndToEnd, RowVWritesTheConvertedLines) {
    write_file(path("in.dat"), sample_file().contents());
    const process_result r = run(path("in.dat"), path("out.txt"), "V");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("", r.out);
    EXPECT_BYTES("Read from 0x057dd4\r\n1 Character replaced\r\nTotal= 4\r\n", r.err);
    EXPECT_BYTES(concat({byte_order_mark, line("000001", encode_utf16le("Xin chào thế giới")),
                         line("000110", encode_utf16le("Tiếng Việt có dấu")), line("000111", {}),
                         line("012:??", encode_utf16le("Đường về"))}),
                 read_file(path("out.txt")));
}

TEST_F(EndToEnd, RowSCopiesTheBytesAndIgnoresTheRestOfTheLetterArgument) {
    write_file(path("in.dat"), sample_file().contents());
    const process_result r = run(path("in.dat"), path("out.txt"), "Sxyz");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("", r.out);
    EXPECT_BYTES("Read from 0x0493e1\r\n1 Character replaced\r\nTotal= 2\r\n", r.err);
    EXPECT_BYTES(concat({byte_order_mark, line("000005", encode_utf16le("你好")),
                         line("000006", {0x20, 0x4E, 0x41, 0x00})}),
                 read_file(path("out.txt")));
}

TEST_F(EndToEnd, WrongArgumentCountsPrintTheUsageLineOnly) {
    const std::vector<std::vector<std::string>> counts = {
        {}, {"a"}, {"a", "b"}, {"a", "b", "V", "d"}, {"a", "b", "V", "d", "e"}};
    for (const auto& args : counts) {
        SCOPED_TRACE(args.size());
        const process_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES("Usage: " + program_name + " <in file> <out file> S|V\r\n", r.out);
        EXPECT_BYTES("", r.err);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

// --version and --help answer only as the one argument; beside others they
// are operands like any, and the usage line comes as for any other count.
TEST_F(EndToEnd, VersionAndHelpAnswerAsTheOnlyArgument) {
    const std::string usage = "Usage: " + program_name + " <in file> <out file> S|V\r\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--version"}, program_name + " " TEXTDUMP_VERSION "\r\n"},
        {{"--help"},
         usage + "Writes the texts of one language of a data file, chosen by its letter, to\r\n"
                 "<out file>: UTF-16LE with a byte-order mark, one line \"ID\",\"TEXT\" per "
                 "entry,\r\neach ended by a carriage return. Progress and the total go to standard "
                 "error.\r\n"
                 "Options, before <in file>:\r\n"
                 "  --format=lines|po|csv|xliff  the form of <out file>: the lines above (the\r\n"
                 "                         default), a PO, CSV or XLIFF 1.2 file for "
                 "translators\r\n"
                 "  --source=L2            with po, csv or xliff: each original from language "
                 "L2's\r\n"
                 "                         entry of the same identifier, and language L's text "
                 "as\r\n"
                 "                         its translation\r\n"
                 "  --merge=OLD            with po, csv or xliff: the translations of the PO, "
                 "CSV\r\n"
                 "                         or XLIFF file OLD carried over by identifier\r\n"
                 "  --                     ends the options\r\n"},
        {{"--version", "b"}, usage},
        {{"--help", "b", "V", "d"}, usage},
        {{"-v"}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " and " + std::to_string(c.args.size() - 1) + " more");
        const process_result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(c.out, r.out);
        EXPECT_BYTES("", r.err);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Options come before the operands. A usage error names the bad option on
// standard error, prints the usage line and fails before any file is made.
TEST_F(EndToEnd, AUsageErrorNamesTheBadOption) {
    write_file(path("in.dat"), sample_file().contents());
    const std::string in = path("in.dat").string();
    const std::string out = path("out.txt").string();
    const std::string usage = "Usage: " + program_name + " <in file> <out file> S|V\r\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--fromat=po", in, out, "V"}, "textdump: unknown option '--fromat=po'\r\n"},
        {{"--format", in, out, "V"}, "textdump: option '--format' needs a value: --format=...\r\n"},
        {{"--format=po", "--format=csv", in, out, "V"},
         "textdump: option '--format' given twice\r\n"},
        {{"--format=xml", in, out, "V"},
         "textdump: unknown format 'xml' in '--format=xml': lines, po, csv or xliff\r\n"},
        {{"--source=S", in, out, "V"},
         "textdump: '--source' needs --format=po, --format=csv or --format=xliff\r\n"},
        {{"--format=lines", "--merge=old.po", in, out, "V"},
         "textdump: '--merge' needs --format=po, --format=csv or --format=xliff\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const process_result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES(usage, r.out);
        EXPECT_BYTES(c.err, r.err);
        EXPECT_FALSE(fs::exists(out));
    }
    // An unknown letter for the originals is an unknown language.
    const process_result r = run({"--format=po", "--source=x", in, out, "V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES("Unknown language x\r\n", r.out);
    EXPECT_FALSE(fs::exists(out));
    // After the operands an option is one operand too many.
    EXPECT_BYTES(usage, run({in, out, "V", "--format=po"}).out);
    EXPECT_FALSE(fs::exists(out));
}

// --format=lines is the three-argument command line, byte for byte, and
// "--" ends the options, so that a file whose name starts with "--" is an
// operand after it.
TEST_F(EndToEnd, TheLineFormatIsTheDefaultAndDoubleDashEndsTheOptions) {
    write_file(path("in.dat"), sample_file().contents());
    const process_result plain = run(path("in.dat"), path("plain.txt"), "V");
    ASSERT_EQ(plain.status, 0);
    const process_result lines =
        run({"--format=lines", path("in.dat").string(), path("lines.txt").string(), "V"});
    EXPECT_EQ(lines.status, 0);
    EXPECT_BYTES(plain.err, lines.err);
    EXPECT_BYTES(read_file(path("plain.txt")), read_file(path("lines.txt")));

    // A bare name in the current folder that starts with "--".
    write_file(path("--in.dat"), sample_file().contents());
    const std::string bare = "--in.dat";
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    const process_result refused = run({bare, "dashed.txt", "V"});
    const process_result taken = run({"--", bare, "dashed.txt", "V"});
    fs::current_path(here);
    EXPECT_EQ(refused.status, 2);
    EXPECT_BYTES("textdump: unknown option '--in.dat'\r\n", refused.err);
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_BYTES(read_file(path("plain.txt")), read_file(path("dashed.txt")));
}

TEST_F(EndToEnd, UnknownLettersLeaveTheOutputUntouched) {
    write_file(path("in.dat"), sample_file().contents());
    write_file(path("out.txt"), {0x6B, 0x65, 0x65, 0x70});
    struct letter_case {
        std::string letter;
        std::string message;
    };
    const letter_case cases[] = {
        {"s", "Unknown language s\r\n"},
        {"v", "Unknown language v\r\n"},
        {"E", "Unknown language E\r\n"},
        {"", std::string("Unknown language \0\r\n", 20)},
    };
    for (const letter_case& c : cases) {
        SCOPED_TRACE(c.letter);
        const process_result r = run(path("in.dat"), path("out.txt"), c.letter);
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES(c.message, r.out);
        EXPECT_BYTES("", r.err);
        EXPECT_BYTES((bytes{0x6B, 0x65, 0x65, 0x70}), read_file(path("out.txt")));
    }
    // Not even a missing input is looked at.
    const process_result r = run(path("missing.dat"), path("new.txt"), "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(path("new.txt")));
}

TEST_F(EndToEnd, AnInputThatCannotBeOpenedIsReportedAndNoOutputIsMade) {
    fs::create_directory(path("folder"));
    struct input_case {
        fs::path input;
        std::string reason;
    };
    const input_case cases[] = {
        {path("missing.dat"), "No such file or directory"},
        {path("folder"), "Is a directory"},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const process_result r = run(c.input, path("out.txt"), "V");
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(
            "textdump: cannot open input file '" + c.input.string() + "': " + c.reason + "\r\n",
            r.err);
        EXPECT_FALSE(fs::exists(path("out.txt")));
    }
}

TEST_F(EndToEnd, AnOutputThatCannotBeOpenedIsReported) {
    write_file(path("in.dat"), sample_file().contents());
    fs::create_directory(path("folder"));
    struct output_case {
        fs::path output;
        std::string reason;
    };
    const output_case cases[] = {
        {path("missing") / "out.txt", "No such file or directory"},
        {path("folder"), "Is a directory"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.output.string());
        const process_result r = run(path("in.dat"), c.output, "V");
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES(
            "textdump: cannot open output file '" + c.output.string() + "': " + c.reason + "\r\n",
            r.err);
    }
}

TEST_F(EndToEnd, TheOutputIsNeverTheInput) {
    const bytes contents = sample_file().contents();
    write_file(path("in.dat"), contents);
    fs::create_directory(path("sub"));
    std::vector<fs::path> other_names = {path("in.dat"), path("sub") / ".." / "in.dat"};
    std::error_code no_links;
    fs::create_hard_link(path("in.dat"), path("hard.dat"), no_links);
    if (!no_links) {
        other_names.push_back(path("hard.dat"));
    }
    fs::create_symlink(path("in.dat"), path("soft.dat"), no_links);
    if (!no_links) {
        other_names.push_back(path("soft.dat"));
    }
    for (const fs::path& output : other_names) {
        SCOPED_TRACE(output.string());
        const process_result r = run(path("in.dat"), output, "V");
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("textdump: output file '" + output.string() + "' is the input file '" +
                         path("in.dat").string() + "'; not overwriting it\r\n",
                     r.err);
        EXPECT_BYTES(contents, read_file(path("in.dat")));
    }
}

TEST_F(EndToEnd, AnExistingOutputIsTruncated) {
    write_file(path("in.dat"), sample_file().contents());
    ASSERT_EQ(run(path("in.dat"), path("fresh.txt"), "S").status, 0);
    write_file(path("out.txt"), bytes(100000, 0x55));
    EXPECT_EQ(run(path("in.dat"), path("out.txt"), "S").status, 0);
    EXPECT_BYTES(read_file(path("fresh.txt")), read_file(path("out.txt")));
}

TEST_F(EndToEnd, ATableRunningIntoTheEndOfTheFileKeepsItsLinesAndFails) {
    data_file file = sample_file();
    // Cut inside entry 2's successor pointer of row V.
    file.resize(row_v.table_offset + 21 * 2 + 36);
    write_file(path("in.dat"), file.contents());
    const process_result r = run(path("in.dat"), path("out.txt"), "V");
    EXPECT_EQ(r.status, 2);
    // The cut file ends before row V's texts.
    EXPECT_BYTES(
        "Read from 0x057dd4\r\n0 Text runs past the end of the input file\r\n"
        "1 Text runs past the end of the input file\r\n"
        "textdump: entry table of input file '" +
            path("in.dat").string() +
            "' runs into the end of the file at offset 0x057e21 without its zero end "
            "marker\r\nTotal= 2\r\n",
        r.err);
    // The texts lie past the end of the cut file: every byte reads 0xFF,
    // which the 8-bit set maps to U+1EF4.
    bytes past_end;
    for (int i = 0; i < 17; ++i) {
        past_end.insert(past_end.end(), {0xF4, 0x1E});
    }
    EXPECT_BYTES(concat({byte_order_mark, line("000001", past_end), line("000110", past_end)}),
                 read_file(path("out.txt")));
}

TEST_F(EndToEnd, ATableOffsetPastTheEndWritesOnlyTheMark) {
    write_file(path("in.dat"), bytes(1000, 0x41));
    const process_result r = run(path("in.dat"), path("out.txt"), "S");
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES("Read from 0x0493e1\r\ntextdump: entry table of input file '" +
                     path("in.dat").string() +
                     "' runs into the end of the file at offset 0x049404 without its zero end "
                     "marker\r\nTotal= 0\r\n",
                 r.err);
    EXPECT_BYTES(byte_order_mark, read_file(path("out.txt")));
}

TEST_F(EndToEnd, LongTextsAndCutTextsComeOutAsConverted) {
    bytes long_text(1000, 0x84);
    long_text[999] = 0x61;
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, long_text}, {{0, 0, 2}, {0x41, 0x5F, 0x42}}, {{0, 0, 3}, {0x43}}},
                   1);
    write_file(path("in.dat"), file.contents());
    const process_result r = run(path("in.dat"), path("out.txt"), "V");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\n1 Text cut at unmapped character\r\nTotal= 3\r\n", r.err);
    bytes long_units;
    for (int i = 0; i < 999; ++i) {
        long_units.insert(long_units.end(), {0xE0, 0x00});
    }
    long_units.insert(long_units.end(), {0x61, 0x00});
    EXPECT_BYTES(concat({byte_order_mark, line("000001", long_units), line("000002", utf16("A")),
                         line("000003", utf16("C"))}),
                 read_file(path("out.txt")));
}

#ifndef _WIN32
TEST_F(EndToEnd, AWriteFailureIsReportedWithoutATotal) {
    write_file(path("in.dat"), sample_file().contents());
    const process_result r = run(path("in.dat"), "/dev/full", "V");
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES(
        "Read from 0x057dd4\r\n1 Character replaced\r\n"
        "textdump: cannot write output file '/dev/full': No space left on device\r\n",
        r.err);
}

TEST_F(EndToEnd, AClosedPipeAsOutputIsAWriteFailure) {
    write_file(path("in.dat"), sample_file().contents());
    process_options options;
    options.output_to_closed_pipe = true;
    const process_result r = run({path("in.dat").string(), "/dev/stdout", "S"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES(
        "Read from 0x0493e1\r\n1 Character replaced\r\n"
        "textdump: cannot write output file '/dev/stdout': Broken pipe\r\n",
        r.err);
}

TEST_F(EndToEnd, APipedInputIsReadWholeFirst) {
    const bytes contents = sample_file().contents();
    write_file(path("in.dat"), contents);
    ASSERT_EQ(run(path("in.dat"), path("from-file.txt"), "V").status, 0);

    process_options options;
    options.input_through_pipe = true;
    options.input.assign(contents.begin(), contents.end());
    const process_result r = run({"/dev/stdin", path("from-pipe.txt").string(), "V"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\n1 Character replaced\r\nTotal= 4\r\n", r.err);
    EXPECT_BYTES(read_file(path("from-file.txt")), read_file(path("from-pipe.txt")));
}
#endif

TEST_F(EndToEnd, FileNamesOutsideTheAnsiCodePageOpenAsTyped) {
    const bytes contents = sample_file().contents();
    write_file(path("plain.dat"), contents);
    const process_result plain = run(path("plain.dat"), path("plain.txt"), "V");
    ASSERT_EQ(plain.status, 0);

    // Vietnamese and Chinese letters: no single ANSI code page holds both, so
    // a narrow file API would see '?' in their place.
    const fs::path in = dir_ / fs::path(u8"dữ liệu 中文.dat");
    const fs::path out = dir_ / fs::path(u8"kết quả 中文.txt");
    write_file(in, contents);
    const process_result r = run(in, out, "V");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(plain.err, r.err);
    EXPECT_BYTES(read_file(path("plain.txt")), read_file(out));
}

// Both files are binary: 0x1A is an ordinary byte and CR LF two bytes, in the
// entries and in the texts, and the output holds exactly the bytes written.
TEST_F(EndToEnd, NoByteOfEitherFileIsTranslated) {
    data_file file;
    // A text-mode reader would take this 0x1A at offset 0 for the end of the
    // file.
    file.put(0, {0x1A, 0x0D, 0x0A, 0x1A});
    // The identifier holds CR, LF and 0x1A, the pointers CR LF pairs, and the
    // text all three, next to the units U+4E1A and U+4E0A.
    file.put_table(row_s.table_offset, row_s.text_base,
                   {{{0x0D, 0x0A, 0x1A}, {0x1A, 0x4E, 0x0D, 0x0A, 0x0A, 0x4E, 0x41, 0x1A}}},
                   0x0D0A1A);
    write_file(path("in.dat"), file.contents());
    const process_result r = run(path("in.dat"), path("out.txt"), "S");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(
        "Read from 0x0493e1\r\n0 Character replaced\r\n0 Character replaced\r\n"
        "0 Character replaced\r\nTotal= 1\r\n",
        r.err);
    // Line breaks in a text become blanks; the digit form of 0D 0A 1A is
    // "0=0:1:"; the line ends in the unit 000D alone.
    EXPECT_BYTES(
        concat({byte_order_mark, line("0=0:1:", {0x1A, 0x4E, 0x20, 0x20, 0x20, 0x4E, 0x41, 0x1A})}),
        read_file(path("out.txt")));
}

// Two files on one device that agree in size and modification time, to the
// nanosecond, are still two files: the output is written.
TEST_F(EndToEnd, DistinctFilesOfOneSizeAndTimeAreNotTakenForOne) {
    const bytes contents = sample_file().contents();
    write_file(path("in.dat"), contents);
    ASSERT_EQ(run(path("in.dat"), path("fresh.txt"), "V").status, 0);
    write_file(path("out.txt"), contents);
    fs::last_write_time(path("out.txt"), fs::last_write_time(path("in.dat")));
    ASSERT_EQ(fs::last_write_time(path("out.txt")), fs::last_write_time(path("in.dat")));

    const process_result r = run(path("in.dat"), path("out.txt"), "V");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\n1 Character replaced\r\nTotal= 4\r\n", r.err);
    EXPECT_BYTES(read_file(path("fresh.txt")), read_file(path("out.txt")));
}

// A file name in a message is shown as it was typed. On Windows, where the
// names come from the wide-character command line, a message to a file or a
// pipe holds their UTF-8 form (a console gets the characters themselves);
// elsewhere it holds the bytes given. Regression: on Windows, every letter
// outside the ANSI code page came out as '?'.
TEST_F(EndToEnd, FileNamesInMessagesAreShownAsTyped) {
    // Vietnamese and Chinese letters: no single ANSI code page holds both.
    const std::string vietnamese = "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t";  // Tiếng Việt
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";             // 中文
    const std::string empty_name = vietnamese + " " + chinese + ".dat";
    write_file(dir_ / fs::path(std::u8string(empty_name.begin(), empty_name.end())), {});
    const std::string empty = dir_.string() + "/" + empty_name;
    const std::string missing_folder = vietnamese + "/" + chinese + ".txt";
    struct name_case {
        std::vector<std::string> args;
        std::string err;
    };
    const name_case cases[] = {
        {{vietnamese + ".dat", path("out.txt").string(), "V"},
         "textdump: cannot open input file '" + vietnamese +
             ".dat': No such file or directory\r\n"},
        {{chinese + ".dat", path("out.txt").string(), "V"},
         "textdump: cannot open input file '" + chinese + ".dat': No such file or directory\r\n"},
        {{empty, path("out.txt").string(), "V"},
         "Read from 0x057dd4\r\ntextdump: entry table of input file '" + empty +
             "' runs into the end of the file at offset 0x057df7 without its zero end "
             "marker\r\nTotal= 0\r\n"},
        {{empty, missing_folder, "V"},
         "textdump: cannot open output file '" + missing_folder +
             "': No such file or directory\r\n"},
        {{empty, empty, "V"},
         "textdump: output file '" + empty + "' is the input file '" + empty +
             "'; not overwriting it\r\n"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.err);
        const process_result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(c.err, r.err);
    }
}

}  // namespace
}  // namespace textdump

// The text reader: line breaks, zero bytes, bytes past the end, long texts
// and the notices.
#include <gtest/gtest.h>

#include "dump/text_reader.h"
#include "format/language_table.h"
#include "tests/byte_assert.h"

namespace textdump {
namespace {

using testing::bytes;

struct reader_output {
    bytes kept;
    std::string notices;
};

// Reads the texts at `offset`, `length` of `file` one after another through
// one reader, as a walk does, and gives what the last one wrote.
reader_output read_texts(const bytes& file,
                         std::initializer_list<std::pair<std::uint64_t, std::int32_t>> texts,
                         std::uint8_t mode, std::int32_t record_total) {
    const input_file input(file);
    output_sink output;
    console_stream notices;
    text_reader reader(input, output, notices, character_set_of(mode));
    std::size_t before = 0;
    std::size_t notices_before = 0;
    for (const auto& [offset, length] : texts) {
        // Flushing first brings what earlier texts wrote into memory(), so its size marks where
        // this text's bytes begin. Bytes still waiting in the sink would otherwise count as this
        // text's own.
        output.flush();
        before = output.memory().size();
        notices_before = notices.memory().size();
        reader.read_and_emit_text(offset, length, record_total);
    }
    // No flush follows the last text in the loop, so the sink is closed before its memory is read.
    output.close();
    return {
        bytes(output.memory().begin() + static_cast<std::ptrdiff_t>(before), output.memory().end()),
        notices.memory().substr(notices_before)};
}

struct reader_case {
    const char* what;
    bytes file;
    std::int32_t length;  // of the text at offset 0
    std::uint8_t mode;
    // This is the number that opens each notice: 7 gives "7 Character replaced".
    std::int32_t record_total;
    // Converted modes give two bytes for each unit, low byte first. The raw copy gives the bytes
    // themselves, made up to an even count with a zero byte.
    bytes kept;
    std::string notices;
};

// Where one text has several notices, they come in a fixed order: past the end of the file, then
// one for each line break, then the cut. Line breaks are looked for over the whole length, so one
// behind the cut still counts. In the last case the trail byte 0x20 lies 32 below the first trail
// byte 0x40, so the cell falls in the row before: with 192 cells to a row, B0 20 lands on AF E0.
// That cell is the text's first unit, so nothing is written at all.
const reader_case reader_cases[] = {
    {"line breaks become blanks with a notice each",
     {0x41, 0x0D, 0x42, 0x0A},
     4,
     mode_single_byte,
     7,
     testing::utf16("A B "),
     "7 Character replaced\n7 Character replaced\n"},
    {"the raw copy pairs the replaced blank",
     {0x0D, 0x4E},
     2,
     mode_raw_copy,
     3,
     {0x20, 0x4E},
     "3 Character replaced\n"},
    {"a zero byte ends the text, but line breaks after it are still reported",
     {0x41, 0x00, 0x42, 0x0A},
     4,
     mode_raw_copy,
     0,
     {0x41, 0x00},
     "0 Character replaced\n"},
    {"length zero writes nothing", {0x41, 0x0D}, 0, mode_raw_copy, 0, {}, ""},
    {"length -1 writes nothing", {0x41, 0x0D}, -1, mode_raw_copy, 0, {}, ""},
    {"the most negative length writes nothing", {0x41, 0x0D}, -16777215, mode_raw_copy, 0, {}, ""},
    {"raw copy: bytes past the end of the file read 0xFF",
     {0x41, 0x42},
     4,
     mode_raw_copy,
     0,
     {0x41, 0x42, 0xFF, 0xFF},
     "0 Text runs past the end of the input file\n"},
    {"single-byte: a byte past the end of the file reads 0xFF, which is U+1EF4",
     {0x41},
     2,
     mode_single_byte,
     0,
     {0x41, 0x00, 0xF4, 0x1E},
     "0 Text runs past the end of the input file\n"},
    {"a text that ends with the file is no text past its end",
     {0x41, 0x42},
     2,
     mode_raw_copy,
     5,
     {0x41, 0x42},
     ""},
    {"a text past the end is reported before its own notices",
     {0x0A},
     2,
     mode_raw_copy,
     5,
     {0x20, 0xFF},
     "5 Text runs past the end of the input file\n5 Character replaced\n"},
    {"a text cut by a zero unit is reported once, after its line breaks",
     {0x41, 0x5F, 0x42, 0x0A, 0x8E},
     5,
     mode_single_byte,
     4,
     {0x41, 0x00},
     "4 Character replaced\n4 Text cut at unmapped character\n"},
    {"a zero byte is not a cut at an unmapped character",
     {0x41, 0x00, 0x5F},
     3,
     mode_single_byte,
     0,
     {0x41, 0x00},
     ""},
    {"double-byte: a line break as a trail byte is a blank first, and B0 20 reads the empty "
     "cell AF E0",
     {0xB0, 0x0A, 0x41},
     3,
     mode_double_byte,
     2,
     {},
     "2 Character replaced\n2 Text cut at unmapped character\n"},
};

TEST(TextReader, CasesWriteAndReportTheExpectedBytes) {
    for (const reader_case& c : reader_cases) {
        SCOPED_TRACE(c.what);
        const reader_output out = read_texts(c.file, {{0, c.length}}, c.mode, c.record_total);
        EXPECT_BYTES(c.kept, out.kept);
        EXPECT_EQ(c.notices, out.notices);
    }
}

// The fixed buffers of the format would hold 255 text bytes and 127 units;
// longer texts convert whole.
TEST(TextReader, LongTextsConvertWhole) {
    // The lengths stand on both sides of the two limits, 127 units and 255 bytes, and far beyond
    // them.
    for (std::int32_t length : {127, 128, 255, 256, 5000}) {
        SCOPED_TRACE(length);
        bytes text(static_cast<std::size_t>(length), 0x84);
        // The last byte differs from the rest, so a text that is cut short or filled up with
        // repeats fails at its end even if its size is right.
        text.back() = 0x61;
        const reader_output out = read_texts(text, {{0, length}}, mode_single_byte, 0);
        ASSERT_EQ(out.kept.size(), 2u * static_cast<std::size_t>(length));
        EXPECT_BYTES((bytes{0xE0, 0x00}), bytes(out.kept.begin(), out.kept.begin() + 2));
        EXPECT_BYTES((bytes{0x61, 0x00}), bytes(out.kept.end() - 2, out.kept.end()));

        const reader_output raw = read_texts(text, {{0, length}}, mode_raw_copy, 0);
        // An odd length gains one byte of padding: 127 gives 128 and 255 gives 256, while 128, 256
        // and 5000 stay as they are.
        EXPECT_EQ(raw.kept.size(), static_cast<std::size_t>(length + (length & 1)));
    }
}

TEST(TextReader, AShorterTextAfterALongerOneShowsNothingOfIt) {
    // The longer text holds a line break, so that it goes through the
    // reader's own buffer, which the shorter one then reuses.
    const bytes file = {0x61, 0x0A, 0x63, 0x64, 0x65, 0x66, 0x41, 0x0D};
    for (std::uint8_t mode : {mode_raw_copy, mode_single_byte, mode_double_byte}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // The second text is the single byte 0x41 at offset 6; the 0x0D after it lies outside its
        // length. All three modes must give the same two bytes, though for different reasons: the
        // converted modes write the unit U+0041, while the raw copy writes 0x41 and a padding
        // byte. If that padding were left over from the longer text, it would be 0x20, the blank
        // put in place of its line break.
        EXPECT_BYTES((bytes{0x41, 0x00}), read_texts(file, {{0, 6}, {6, 1}}, mode, 1).kept);
    }
}

}  // namespace
}  // namespace textdump

// The raw copy and the single-byte converter, through convert_text as the
// text reader calls it, and what the emitter writes of their units.
#include <gtest/gtest.h>

#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"
#include "dump/text_reader.h"
#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/convert_fixture.h"

namespace textdump {
namespace {

using testing::bytes;

struct conversion_case {
    const char* what;
    std::uint8_t mode;
    bytes input;
    bytes kept;  // the bytes the emitter writes, up to the first zero pair
};

// Units written low byte first.
bytes units(std::initializer_list<std::uint16_t> values) {
    bytes out;
    for (std::uint16_t v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

const conversion_case conversion_cases[] = {
    {"raw copy takes the bytes two by two", 22, {0x41, 0x42, 0x43, 0x44}, {0x41, 0x42, 0x43, 0x44}},
    {"raw copy pads an odd last byte", 22, {0x41, 0x42, 0x43}, {0x41, 0x42, 0x43, 0x00}},
    {"raw copy keeps a pair with one zero byte", 22, {0x41}, {0x41, 0x00}},
    {"raw copy of an empty text", 22, {}, {}},
    {"mode 0 is a raw copy", 0, {0x0B, 0x4E}, {0x0B, 0x4E}},
    {"mode 12 converts as a raw copy", 12, {0x61, 0x62, 0x63}, {0x61, 0x62, 0x63, 0x00}},
    {"single-byte letters and plain bytes",
     1,
     {0x41, 0x5E, 0x60, 0x7B, 0x7C, 0xFF},
     units({0x0041, 0x00C1, 0x00C0, 0x1EA2, 0x00C3, 0x1EF4})},
    {"single-byte: 0x84 is a with grave accent",
     1,
     {0x43, 0x68, 0x84, 0x6F},
     units({0x0043, 0x0068, 0x00E0, 0x006F})},
    {"single-byte: plain bytes keep their code",
     1,
     {0x20, 0x21, 0x39, 0x5D, 0x61, 0x7A},
     units({0x0020, 0x0021, 0x0039, 0x005D, 0x0061, 0x007A})},
    {"single-byte: 0x5F ends the output", 1, {0x41, 0x5F, 0x42}, units({0x0041})},
    {"single-byte: 0x8E ends the output", 1, {0x8E, 0x42}, {}},
    {"single-byte duplicates stay duplicates",
     1,
     {0x7F, 0x80, 0xCA, 0xCF},
     units({0x1EA4, 0x1EA4, 0x1ED6, 0x1ED6})},
};

TEST(ConvertText, CasesEmitTheExpectedBytes) {
    for (const conversion_case& c : conversion_cases) {
        SCOPED_TRACE(c.what);
        const testing::converted_text out = testing::convert(c.input, character_set_of(c.mode));
        ASSERT_FALSE(out.reader_byte);
        ASSERT_GE(out.units.size(), 2u);
        EXPECT_EQ(out.units[out.units.size() - 2], 0);
        EXPECT_EQ(out.units[out.units.size() - 1], 0);
        EXPECT_BYTES(c.kept, out.kept);
    }
}

// Converted while the test program's statics are initialised, before main
// and in whatever order the files' initialisers run: the converters' tables
// must be there already.
const testing::converted_text converted_before_main =
    testing::convert({0x84, 0x41, 0xFF}, character_set::single_byte);

TEST(ConvertText, ConvertsFromAnotherFilesStaticInitialiser) {
    EXPECT_BYTES(units({0x00E0, 0x0041, 0x1EF4, 0x0000}), converted_before_main.units);
}

// Every byte gives exactly one unit, so the buffer holds 2n + 2 bytes and an
// earlier, longer text leaves nothing behind.
TEST(ConvertText, SingleByteWritesOneUnitPerByteThenTheZeroPair) {
    bytes room;
    const bytes longer(300, 0x84);
    EXPECT_EQ(testing::convert_into(longer, character_set::single_byte, room).units.size(), 602u);

    const bytes shorter = {0x41};
    EXPECT_BYTES(units({0x0041, 0x0000}),
                 testing::convert_into(shorter, character_set::single_byte, room).units);
}

TEST(ConvertText, RawCopyAfterALongerTextShowsNothingOfIt) {
    bytes room;
    testing::convert_into(bytes(301, 0x7A), character_set::raw_copy, room);
    EXPECT_BYTES(
        (bytes{0x41, 0x42, 0x43, 0x00, 0x00, 0x00}),
        testing::convert_into(bytes{0x41, 0x42, 0x43}, character_set::raw_copy, room).units);
}

// A text as it lies in the file may hold bytes that the text reader must see
// to first; every converter refuses such a text, whatever else it holds.
TEST(ConvertText, EveryConverterRefusesZeroBytesAndLineBreaks) {
    for (const character_set encoding :
         {character_set::raw_copy, character_set::single_byte, character_set::double_byte}) {
        for (const bytes& text : {bytes{0x00}, bytes{0x41, 0x0A}, bytes{0x0D, 0x41, 0x42},
                                  bytes{0xB0, 0x0A}, bytes(20, 0x41)}) {
            const bool holds = text.size() != 20;
            EXPECT_EQ(holds, testing::convert(text, encoding).reader_byte)
                << static_cast<int>(encoding) << " " << testing::hex(text, 0, text.size());
        }
    }
}

// Every byte the table covers, checked against the character set's letters:
// only 0x5F and 0x8E are unmapped, and the repeated letters are exactly the
// known four pairs.
TEST(SingleByteTable, HoldsALetterForEveryCoveredByteButTwo) {
    ASSERT_EQ(single_byte_table.size(), 136u);
    auto unit_of = [](unsigned c) {
        return single_byte_table[single_byte_index(static_cast<std::uint8_t>(c))];
    };
    std::vector<unsigned> zero;
    for (unsigned c = 0x5E; c <= 0xFF; ++c) {
        if ((c > 0x60 && c < 0x7B) || unit_of(c) != 0) {
            continue;
        }
        zero.push_back(c);
    }
    EXPECT_EQ(zero, (std::vector<unsigned>{0x5F, 0x8E}));

    std::vector<std::pair<unsigned, unsigned>> repeated;
    for (unsigned a = 0x5E; a <= 0xFF; ++a) {
        for (unsigned b = a + 1; b <= 0xFF; ++b) {
            const bool covered = (a <= 0x60 || a >= 0x7B) && (b <= 0x60 || b >= 0x7B);
            if (covered && unit_of(a) != 0 && unit_of(a) == unit_of(b)) {
                repeated.emplace_back(a, b);
            }
        }
    }
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {0x7F, 0x80}, {0xCA, 0xCF}, {0xDB, 0xDC}, {0xDD, 0xDE}};
    EXPECT_EQ(repeated, expected);

    // Every letter is a Latin letter with diacritics, never a plain ASCII code.
    for (unsigned c = 0x5E; c <= 0xFF; ++c) {
        if ((c > 0x60 && c < 0x7B) || unit_of(c) == 0) {
            continue;
        }
        EXPECT_GE(unit_of(c), 0xC0u) << std::hex << c;
    }
}

}  // namespace
}  // namespace textdump

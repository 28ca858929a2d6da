// The encoders against the forward tables and the reference text reader:
// every table cell encodes to bytes that read back as that cell's unit, the
// chosen byte of each duplicate is the documented one, and what a character
// set cannot hold stops the encoding where it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"
#include "conversion/single_byte_table.h"
#include "dump/text_reader.h"
#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/reference/encode.h"
#include "tests/reference/reference.h"
#include "tests/textinsert_fixture.h"

namespace textdump {
namespace {

using testing::bytes;

struct encoded_text {
    bytes out;
    std::size_t read;
};

// Encodes into exactly the room the encoder may use, so that the sanitizers
// catch a write past it.
encoded_text encode(std::u16string_view units, character_set set) {
    std::vector<std::uint8_t> room(encode_room(units.size()));
    const encoded done = encode_text(units, room.data(), set);
    EXPECT_LE(done.written, room.size());
    room.resize(done.written);
    return {room, done.read};
}

// What textdump writes for a text of `text` bytes, through the reference
// text reader: line breaks as blanks, cut at a zero byte and a zero unit.
std::u16string dumped(const bytes& text, std::uint8_t mode) {
    const reference::reader_result read =
        reference::reference_read_text(text, 0, static_cast<std::int32_t>(text.size()), mode, 0);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < read.kept.size(); i += 2) {
        units.push_back(static_cast<char16_t>(read.kept[i] | read.kept[i + 1] << 8));
    }
    return units;
}

std::u16string blanks_for_line_feeds(std::u16string units) {
    for (char16_t& u : units) {
        if (u == u'\n') {
            u = u' ';
        }
    }
    return units;
}

std::uint16_t single_byte_cell(unsigned c) {
    const auto b = static_cast<std::uint8_t>(c);
    return single_byte_covers(b) ? single_byte_table[single_byte_index(b)] : b;
}

TEST(EncodeSingleByte, EveryCellEncodesToItsByteAndDuplicatesToTheLowerOne) {
    // The duplicate cells of the character set and the byte written for each.
    const std::map<std::uint16_t, std::uint8_t> chosen = {
        {0x1EA4, 0x7F}, {0x1ED6, 0xCA}, {0x00DD, 0xDB}, {0x1EF6, 0xDD}};
    std::map<std::uint16_t, int> cells;
    for (unsigned c = 0x01; c <= 0xFF; ++c) {
        if (c == 0x0A || c == 0x0D || single_byte_cell(c) == 0) {
            continue;
        }
        ++cells[single_byte_cell(c)];
    }
    std::set<std::uint16_t> duplicates;
    for (const auto& [unit, count] : cells) {
        if (count > 1) {
            duplicates.insert(unit);
        }
    }
    EXPECT_EQ(duplicates, (std::set<std::uint16_t>{0x1EA4, 0x1ED6, 0x00DD, 0x1EF6}));

    for (unsigned c = 0x01; c <= 0xFF; ++c) {
        const std::uint16_t unit = single_byte_cell(c);
        if (c == 0x0A || c == 0x0D || unit == 0) {
            continue;
        }
        SCOPED_TRACE(c);
        const std::u16string units(1, static_cast<char16_t>(unit));
        const encoded_text e = encode(units, character_set::single_byte);
        ASSERT_EQ(e.read, 1u);
        const auto duplicate = chosen.find(unit);
        const auto expected =
            duplicate != chosen.end() ? duplicate->second : static_cast<std::uint8_t>(c);
        EXPECT_BYTES((bytes{expected}), e.out);
        EXPECT_TRUE(dumped(e.out, mode_single_byte) == units);
    }
}

TEST(EncodeSingleByte, StopsAtWhatTheSetCannotHold) {
    // Plain characters whose bytes stand for letters, the two zero cells'
    // neighbours, a letter the set lacks, and the units no byte gives.
    for (const char16_t u : {u'^', u'_', u'`', u'{', u'|', u'}', u'~', u'\x7F', u'\0', u'\r', u'Ä',
                             u'\xD800', u'中'}) {
        SCOPED_TRACE(static_cast<unsigned>(u));
        const std::u16string units = {u'a', u, u'b'};
        EXPECT_EQ(encode(units, character_set::single_byte).read, 1u);
    }
    // A line feed is the line-break byte, which reads as a blank.
    const encoded_text e = encode(u"a\nb", character_set::single_byte);
    EXPECT_EQ(e.read, 3u);
    EXPECT_BYTES((bytes{'a', 0x0A, 'b'}), e.out);
    EXPECT_TRUE(dumped(e.out, mode_single_byte) == u"a b");
}

TEST(EncodeDoubleByte, EveryCellEncodesToItsOwnPair) {
    // Code page 936 gives no character two cells, so every cell's pair is
    // the one written.
    std::set<std::uint16_t> seen;
    for (std::size_t index = 0; index < double_byte_table_size; ++index) {
        const std::uint16_t unit = double_byte_table[index];
        if (unit == 0) {
            continue;
        }
        ASSERT_TRUE(seen.insert(unit).second) << "a second cell for " << unit;
        const auto lead = static_cast<std::uint8_t>(0x81 + index / double_byte_columns);
        const auto trail = static_cast<std::uint8_t>(0x40 + index % double_byte_columns);
        const std::u16string units(1, static_cast<char16_t>(unit));
        const encoded_text e = encode(units, character_set::double_byte);
        ASSERT_EQ(e.read, 1u) << std::hex << lead << trail;
        ASSERT_EQ(e.out, (bytes{lead, trail})) << std::hex << unit;
        ASSERT_TRUE(dumped(e.out, mode_double_byte) == units);
    }
}

TEST(EncodeDoubleByte, SingleBytesAndTheByteAfterALoneControlCharacter) {
    struct byte_case {
        std::u16string units;
        bytes expected;
    };
    const byte_case cases[] = {
        {u" ~A", {' ', '~', 'A'}},
        // A tab makes no pair with the byte after it; at the end of a text
        // it needs one that the converter then drops.
        {u"\tA", {0x09, 'A'}},
        {u"A\t", {'A', 0x09, 0x80}},
        {u"\x7F\x80", {0x7F, 0x80, 0x80}},
        {u"\x01啊", {0x01, 0xB0, 0xA1}},
        // The line feed needs nothing after it: it reads as a blank.
        {u"A\n", {'A', 0x0A}},
        {u"你好", {0xC4, 0xE3, 0xBA, 0xC3}},
    };
    for (const byte_case& c : cases) {
        const encoded_text e = encode(c.units, character_set::double_byte);
        EXPECT_EQ(e.read, c.units.size());
        EXPECT_BYTES(c.expected, e.out);
        EXPECT_TRUE(dumped(e.out, mode_double_byte) == blanks_for_line_feeds(c.units));
    }
}

TEST(EncodeDoubleByte, StopsAtWhatTheSetCannotHold) {
    // U+0081 and U+00FF show only before particular bytes; U+20AC and the
    // private-use U+E000 have no cell; U+0000 and CR never come out.
    for (const char16_t u : {u'\x81', u'\xFF', u'€', u'\xE000', u'\0', u'\r', u'\xDC00'}) {
        SCOPED_TRACE(static_cast<unsigned>(u));
        const std::u16string units = {u'a', u'啊', u, u'b'};
        EXPECT_EQ(encode(units, character_set::double_byte).read, 2u);
    }
}

TEST(EncodeRawCopy, UnitsAsTheirBytesWhereNoneIsAByteTheReaderActsOn) {
    struct raw_case {
        const char* what;
        std::u16string units;
        std::size_t read;
        bytes expected;  // when all are read
    };
    const raw_case cases[] = {
        {"two units", u"你好", 2, {0x60, 0x4F, 0x7D, 0x59}},
        {"a last unit below U+0100 loses its zero byte", u"你A", 2, {0x60, 0x4F, 0x41}},
        {"a line feed at the end", u"你\n", 2, {0x60, 0x4F, 0x0A}},
        {"a pair of surrogates", u"𝄞", 2, {0x34, 0xD8, 0x1E, 0xDD}},
        {"an empty text", u"", 0, {}},
        {"a unit below U+0100 before the end", u"A你", 0, {}},
        {"a line feed before the end", u"\n你", 0, {}},
        {"a zero low byte", u"你一", 1, {}},
        {"the line-break byte 0x0A low", u"你上", 1, {}},
        {"the line-break byte 0x0D high", u"\x0D41", 0, {}},
        {"a zero unit last", std::u16string(u"你\0", 2), 1, {}},
        {"a CR last", u"你\r", 1, {}},
        {"a surrogate pair whose low unit has a zero byte", u"😀", 1, {}},
    };
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.what);
        const encoded_text e = encode(c.units, character_set::raw_copy);
        EXPECT_EQ(e.read, c.read);
        if (c.read == c.units.size()) {
            EXPECT_BYTES(c.expected, e.out);
            EXPECT_TRUE(dumped(e.out, mode_raw_copy) == blanks_for_line_feeds(c.units));
        }
    }
}

// Random texts of the characters each set holds, found from the forward
// tables, read back through the reference reader.
TEST(EncodeText, RandomTextsOfHeldCharactersReadBack) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t length = random() % 40;
        for (const std::uint8_t mode : {mode_single_byte, mode_double_byte, mode_raw_copy}) {
            const std::u16string units =
                testing::random_held_text(random, character_set_of(mode), length, true);
            const encoded_text e = encode(units, character_set_of(mode));
            ASSERT_EQ(e.read, units.size());
            ASSERT_TRUE(dumped(e.out, mode) == blanks_for_line_feeds(units))
                << "round " << round << ", mode " << int{mode};
        }
    }
}

// Each encoder against the unit-at-a-time reference of its family: every
// unit alone, every unit before and after a letter, and random texts of
// held characters with units the set cannot hold among them.
TEST(EncodeText, AgreesWithTheReferenceEncoders) {
    auto check = [](std::u16string_view units, std::uint8_t mode) {
        const encoded_text e = encode(units, character_set_of(mode));
        const reference::reference_encoding r = reference::reference_encode(units, mode);
        if (e.read != r.read || (r.read == units.size() && e.out != r.out)) {
            std::string shown;
            for (const char16_t u : units) {
                char unit[8];
                std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(u));
                shown += unit;
            }
            ADD_FAILURE() << "mode " << int{mode} << ", units" << shown << ": read " << e.read
                          << " against " << r.read;
            return false;
        }
        return true;
    };
    std::mt19937 random(20261222);
    for (const std::uint8_t mode : {mode_raw_copy, mode_single_byte, mode_double_byte}) {
        bool agreed = true;
        for (unsigned u = 0x0001; u <= 0xFFFF && agreed; ++u) {
            const auto c = static_cast<char16_t>(u);
            const std::u16string alone(1, c);
            const std::u16string before = {c, u'a'};
            const std::u16string after = {u'a', c};
            agreed = check(alone, mode) && check(before, mode) && check(after, mode);
        }
        for (int round = 0; round < 500 && agreed; ++round) {
            std::u16string units =
                testing::random_held_text(random, character_set_of(mode), random() % 30, true);
            if (!units.empty() && round % 3 == 0) {
                units[random() % units.size()] = static_cast<char16_t>(1 + random() % 0xFFFF);
            }
            agreed = check(units, mode);
        }
    }
}

TEST(EncodeText, TheUnitsAfterAStopEncodeOnTheirOwn) {
    // As the inserter lists every character a text cannot hold: encode the
    // rest after each stop.
    const std::u16string units = u"a~b~~c";
    std::vector<std::size_t> stops;
    std::size_t at = 0;
    std::vector<std::uint8_t> room(encode_room(units.size()));
    while (true) {
        const encoded done = encode_text(std::u16string_view(units).substr(at), room.data(),
                                         character_set::single_byte);
        if (at + done.read == units.size()) {
            break;
        }
        stops.push_back(at + done.read);
        at += done.read + 1;
    }
    EXPECT_EQ(stops, (std::vector<std::size_t>{1, 3, 4}));
}

}  // namespace
}  // namespace textdump

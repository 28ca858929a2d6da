/*
 * Runs a table of old texts through old_text_check, each given as raw bytes with a character set,
 * a view and the units of a line, and compares the answer with the one expected. The rows are
 * independent, as each gets a check of its own.
 */
#include "insert/old_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textdump {
namespace {

struct old_text_case {
    const char* what;
    character_set set;
    // Decides how a line break reads: in single_byte, 0x0A is a space when dumped and stays a line
    // feed when shown, where 0x0D becomes one too.
    old_text_view view;
    // In raw_copy rows two bytes make a unit, low byte first: 0x41 0x30 is U+3041.
    std::vector<std::uint8_t> bytes;
    // Empty units match only a text whose first byte is zero.
    std::u16string units;
    bool dumps_as;
};

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    // The iterators pick the range constructor, so the bytes are the characters alone, with no
    // closing zero.
    return {s.begin(), s.end()};
}

// A text is kept when its old bytes read as the line, whatever its first
// bytes are: a byte the reader's rule changes or that ends the text, first,
// must not tell it from the line by the first unit alone.
TEST(OldTextCheck, TellsWhetherTheOldBytesReadAsTheUnits) {
    using enum character_set;
    using enum old_text_view;
    // The rule works on bytes, not units: in raw_copy, 0x0A 0x30 reads as 0x20 0x30, which is
    // U+3020. A zero high byte still leaves its unit, so 0x41 0x00 gives "A" and ends there.
    const std::vector<old_text_case> cases = {
        {"8-bit, the same", single_byte, dumped, bytes_of("hello"), u"hello", true},
        {"8-bit, first unit differs", single_byte, dumped, bytes_of("hello"), u"jello", false},
        {"8-bit, no units for a text", single_byte, dumped, bytes_of("hello"), u"", false},
        {"8-bit, last unit differs, long", single_byte, dumped, bytes_of("abcdefghijklmnopqrstu"),
         u"abcdefghijklmnopqrstv", false},
        {"8-bit, the same, long", single_byte, dumped, bytes_of("abcdefghijklmnopqrstu"),
         u"abcdefghijklmnopqrstu", true},
        {"8-bit, line break first, dumped", single_byte, dumped, bytes_of("\nhello"), u" hello",
         true},
        {"8-bit, line break first, shown", single_byte, shown, bytes_of("\nhello"), u"\nhello",
         true},
        {"8-bit, carriage return first, shown", single_byte, shown, bytes_of("\rhi"), u"\nhi",
         true},
        {"8-bit, zero byte first", single_byte, dumped, {0x00, 'a', 'b'}, u"", true},
        {"two-byte, the same", raw_copy, dumped, {0x41, 0x30, 0x42, 0x30}, u"\u3041\u3042", true},
        {"two-byte, first unit differs",
         raw_copy,
         dumped,
         {0x41, 0x30, 0x42, 0x30},
         u"\u3042\u3041",
         false},
        {"two-byte, no units for a text", raw_copy, dumped, {0x41, 0x30, 0x42, 0x30}, u"", false},
        {"two-byte, a zero byte ends it", raw_copy, dumped, {0x41, 0x00, 0x42, 0x00}, u"A", true},
        {"two-byte, a zero byte first", raw_copy, dumped, {0x00, 0x30, 0x42, 0x30}, u"", true},
        {"two-byte, line-break byte first, dumped",
         raw_copy,
         dumped,
         {0x0A, 0x30, 0x42, 0x30},
         u"\u3020\u3042",
         true},
        {"two-byte, line-break byte in a unit, shown",
         raw_copy,
         shown,
         {0x0A, 0x4E, 0x42, 0x30},
         u"\u4E20\u3042",
         true},
    };
    for (const old_text_case& c : cases) {
        old_text_check check(c.set, c.view);
        EXPECT_EQ(
            check.dumps_as(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), c.units),
            c.dumps_as)
            << c.what;
    }
}

}  // namespace
}  // namespace textdump

// Byte comparison for tests: on a mismatch both sides are shown in hex, with
// the offset of the first difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textdump::testing {

using bytes = std::vector<std::uint8_t>;

// The view's length sets the count, so a zero character inside the text is kept as a byte and does
// not end it.
inline bytes to_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

// A string of characters below 0x100 as UTF-16LE units.
inline bytes utf16(std::string_view text) {
    bytes out;
    for (char c : text) {
        // Where char is signed, a character such as '\xE0' is negative; the cast gives back 0xE0,
        // so the unit is E0 00.
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Stops at the end of `data` when fewer than `count` bytes are left, and gives an empty string
// when `from` is at or past that end.
inline std::string hex(std::span<const std::uint8_t> data, std::size_t from, std::size_t count) {
    std::string out;
    // Two digits, a space and the terminating zero fill it exactly.
    char cell[4];
    for (std::size_t i = from; i < data.size() && i < from + count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", data[i]);
        out += cell;
    }
    return out;
}

// The parameters follow what EXPECT_PRED_FORMAT2 passes: the source text of both arguments, then
// their values.
inline ::testing::AssertionResult same_bytes(const char* expected_expr, const char* actual_expr,
                                             std::span<const std::uint8_t> expected,
                                             std::span<const std::uint8_t> actual) {
    std::size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) {
        ++first;
    }
    // Both ends must be reached: 41 against 41 00 leaves the loop at 1 with no unequal byte, yet
    // differs in size.
    if (first == expected.size() && first == actual.size()) {
        return ::testing::AssertionSuccess();
    }
    // Show a window around the first difference.
    const std::size_t from = first < 16 ? 0 : first - 16;
    // For a difference at byte 20, `from` is 4 and each side shows up to 48 bytes, 4 to 51.
    return ::testing::AssertionFailure()
           << actual_expr << " differs from " << expected_expr << " at byte " << first << " (sizes "
           << expected.size() << " expected, " << actual.size() << " actual)\n"
           << "  expected from " << from << ": " << hex(expected, from, 48) << "\n"
           << "  actual   from " << from << ": " << hex(actual, from, 48);
}

inline ::testing::AssertionResult same_bytes(const char* expected_expr, const char* actual_expr,
                                             std::string_view expected, std::string_view actual) {
    // These vectors own the bytes the spans below view, so they must live until the call returns.
    const bytes e = to_bytes(expected);
    const bytes a = to_bytes(actual);
    return same_bytes(expected_expr, actual_expr, std::span<const std::uint8_t>(e),
                      std::span<const std::uint8_t>(a));
}

}  // namespace textdump::testing

// A braced list with commas needs parentheses around the whole argument, or the preprocessor
// splits it.
#define EXPECT_BYTES(expected, actual) \
    EXPECT_PRED_FORMAT2(::textdump::testing::same_bytes, expected, actual)

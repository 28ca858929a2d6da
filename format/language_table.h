// The languages built into the program: which letter selects which entry
// table, where that table lies in the data file and how its texts are held.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace textdump {

// What a row's mode byte names.
inline constexpr std::uint8_t mode_single_byte = 1;      // the 8-bit Vietnamese set
inline constexpr std::uint8_t mode_double_byte = 2;      // code page 936
inline constexpr std::uint8_t mode_counted_fields = 12;  // 8-bit lines of three counted fields
inline constexpr std::uint8_t mode_raw_copy = 22;        // any other value copies as well

struct language_row {
    char letter;                 // selects the row; compared as a byte, case-sensitively
    std::uint8_t mode;           // how the texts convert and are laid out
    std::uint32_t table_offset;  // file offset of the entry table
    std::uint32_t text_base;     // added to every text pointer
};

// In lookup order, which is also the order of the letters in the usage line.
inline constexpr std::array<language_row, 2> language_table = {{
    {'S', mode_raw_copy, 0x0493E1, 0},            // texts copied as they stand, two bytes a unit
    {'V', mode_single_byte, 0x057DD4, 0x068800},  // 8-bit Vietnamese
}};

// The first row of `rows` whose letter is `letter`, or null.
const language_row* find_language(std::span<const language_row> rows, char letter);

// The letters of `language_table` in its order, "|" between two: "S|V".
std::string language_letters();

}  // namespace textdump

// The languages built into the program: which letter selects which entry
// table, where that table lies in the data file and how its texts convert.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace textdump {

struct language_row {
    char letter;                 // selects the row; compared as a byte, case-sensitively
    std::uint8_t mode;           // conversion mode (see conversion/convert_text.h)
    std::uint32_t table_offset;  // file offset of the entry table
    std::uint32_t text_base;     // added to every text pointer
};

// In lookup order, which is also the order of the letters in the usage line.
inline constexpr std::array<language_row, 2> language_table = {{
    {'S', 22, 0x0493E1, 0},        // texts copied as they stand, two bytes a unit
    {'V', 1, 0x057DD4, 0x068800},  // 8-bit Vietnamese
}};

// The first row of `rows` whose letter is `letter`, or null.
const language_row* find_language(std::span<const language_row> rows, char letter);

}  // namespace textdump

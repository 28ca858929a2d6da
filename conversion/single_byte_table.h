// The 8-bit Vietnamese character set: bytes 0x5E-0x60 and 0x7B-0xFF stand
// for letters; every other byte keeps its own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace textdump {

inline constexpr std::size_t single_byte_table_size = 136;

// Entries 0-2 are the bytes 0x5E-0x60, entries 3-135 the bytes 0x7B-0xFF.
extern const std::array<std::uint16_t, single_byte_table_size> single_byte_table;

// Whether byte `c` has a cell in the table; every other byte keeps its code.
constexpr bool single_byte_covers(std::uint8_t c) {
    return (c >= 0x5E && c <= 0x60) || c >= 0x7B;
}

// The index of the cell of a covered byte `c`.
constexpr std::size_t single_byte_index(std::uint8_t c) {
    return c <= 0x60 ? std::size_t{c} - 0x5E : std::size_t{c} - 0x78;
}

}  // namespace textdump

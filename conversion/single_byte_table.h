// The 8-bit Vietnamese character set: bytes 0x5E-0x60 and 0x7B-0xFF stand
// for letters; every other byte keeps its own code.
#pragma once

#include <array>
#include <cstdint>

namespace textdump {

inline constexpr std::size_t single_byte_table_size = 136;

// Entries 0-2 are the bytes 0x5E-0x60, entries 3-135 the bytes 0x7B-0xFF.
extern const std::array<std::uint16_t, single_byte_table_size> single_byte_table;

}  // namespace textdump

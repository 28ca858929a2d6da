// Code page 936 (GBK) double-byte characters as UTF-16 units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace textdump {

// 126 rows (lead bytes 0x81-0xFE) of 192 columns (trail bytes 0x40-0xFF).
// The cell of (lead, trail) is at lead * 192 + trail - 0x6100. Cells that
// code page 936 does not assign hold 0.
inline constexpr std::size_t double_byte_rows = 126;
inline constexpr std::size_t double_byte_columns = 192;
inline constexpr std::size_t double_byte_table_size = double_byte_rows * double_byte_columns;

extern const std::array<std::uint16_t, double_byte_table_size> double_byte_table;

}  // namespace textdump

// The layout of a language's entry table in the data file and of the line
// textdump writes for each entry: what the walk reads and writes, and what
// the inserter rewrites and checks.
#pragma once

#include <cstdint>

namespace textdump::entry_table {

// Entry k of the table at T is `entry_size` bytes at T + entry_size * k.
inline constexpr std::uint64_t entry_size = 21;
inline constexpr std::uint64_t id_offset = 11;       // 3 identifier bytes
inline constexpr std::uint64_t pointer_offset = 14;  // 24-bit big-endian text pointer
// The next entry's pointer, read as the end test of this one.
inline constexpr std::uint64_t next_pointer_offset = entry_size + pointer_offset;

// A UTF-16 line: the quote, the identifier's six digits, `separator`, the
// text, then `line_end`.
inline constexpr std::uint8_t separator[] = {'"', 0, ',', 0, '"', 0};
inline constexpr std::uint8_t line_end[] = {'"', 0, '\r', 0};

}  // namespace textdump::entry_table

#include <array>

#include "conversion/double_byte_table.h"
#include "conversion/encode_text.h"

namespace textdump {

namespace {

// For every unit, its bytes: a pair as lead << 8 | trail, a single byte as
// its value, 0 when nothing converts to it.
//
// Printable ASCII (0x20-0x7E) is its own byte, which the converter always
// takes alone. So are the control characters 0x01-0x1F, 0x7F and 0x80,
// leads that make no pair with any byte after them (their index is below
// the table), the line breaks aside: 0x0A reads as a blank, and only the line
// feed gets it back, as the line break it stands for. Every cell that is not
// zero gives its unit the pair of its lead and trail byte (trail 0x40-0xFF,
// so the converter reads that very cell); of two cells with the same unit the
// first in the table is kept. Leads 0x81 and 0xFF alone (U+0081, U+00FF)
// depend on the byte that follows them and are left out.
//
// Computed from the table itself, so it cannot disagree with it; built on
// first use while the table is not a constant expression.
constexpr std::array<std::uint16_t, 0x10000> make_bytes_of(
    const std::array<std::uint16_t, double_byte_table_size>& table) {
    std::array<std::uint16_t, 0x10000> bytes_of{};
    for (unsigned c = 0x01; c <= 0x80; ++c) {
        if (c != 0x0A && c != 0x0D) {
            bytes_of[c] = static_cast<std::uint16_t>(c);
        }
    }
    bytes_of[0x000A] = 0x0A;
    for (std::size_t index = 0; index < double_byte_table_size; ++index) {
        const std::uint16_t unit = table[index];
        if (unit != 0 && bytes_of[unit] == 0) {
            const std::size_t lead = 0x81 + index / double_byte_columns;
            const std::size_t trail = 0x40 + index % double_byte_columns;
            bytes_of[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
        }
    }
    return bytes_of;
}

const std::array<std::uint16_t, 0x10000>& bytes_of() {
    static const std::array<std::uint16_t, 0x10000> table = make_bytes_of(double_byte_table);
    return table;
}

// A single byte that the converter drops when it ends the text, and shows
// only when some byte follows it.
constexpr bool needs_a_follower(unsigned b) {
    return b < 0x20 ? b != 0x0A : b >= 0x7F;
}

}  // namespace

encoding encode_double_byte(std::u16string_view units, std::uint8_t* out) {
    const std::array<std::uint16_t, 0x10000>& table = bytes_of();
    const std::size_t n = units.size();
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t bytes = table[units[i]];
        if (bytes == 0) {
            return {written, i};
        }
        if (bytes > 0xFF) {
            out[written++] = static_cast<std::uint8_t>(bytes >> 8);
            out[written++] = static_cast<std::uint8_t>(bytes);
        } else {
            out[written++] = static_cast<std::uint8_t>(bytes);
        }
    }
    if (n > 0 && table[units[n - 1]] <= 0xFF && needs_a_follower(table[units[n - 1]])) {
        out[written++] = 0x80;
    }
    return {written, n};
}

}  // namespace textdump

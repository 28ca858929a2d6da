#include <array>

#include "conversion/encode_text.h"
#include "conversion/single_byte_table.h"

namespace textdump {

namespace {

// For every unit, the byte that converts to it, or 0 when none does. Bytes
// are taken from 0x01 up and the first one kept, so of two bytes with the
// same cell the lower is written: 0x7F for U+1EA4, 0xCA for U+1ED6, 0xDB for
// U+00DD, 0xDD for U+1EF6. The bytes the text reader acts on are left out
// (0x0A and 0x0D read as blanks, 0x00 ends a text), and so are the cells of
// 0000; the line feed alone gets 0x0A back, as the line break it stands for.
//
// Computed from the table itself, so it cannot disagree with it. Built on
// first use while the table is not a constant expression; once it is, this
// can become a constexpr table.
constexpr std::array<std::uint8_t, 0x10000> make_byte_of(
    const std::array<std::uint16_t, single_byte_table_size>& table) {
    std::array<std::uint8_t, 0x10000> byte_of{};
    for (unsigned c = 0x01; c <= 0xFF; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0x0A || b == 0x0D) {
            continue;
        }
        const std::uint16_t unit = single_byte_covers(b) ? table[single_byte_index(b)] : b;
        if (unit != 0 && byte_of[unit] == 0) {
            byte_of[unit] = b;
        }
    }
    byte_of[0x000A] = 0x0A;
    return byte_of;
}

const std::array<std::uint8_t, 0x10000>& byte_of() {
    static const std::array<std::uint8_t, 0x10000> table = make_byte_of(single_byte_table);
    return table;
}

}  // namespace

encoding encode_single_byte(std::u16string_view units, std::uint8_t* out) {
    const std::array<std::uint8_t, 0x10000>& bytes = byte_of();
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[units[i]];
        if (b == 0) {
            return {i, i};
        }
        out[i] = b;
    }
    return {n, n};
}

}  // namespace textdump

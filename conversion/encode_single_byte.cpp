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
// Computed from the table at compile time, so it cannot disagree with it.
constexpr std::array<std::uint8_t, 0x10000> make_byte_of() {
    std::array<std::uint8_t, 0x10000> byte_of{};
    for (unsigned c = 0x01; c <= 0xFF; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        const std::uint16_t unit = single_byte_unit(b);
        if (b != 0x0A && b != 0x0D && unit != 0 && byte_of[unit] == 0) {
            byte_of[unit] = b;
        }
    }
    byte_of[0x000A] = 0x0A;
    return byte_of;
}

constexpr std::array<std::uint8_t, 0x10000> byte_of = make_byte_of();

static_assert(byte_of[0x1EA4] == 0x7F && byte_of[0x00DD] == 0xDB && byte_of['~'] == 0);

}  // namespace

encoding encode_single_byte(std::u16string_view units, std::uint8_t* out) {
    const std::array<std::uint8_t, 0x10000>& bytes = byte_of;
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

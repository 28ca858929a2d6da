#include <array>
#include <bit>
#include <cstring>

#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"

namespace textdump {

namespace {

// A unit as the two bytes it is written as, low byte first.
using unit_bytes = std::array<std::uint8_t, 2>;

// All 256 bytes resolved once, so the conversion is one lookup and one
// two-byte store per byte.
std::array<unit_bytes, 256> make_byte_units() {
    std::array<unit_bytes, 256> units{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint16_t u;
        if (c >= 0x5E && c <= 0x60) {
            u = single_byte_table[c - 0x5E];
        } else if (c >= 0x7B) {
            u = single_byte_table[c - 0x78];
        } else {
            u = static_cast<std::uint16_t>(c);
        }
        units[c] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
    }
    return units;
}

// The table is a constant, so it is filled before any dynamic initialisation
// can reach this one.
const std::array<unit_bytes, 256> byte_units = make_byte_units();

constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

// Non-zero when some byte of `word` is 0x5F or 0x8E, the two bytes whose
// unit is zero; exact about whether there is one.
constexpr std::uint64_t has_zero_unit_byte(std::uint64_t word) {
    const std::uint64_t x = word ^ every_byte(0x5F);
    const std::uint64_t y = word ^ every_byte(0x8E);
    return ((x - every_byte(0x01)) & ~x & every_byte(0x80)) |
           ((y - every_byte(0x01)) & ~y & every_byte(0x80));
}

// Converts eight bytes; non-zero when one of them has the unit zero.
inline std::uint64_t convert_eight(std::uint8_t* out, const std::uint8_t* in) {
    // One load for the eight bytes: the table loads and the stores are then
    // the only memory work per byte.
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    if constexpr (std::endian::native == std::endian::little) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
            std::memcpy(out + 2 * j, byte_units[(word >> (8 * j)) & 0xFF].data(), 2);
        }
    } else {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
            std::memcpy(out + 2 * j, byte_units[in[j]].data(), 2);
        }
    }
    return has_zero_unit_byte(word);
}

bool has_zero_unit(std::uint8_t c) {
    return c == 0x5F || c == 0x8E;
}

}  // namespace

// One unit per byte, then the zero pair: 2n + 2 bytes for a text of n bytes.
conversion convert_single_byte(byte_view work_string, std::uint8_t* out) {
    const std::size_t n = work_string.size();
    const std::uint8_t* in = work_string.data();
    bool zero_unit = false;
    if (n >= 8) {
        // Blocks of eight, then one last block that may overlap the one
        // before: a fixed amount of work that ends without a branch on the
        // length.
        std::uint64_t found = 0;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            found |= convert_eight(out + 2 * i, in + i);
        }
        found |= convert_eight(out + 2 * (n - 8), in + n - 8);
        zero_unit = found != 0;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(out + 2 * i, byte_units[in[i]].data(), 2);
            zero_unit |= has_zero_unit(in[i]);
        }
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
    if (!zero_unit) {
        return {2 * n + 2, 2 * n};
    }
    std::size_t first = 0;
    while (!has_zero_unit(in[first])) {
        ++first;
    }
    return {2 * n + 2, 2 * first};
}

}  // namespace textdump

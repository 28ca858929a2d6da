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

inline void convert_eight(std::uint8_t* out, const std::uint8_t* in) {
    if constexpr (std::endian::native == std::endian::little) {
        // One load for the eight bytes: the table loads and the stores are
        // then the only memory work per byte.
        std::uint64_t word;
        std::memcpy(&word, in, 8);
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
}

}  // namespace

// One unit per byte, then the zero pair: 2n + 2 bytes for a text of n bytes.
void convert_single_byte(byte_view work_string, unit_buffer& units) {
    const std::size_t n = work_string.size();
    units.resize(2 * n + 2);
    std::uint8_t* out = units.data();
    const std::uint8_t* in = work_string.data();
    if (n >= 8) {
        // Blocks of eight, then one last block that may overlap the one
        // before: a fixed amount of work that ends without a branch on the
        // length.
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            convert_eight(out + 2 * i, in + i);
        }
        convert_eight(out + 2 * (n - 8), in + n - 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(out + 2 * i, byte_units[in[i]].data(), 2);
        }
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
}

}  // namespace textdump

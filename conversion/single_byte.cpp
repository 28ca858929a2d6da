#include <array>
#include <bit>
#include <cstring>

#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"

namespace textdump {

namespace {

// What a byte is besides its unit, in the bits above the unit in
// `byte_units`.
constexpr std::uint32_t zero_unit = 1u << 16;    // 0x5F, 0x8E: the unit 0000 ends the output
constexpr std::uint32_t reader_byte = 1u << 17;  // 0x00, 0x0A, 0x0D: for the text reader

// All 256 bytes resolved once, so the conversion is one lookup and one
// two-byte store per byte, and the same lookups tell whether the text holds
// a byte that needs more.
std::array<std::uint32_t, 256> make_byte_units() {
    std::array<std::uint32_t, 256> units{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint32_t u;
        if (c >= 0x5E && c <= 0x60) {
            u = single_byte_table[c - 0x5E];
        } else if (c >= 0x7B) {
            u = single_byte_table[c - 0x78];
        } else {
            u = c;
        }
        if (u == 0) {
            u |= zero_unit;
        }
        if (c == 0x00 || c == 0x0A || c == 0x0D) {
            u |= reader_byte;
        }
        units[c] = u;
    }
    return units;
}

// The table is a constant, so it is filled before any dynamic initialisation
// can reach this one.
const std::array<std::uint32_t, 256> byte_units = make_byte_units();

inline void put_unit(std::uint8_t* out, std::uint32_t entry) {
    const auto u = static_cast<std::uint16_t>(entry);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &u, 2);
    } else {
        out[0] = static_cast<std::uint8_t>(u);
        out[1] = static_cast<std::uint8_t>(u >> 8);
    }
}

// Converts eight bytes; returns their entries or-ed together.
inline std::uint32_t convert_eight(std::uint8_t* out, const std::uint8_t* in) {
    // One load for the eight bytes: the table loads and the stores are then
    // the only memory work per byte.
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    std::uint32_t seen = 0;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
        const std::uint8_t c = std::endian::native == std::endian::little
                                   ? static_cast<std::uint8_t>(word >> (8 * j))
                                   : in[j];
        const std::uint32_t entry = byte_units[c];
        if constexpr (std::endian::native == std::endian::little) {
            // The whole entry: its two upper bytes land where the next unit
            // goes, or where the zero pair goes after the last, so nothing
            // is written beyond the 2n + 2 bytes of the units.
            std::memcpy(out + 2 * j, &entry, 4);
        } else {
            put_unit(out + 2 * j, entry);
        }
        seen |= entry;
    }
    return seen;
}

// Writes the n units and the zero pair; returns the entries or-ed together.
std::uint32_t convert_all(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::uint32_t seen = 0;
    if (n >= 8) {
        // Blocks of eight, then the last eight bytes, which may overlap the
        // block before: a fixed amount of work that ends without a branch
        // on the length.
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            seen |= convert_eight(out + 2 * i, in + i);
        }
        seen |= convert_eight(out + 2 * (n - 8), in + n - 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t entry = byte_units[in[i]];
            put_unit(out + 2 * i, entry);
            seen |= entry;
        }
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
    return seen;
}

conversion converted(const std::uint8_t* in, std::size_t n, std::uint32_t seen) {
    if ((seen & zero_unit) == 0) {
        return {2 * n + 2, 2 * n};
    }
    std::size_t first = 0;
    while ((byte_units[in[first]] & zero_unit) == 0) {
        ++first;
    }
    return {2 * n + 2, 2 * first};
}

}  // namespace

// One unit per byte, then the zero pair: 2n + 2 bytes for a text of n bytes.
conversion convert_single_byte_to(byte_view work_string, std::uint8_t* out) {
    const std::size_t n = work_string.size();
    const std::uint32_t seen = convert_all(work_string.data(), n, out);
    return converted(work_string.data(), n, seen);
}

bool convert_single_byte_in_place(byte_view text, std::uint8_t* out, conversion& done) {
    const std::size_t n = text.size();
    const std::uint32_t seen = convert_all(text.data(), n, out);
    if ((seen & reader_byte) != 0) {
        return false;
    }
    done = converted(text.data(), n, seen);
    return true;
}

}  // namespace textdump

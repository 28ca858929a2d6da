// The 8-bit Vietnamese set in both directions: one unit a byte through
// the set's table, and back.
#include <array>
#include <bit>
#include <cstring>

#include "conversion/byte_words.h"
#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"
#include "conversion/vector_paths.h"

namespace textdump {

namespace {

using byte_words::put_unit;

// What a byte is besides its unit, in the bits above the unit in
// `byte_units`.
constexpr std::uint32_t zero_unit = 1u << 16;    // 0x5F, 0x8E: the unit 0000 ends the output
constexpr std::uint32_t reader_byte = 1u << 17;  // 0x00, 0x0A, 0x0D: for the text reader

// All 256 bytes resolved at compile time, so the conversion is one lookup
// and one two-byte store per byte, and the same lookups tell whether the text
// holds a byte that needs more. Being constant, the table is there before
// any code runs, also a static initialiser's in another file.
constexpr std::array<std::uint32_t, 256> make_byte_units() {
    std::array<std::uint32_t, 256> units{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint32_t u = single_byte_unit(static_cast<std::uint8_t>(c));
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

constexpr std::array<std::uint32_t, 256> byte_units = make_byte_units();
static_assert(byte_units[0x41] == 0x41 && byte_units[0x84] == 0xE0,
              "plain bytes keep their code; the table's cells come through");
static_assert(byte_units[0x5F] == zero_unit && (byte_units[0x0A] & reader_byte) != 0);

// Converts eight bytes; returns their entries or-ed together.
inline std::uint32_t convert_eight(std::uint8_t* out, const std::uint8_t* in) {
    // One load for the eight bytes: the table loads and the stores are then
    // the only memory work per byte.
    const std::uint64_t word = byte_words::load_word(in);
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
            put_unit(out + 2 * j, static_cast<std::uint16_t>(entry));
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
            put_unit(out + 2 * i, static_cast<std::uint16_t>(entry));
            seen |= entry;
        }
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
    return seen;
}

}  // namespace

decoded convert_single_byte(byte_view text, std::uint8_t* out) {
    switch (vector_paths::active) {
        case vector_path::avx512:
            return vector_paths::single_byte_avx512(text, out);
        case vector_path::avx2:
            return vector_paths::single_byte_avx2(text, out);
        case vector_path::plain:
            break;
    }
    return vector_paths::single_byte_plain(text, out);
}

// One unit per byte, then the zero pair: 2n + 2 bytes for a text of n bytes.
decoded vector_paths::single_byte_plain(byte_view text, std::uint8_t* out) {
    const std::size_t n = text.size();
    const std::uint32_t seen = convert_all(text.data(), n, out);
    if ((seen & reader_byte) != 0) {
        return {2 * n + 2, 0, true};
    }
    if ((seen & zero_unit) == 0) {
        return {2 * n + 2, 2 * n, false};
    }
    std::size_t first = 0;
    while ((byte_units[text[first]] & zero_unit) == 0) {
        ++first;
    }
    return {2 * n + 2, 2 * first, false};
}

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

encoded encode_single_byte(unit_view units, std::uint8_t* out) {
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

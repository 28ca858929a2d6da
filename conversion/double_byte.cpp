// Code page 936 (GBK) in both directions.
#include <bit>
#include <cstring>

#include "conversion/byte_words.h"
#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"
#include "conversion/vector_paths.h"

namespace textdump {

namespace {

using byte_words::every_byte;

// The printable test of the "C" locale, without depending on the locale.
inline bool is_printable(std::uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// How many of the eight bytes of `word`, from its lowest, are printable
// before the first that is not.
inline unsigned printable_run(std::uint64_t word) {
    const std::uint64_t high = word & every_byte(0x80);
    const std::uint64_t low7 = word & every_byte(0x7F);
    // Bit 7 of each byte, without carries between bytes: set from 0x20 up,
    // and set at 0x7F.
    const std::uint64_t from_20 = (low7 + every_byte(0x60)) & every_byte(0x80);
    const std::uint64_t is_7f = (low7 + every_byte(0x01)) & every_byte(0x80);
    const std::uint64_t not_printable = ~(from_20 & ~is_7f & ~high) & every_byte(0x80);
    return not_printable == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_printable)) / 8;
}

// A unit stored at `out`, which then moves past it.
inline void put_unit(std::uint8_t*& out, std::uint16_t u) {
    byte_words::put_unit(out, u);
    out += 2;
}

// The four low bytes of `word` with a zero byte after each.
constexpr std::uint64_t widen_four(std::uint64_t word) {
    std::uint64_t x = word & 0xFFFFFFFFu;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFu;
}

}  // namespace

// Printable bytes are one unit each; any other byte leads a pair looked up in
// `double_byte_table`. Only the index bound decides whether a pair is in the
// table, so a trail byte below 0x40 reads the previous lead's row. A pair
// outside the table writes its lead byte alone and the trail byte is examined
// again on its own; a lone non-printable last byte is dropped. That makes at
// most one unit per byte, plus the zero pair; a run of printable bytes may
// write up to eight units past its end, inside the conversion's room.
decoded vector_paths::double_byte_plain(byte_view text, std::uint8_t* out) {
    std::uint8_t* const start = out;
    const std::size_t n = text.size();
    const std::uint8_t* in = text.data();
    // Any byte may be a trail byte, so the reader's bytes are looked for
    // apart from the conversion.
    if (byte_words::holds_reader_byte(in, n)) {
        return {0, 0, true};
    }
    std::size_t i = 0;
    // Only a table cell can give a zero unit: printable bytes and leads
    // written alone are not zero.
    bool zero_cell = false;
    // Every byte here has one after it, so a pair can always be formed.
    while (i + 1 < n) {
        const std::uint8_t c = in[i];
        if (is_printable(c)) {
            if constexpr (std::endian::native == std::endian::little) {
                if (i + 8 <= n) {
                    // A run of printable bytes in one step: all eight widened
                    // to units, of which those of the run are kept.
                    const std::uint64_t word = byte_words::load_word(in + i);
                    const unsigned run = printable_run(word);
                    const std::uint64_t units_low = widen_four(word);
                    const std::uint64_t units_high = widen_four(word >> 32);
                    std::memcpy(out, &units_low, 8);
                    std::memcpy(out + 8, &units_high, 8);
                    out += 2 * run;
                    i += run;
                    continue;
                }
            }
            put_unit(out, c);
            i += 1;
            continue;
        }
        // Leads of 0x80 and below make a negative index, which wraps to far
        // beyond the table.
        const std::uint32_t index = std::uint32_t{c} * 192 + in[i + 1] - 0x6100;
        if (index < double_byte_table_size) {
            const std::uint16_t u = double_byte_table[index];
            zero_cell |= u == 0;
            put_unit(out, u);
            i += 2;
        } else {
            put_unit(out, c);
            i += 1;
        }
    }
    if (i < n && is_printable(in[i])) {
        put_unit(out, in[i]);
    }
    put_unit(out, 0);
    const std::size_t filled = static_cast<std::size_t>(out - start);
    return {filled, zero_cell ? byte_words::kept_size(start, filled) : filled - 2, false};
}

decoded convert_double_byte(byte_view text, std::uint8_t* out) {
    switch (vector_paths::active) {
        case vector_path::avx512:
            return vector_paths::double_byte_avx512(text, out);
        case vector_path::avx2:
        case vector_path::plain:
            break;
    }
    return vector_paths::double_byte_plain(text, out);
}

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

encoded encode_double_byte(unit_view units, std::uint8_t* out) {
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

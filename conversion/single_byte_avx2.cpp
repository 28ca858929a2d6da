// The single-byte converter with AVX2: every byte looked up through byte
// shuffles, 32 at a time, at one cost whatever share of the bytes the table
// covers. (Widening every byte and then patching the covered ones one at a
// time, as this converter once did, costs a load and a store per covered
// byte: slower than the plain converter once about half the bytes are
// letters.)
//
// A shuffle looks 32 bytes up in a 16-entry table by their low four bits,
// and gives 0 where an index has its top bit set. Each shuffle below takes
// its index from the byte by an offset that leaves the top bit clear for a
// window of rows (a row is the 16 bytes of one high four bits): index
// v - 0x50 for rows 5-C, v - 0x60 for rows 6-D, v - 0x70 for rows 7-E, and
// v - 0x80 less 16k, saturated as a signed byte, for rows 8 + k to F,
// k = 0..7. Rows 0-4 fall in no window. The shuffles' results are combined
// by exclusive or, and the tables are chosen so that this sum over the
// windows a byte falls in is its unit's low byte exclusive-or the byte itself
// (zero for a byte the table does not cover), or its unit's high byte: row 5
// has one table, and each row after it one table more, which is solved for
// from the ones before it. That is eleven shuffles for the units' low bytes
// and nine for their high bytes, the rows below 7 having no high byte; then
// the low and the high bytes are woven into units.
//
// Texts of 16 to 40 bytes, most of the data files' texts, take one lookup of
// 32 bytes and the last eight bytes through a table of all 256, in one way
// whatever their length, with no branch on it to guess wrong.
//
// The units below 0x000E, those of the control bytes (the reader's among
// them) and of the two zero cells, are found from the least unit of the
// text; a text that has one is converted again by the plain converter, which
// tells them apart.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstring>

#include "conversion/byte_words.h"
#include "conversion/single_byte_table.h"

#define TEXTDUMP_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

constexpr std::uint16_t unit_of(unsigned c) {
    return single_byte_unit(static_cast<std::uint8_t>(c));
}

// The shuffles, in the order of the row their window starts at: 5, 6, 7,
// then 8 + k.
constexpr unsigned shuffle_count = 11;

constexpr unsigned first_row(unsigned s) {
    return 5 + s;
}

// Whether the window of shuffle `s` holds row `row`.
constexpr bool in_window(unsigned s, unsigned row) {
    const unsigned first = first_row(s);
    const unsigned last = s < 3 ? first + 7 : 15;
    return row >= first && row <= last;
}

using shuffle_table = std::array<std::uint8_t, 32>;  // the 16 entries, in both halves

struct plane_tables {
    std::array<shuffle_table, shuffle_count> tables{};
};

// The tables of one byte of the units (shift 0: the low byte, exclusive-or
// the byte; shift 8: the high byte), solved row by row: the one table whose
// window starts at a row is what the row needs less the sum of the tables
// before it whose windows hold the row.
constexpr plane_tables solve_plane(unsigned shift) {
    plane_tables p{};
    for (unsigned s = 0; s < shuffle_count; ++s) {
        const unsigned row = first_row(s);
        for (unsigned lo = 0; lo < 16; ++lo) {
            const unsigned c = row * 16 + lo;
            const unsigned wanted = shift == 0 ? (unit_of(c) ^ c) & 0xFF : unit_of(c) >> 8;
            unsigned sum = 0;
            for (unsigned t = 0; t < s; ++t) {
                if (in_window(t, row)) {
                    sum ^= p.tables[t][lo];
                }
            }
            p.tables[s][lo] = static_cast<std::uint8_t>(wanted ^ sum);
            p.tables[s][lo + 16] = p.tables[s][lo];
        }
    }
    return p;
}

// What the tables give for byte `c`, as the shuffles pick them: for
// checking the solution at compile time.
constexpr unsigned looked_up(const plane_tables& p, unsigned c) {
    unsigned sum = 0;
    for (unsigned s = 0; s < shuffle_count; ++s) {
        if (in_window(s, c >> 4)) {
            sum ^= p.tables[s][c & 15];
        }
    }
    return sum;
}

constexpr bool tables_give_every_unit(const plane_tables& low, const plane_tables& high) {
    for (unsigned c = 0; c < 256; ++c) {
        if ((looked_up(low, c) ^ c) != (unit_of(c) & 0xFFu) ||
            looked_up(high, c) != unit_of(c) >> 8) {
            return false;
        }
    }
    return true;
}

template <typename T>
using in_every_lane = std::array<T, 32 / sizeof(T)>;

template <typename T>
constexpr in_every_lane<T> every_lane(T value) {
    in_every_lane<T> lanes{};
    for (T& lane : lanes) {
        lane = value;
    }
    return lanes;
}

struct all_tables {
    alignas(32) plane_tables low;
    alignas(32) plane_tables high;
    // The other constants, each in every lane of a register. Read from
    // memory: gcc would otherwise build each one from a general register at
    // every call, on the shuffle ports that the lookups keep busy.
    alignas(32) in_every_lane<std::uint8_t> row_5 = every_lane<std::uint8_t>(0x50);
    alignas(32) in_every_lane<std::uint8_t> row_6 = every_lane<std::uint8_t>(0x60);
    alignas(32) in_every_lane<std::uint8_t> row_7 = every_lane<std::uint8_t>(0x70);
    alignas(32) in_every_lane<std::uint8_t> row_8 = every_lane<std::uint8_t>(0x80);
    alignas(32) in_every_lane<std::uint8_t> next_row = every_lane<std::uint8_t>(0x10);
    alignas(32) in_every_lane<std::uint16_t> control_end = every_lane<std::uint16_t>(0x0D);
};

alignas(32) constexpr all_tables tables = {solve_plane(0), solve_plane(8)};
static_assert(tables_give_every_unit(tables.low, tables.high));

// Rows 5 and 6 have no unit above 0x00FF, so the high bytes need no
// shuffles for them.
constexpr bool no_high_bytes_in_rows_5_and_6() {
    for (unsigned lo = 0; lo < 16; ++lo) {
        if (tables.high.tables[0][lo] != 0 || tables.high.tables[1][lo] != 0) {
            return false;
        }
    }
    return true;
}
static_assert(no_high_bytes_in_rows_5_and_6());

template <typename T>
TEXTDUMP_AVX2 inline __m256i load_table(const std::array<T, 32 / sizeof(T)>& t) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.data()));
}

TEXTDUMP_AVX2 inline __m256i shuffle(const shuffle_table& t, __m256i index) {
    return _mm256_shuffle_epi8(load_table(t), index);
}

struct unit_pair {
    __m256i first;   // the units of bytes 0-7 of each half of the input
    __m256i second;  // the units of bytes 8-15 of each half
};

// Adds `part` to `sum` in the order written: left to itself, gcc gathers
// the twenty shuffles' results into a tree of exclusive ors, which holds
// more of them at once than there are registers.
TEXTDUMP_AVX2 inline void add_in_order(__m256i& sum, __m256i part) {
    sum = _mm256_xor_si256(sum, part);
    asm("" : "+x"(sum));
}

// The units of the 32 bytes of `v`. The halves of `first` are the units of
// bytes 0-7 and 16-23, those of `second` of bytes 8-15 and 24-31.
TEXTDUMP_AVX2 inline unit_pair look_up(const all_tables& t, __m256i v) {
    const plane_tables& lo_t = t.low;
    const plane_tables& hi_t = t.high;
    __m256i lo = v;
    add_in_order(lo, shuffle(lo_t.tables[0], _mm256_sub_epi8(v, load_table(t.row_5))));
    add_in_order(lo, shuffle(lo_t.tables[1], _mm256_sub_epi8(v, load_table(t.row_6))));
    const __m256i row7 = _mm256_sub_epi8(v, load_table(t.row_7));
    add_in_order(lo, shuffle(lo_t.tables[2], row7));
    __m256i hi = shuffle(hi_t.tables[2], row7);
    __m256i index = _mm256_xor_si256(v, load_table(t.row_8));
    const __m256i row = load_table(t.next_row);
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
        add_in_order(lo, shuffle(lo_t.tables[3 + k], index));
        add_in_order(hi, shuffle(hi_t.tables[3 + k], index));
        index = _mm256_subs_epi8(index, row);
    }
    return {_mm256_unpacklo_epi8(lo, hi), _mm256_unpackhi_epi8(lo, hi)};
}

TEXTDUMP_AVX2 inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TEXTDUMP_AVX2 inline void store32(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Converts `v`, bytes 0-7 of one piece of 16 bytes and then bytes 0-7 of
// another in its low half, bytes 8-15 of each in its high half, into the
// units of the first piece at `out_a` and of the second at `out_b`; lowers
// `least` to the least of their units.
TEXTDUMP_AVX2 inline void convert_pieces(const all_tables& t, __m256i v, std::uint8_t* out_a,
                                         std::uint8_t* out_b, __m256i& least) {
    const unit_pair units = look_up(t, v);
    store32(out_a, units.first);
    store32(out_b, units.second);
    least = _mm256_min_epu16(least, _mm256_min_epu16(units.first, units.second));
}

// The 16 bytes at `a` and the 16 at `b` in the order convert_pieces takes.
TEXTDUMP_AVX2 inline __m256i pieces(const std::uint8_t* a, const std::uint8_t* b) {
    return _mm256_permute4x64_epi64(
        _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1), 0xD8);
}

// The 32 bytes at `p` in the order convert_pieces takes.
TEXTDUMP_AVX2 inline __m256i block(const std::uint8_t* p) {
    return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0xD8);
}

// Texts of 8 to 15 bytes: the first eight and the last eight.
TEXTDUMP_AVX2 inline void convert_short(const all_tables& t, const std::uint8_t* in, std::size_t n,
                                        std::uint8_t* out, __m256i& least) {
    const __m128i both =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8)));
    // Both halves the same, so the high halves of the units repeat the low.
    const unit_pair units = look_up(t, _mm256_broadcastsi128_si256(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(units.first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n - 16),
                     _mm256_castsi256_si128(units.second));
    least = _mm256_min_epu16(least, _mm256_min_epu16(units.first, units.second));
}

// Each byte's unit, with 1 above it (bit 16) where the unit is below 0x000E,
// for the last bytes of a text that the blocks of 32 leave over.
constexpr std::array<std::uint32_t, 256> make_byte_entries() {
    std::array<std::uint32_t, 256> entries{};
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint32_t unit = unit_of(c);
        entries[c] = unit | (unit < 0x0E ? 1u << 16 : 0);
    }
    return entries;
}

constexpr std::array<std::uint32_t, 256> byte_entries = make_byte_entries();

// The units of the eight bytes at `in` at `out`, one byte at a time: for
// the few bytes past a block of 32, cheaper than a lookup of 32 more. Each
// entry is stored whole, its upper half where the next unit goes, or the
// zero pair after the last. Returns the entries or-ed together.
inline std::uint32_t convert_eight(const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t seen = 0;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
        const std::uint32_t entry = byte_entries[in[j]];
        std::memcpy(out + 2 * j, &entry, 4);
        seen |= entry;
    }
    return seen;
}

}  // namespace

TEXTDUMP_AVX2 decoded single_byte_avx2(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    if (n < 8) {
        return single_byte_plain(text, out);
    }
    // Hides where the tables are from the optimiser, which would otherwise
    // build the constants again.
    const all_tables* t = &tables;
    asm("" : "+r"(t));
    __m256i least = _mm256_set1_epi8(-1);
    std::uint32_t seen = 0;
    if (n < 16) {
        convert_short(*t, in, n, out, least);
    } else if (n <= 40) {
        // The first 16 bytes, the 16 after them or, below 32 bytes, the last
        // 16, and the last eight: one way for all these lengths, with no
        // branch on them.
        const std::size_t second = n < 32 ? n - 16 : 16;
        convert_pieces(*t, pieces(in, in + second), out, out + 2 * second, least);
        seen = convert_eight(in + n - 8, out + 2 * n - 16);
    } else {
        // Blocks of 32, the last one ending at the end of the text and
        // overlapping the block before it: units written twice are the same.
        for (std::size_t i = 0; i + 32 < n; i += 32) {
            convert_pieces(*t, block(in + i), out + 2 * i, out + 2 * i + 32, least);
        }
        convert_pieces(*t, block(in + n - 32), out + 2 * n - 64, out + 2 * n - 32, least);
    }
    const __m256i below =
        _mm256_cmpeq_epi16(_mm256_min_epu16(least, load_table(t->control_end)), least);
    if (!_mm256_testz_si256(below, below) || (seen >> 16) != 0) {
        return single_byte_plain(text, out);
    }
    byte_words::put_unit(out + 2 * n, 0);
    return {2 * n + 2, 2 * n, false};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

decoded single_byte_avx2(byte_view text, std::uint8_t* out) {
    return single_byte_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

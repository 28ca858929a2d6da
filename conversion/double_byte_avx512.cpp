// The double-byte converter with AVX-512, 64 bytes at a time.
//
// Which bytes lead a pair depends on the bytes before them, but only through
// runs: a byte that can lead a pair (its pair's index is inside the table)
// does so unless the byte before it leads one, so in each run of such bytes
// the first, the third, the fifth and so on lead, and the others are their
// trail bytes. Bit masks of the 64 bytes give all the leads at once, with
// one addition that carries through each run starting at an odd position.
// Every byte but a trail byte then gives one unit: a lead its pair's cell,
// any other byte its own code. The cells are gathered and the units packed
// together without the trail bytes.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "conversion/byte_words.h"
#include "conversion/double_byte_table.h"

#define TEXTDUMP_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace textdump::vector_paths {

namespace {

constexpr std::uint64_t odd_positions = 0xAAAAAAAAAAAAAAAAu;
constexpr std::uint64_t even_positions = 0x5555555555555555u;

// The leads among the bytes that can lead a pair, `can_lead`, none of which
// follows a lead: the first, third, ... byte of each run of set bits. Adding
// a run's first bit carries through the run and clears it, which picks out
// the runs that start at an odd position.
constexpr std::uint64_t leads_of(std::uint64_t can_lead) {
    const std::uint64_t starts = can_lead & ~(can_lead << 1);
    const std::uint64_t odd_runs = can_lead & ~(can_lead + (starts & odd_positions));
    return (odd_runs & odd_positions) | (can_lead & ~odd_runs & even_positions);
}
static_assert(leads_of(0b0111'0011) == 0b0101'0001, "runs of 2 and 3 from even positions");
static_assert(leads_of(0b1110'1110) == 0b1010'1010, "runs of 3 from odd positions");

// The pair index lead * 192 + trail - 0x6100 of each of 32 bytes, as 16-bit
// lanes; outside the table, it wraps to 24192 or more.
TEXTDUMP_AVX512 inline __m512i pair_index(__m512i bytes16, __m512i next16) {
    const __m512i lead_part = _mm512_mullo_epi16(bytes16, _mm512_set1_epi16(192));
    return _mm512_add_epi16(lead_part, _mm512_sub_epi16(next16, _mm512_set1_epi16(0x6100)));
}

// Writes the units of 32 positions at `out` and returns how many there are:
// the cell of each of the `leads`, the byte's own code at every other of the
// `emitted` positions. A lead is never next to another, so each of the 16
// pairs of positions holds one at most, and one gather of 16 reads them all.
// Sets `zero_cell` when a lead's cell is zero.
TEXTDUMP_AVX512 inline unsigned emit_units(__m512i bytes16, __m512i index, std::uint32_t leads,
                                           std::uint32_t emitted, std::uint8_t* out,
                                           bool& zero_cell) {
    const __mmask16 odd_lead = static_cast<__mmask16>(_pext_u32(leads, 0xAAAAAAAAu));
    const __mmask16 any_lead = odd_lead | static_cast<__mmask16>(_pext_u32(leads, 0x55555555u));
    // Each 32-bit lane holds the indices of its two positions; the lead's
    // becomes the lane's.
    const __m512i lane_index = _mm512_and_si512(_mm512_mask_srli_epi32(index, odd_lead, index, 16),
                                                _mm512_set1_epi32(0xFFFF));
    __m512i cells = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), any_lead, lane_index,
                                                double_byte_cells.data(), 2);
    // The cell to the lead's half of its lane.
    cells = _mm512_mask_slli_epi32(_mm512_and_si512(cells, _mm512_set1_epi32(0xFFFF)), odd_lead,
                                   cells, 16);
    zero_cell |= _mm512_mask_testn_epi16_mask(leads, cells, cells) != 0;
    const __m512i units =
        _mm512_maskz_compress_epi16(emitted, _mm512_mask_blend_epi16(leads, bytes16, cells));
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u32(emitted));
    _mm512_mask_storeu_epi16(out, _bzhi_u32(~0u, count), units);
    return count;
}

// The same for 16 positions, in 256-bit registers: the positions 32-47 of a
// block, where most texts that go past 32 bytes end.
TEXTDUMP_AVX512 inline unsigned emit_units16(__m256i bytes16, __m256i index, std::uint32_t leads,
                                             std::uint32_t emitted, std::uint8_t* out,
                                             bool& zero_cell) {
    const __mmask8 odd_lead = static_cast<__mmask8>(_pext_u32(leads, 0xAAAAu));
    const __mmask8 any_lead = odd_lead | static_cast<__mmask8>(_pext_u32(leads, 0x5555u));
    const __m256i lane_index = _mm256_and_si256(_mm256_mask_srli_epi32(index, odd_lead, index, 16),
                                                _mm256_set1_epi32(0xFFFF));
    __m256i cells = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), any_lead, lane_index,
                                                 double_byte_cells.data(), 2);
    cells = _mm256_mask_slli_epi32(_mm256_and_si256(cells, _mm256_set1_epi32(0xFFFF)), odd_lead,
                                   cells, 16);
    zero_cell |= _mm256_mask_testn_epi16_mask(static_cast<__mmask16>(leads), cells, cells) != 0;
    const __m256i units = _mm256_maskz_compress_epi16(
        static_cast<__mmask16>(emitted),
        _mm256_mask_blend_epi16(static_cast<__mmask16>(leads), bytes16, cells));
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u32(emitted));
    _mm256_mask_storeu_epi16(out, static_cast<__mmask16>(_bzhi_u32(~0u, count)), units);
    return count;
}

}  // namespace

TEXTDUMP_AVX512 decoded double_byte_avx512(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    std::uint8_t* at = out;
    // Whether the last byte of the block before led a pair.
    std::uint64_t carry = 0;
    bool zero_cell = false;
    bool control = false;
    for (std::size_t s = 0; s < n; s += 64) {
        const std::size_t count = n - s < 64 ? n - s : 64;
        // The bytes that have a byte after them in the text.
        const std::size_t followed = n - s - 1 < 64 ? n - s - 1 : 64;
        const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(count));
        const __mmask64 live_next = _bzhi_u64(~0ull, static_cast<unsigned>(followed));
        const __m512i bytes = _mm512_maskz_loadu_epi8(live, in + s);
        const __m512i next = _mm512_maskz_loadu_epi8(live_next, in + s + 1);
        // The reader's bytes and the other control bytes up to 0x0D send
        // the text to the plain converter.
        control |= _mm512_mask_cmple_epu8_mask(live, bytes, _mm512_set1_epi8(0x0D)) != 0;

        const __m512i bytes_lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes));
        const __m512i bytes_hi = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
        const __m512i index_lo =
            pair_index(bytes_lo, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(next)));
        const __m512i index_hi =
            pair_index(bytes_hi, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(next, 1)));
        const __m512i bound = _mm512_set1_epi16(static_cast<short>(double_byte_table_size));
        const std::uint64_t can_lead =
            (std::uint64_t{_mm512_cmplt_epu16_mask(index_hi, bound)} << 32 |
             _mm512_cmplt_epu16_mask(index_lo, bound)) &
            live_next & ~carry;
        const std::uint64_t leads = leads_of(can_lead);
        std::uint64_t emitted = live & ~(leads << 1 | carry);
        carry = leads >> 63;
        if (s + count == n) {
            // A lone last byte that is not printable is dropped.
            const std::uint8_t last = in[n - 1];
            if (last < 0x20 || last > 0x7E) {
                emitted &= ~(1ull << (count - 1));
            }
        }
        at += 2 * emit_units(bytes_lo, index_lo, static_cast<std::uint32_t>(leads),
                             static_cast<std::uint32_t>(emitted), at, zero_cell);
        // Most texts end in the first 48 bytes.
        if ((emitted >> 48) == 0) {
            if ((emitted >> 32) != 0) {
                at += 2 * emit_units16(_mm512_castsi512_si256(bytes_hi),
                                       _mm512_castsi512_si256(index_hi),
                                       static_cast<std::uint32_t>(leads >> 32 & 0xFFFF),
                                       static_cast<std::uint32_t>(emitted >> 32), at, zero_cell);
            }
        } else {
            at += 2 * emit_units(bytes_hi, index_hi, static_cast<std::uint32_t>(leads >> 32),
                                 static_cast<std::uint32_t>(emitted >> 32), at, zero_cell);
        }
    }
    if (control || zero_cell) {
        return double_byte_plain(text, out);
    }
    byte_words::put_unit(at, 0);
    const std::size_t filled = static_cast<std::size_t>(at - out) + 2;
    return {filled, filled - 2, false};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

decoded double_byte_avx512(byte_view text, std::uint8_t* out) {
    return double_byte_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

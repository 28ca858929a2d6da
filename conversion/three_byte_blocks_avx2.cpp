// The three-byte block writer with AVX2 instructions in their 16-byte form.
// A unit takes three bytes where an unsigned maximum with 0x0800 leaves it
// as it is and its top five bits are not those of a surrogate (11011). Each
// unit's lead byte and middle byte are formed in one 16-bit lane and its
// last byte in another; two shuffles of each weave the 24 bytes.
#include "conversion/three_byte_blocks.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TEXTDUMP_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace textdump::vector_paths {

TEXTDUMP_AVX2 char* three_byte_blocks_avx2(char* out, const std::uint8_t* units, std::size_t n,
                                           std::size_t& done) {
    constexpr char x = static_cast<char>(0x80);  // a shuffle's zero
    // Bytes 0-15 of the output: lead and middle bytes from the first
    // vector, last bytes from the second; then bytes 16-23.
    const __m128i first_pairs = _mm_setr_epi8(0, 1, x, 2, 3, x, 4, 5, x, 6, 7, x, 8, 9, x, 10);
    const __m128i first_lasts = _mm_setr_epi8(x, x, 0, x, x, 1, x, x, 2, x, x, 3, x, x, 4, x);
    const __m128i rest_pairs = _mm_setr_epi8(11, x, 12, 13, x, 14, 15, x, x, x, x, x, x, x, x, x);
    const __m128i rest_lasts = _mm_setr_epi8(x, 5, x, x, 6, x, x, 7, x, x, x, x, x, x, x, x);
    const __m128i from_three = _mm_set1_epi16(0x800);
    const __m128i top_five = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i six_bits = _mm_set1_epi16(0x3F);
    const __m128i continuation = _mm_set1_epi16(0x80);
    // Writes the block of the eight units at `at` at `to`; false, with
    // nothing written, when one of them does not take three bytes.
    const auto block = [&](const std::uint8_t* at, char* to) TEXTDUMP_AVX2 {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i three = _mm_cmpeq_epi16(_mm_max_epu16(u, from_three), u);
        const __m128i in_surrogates = _mm_cmpeq_epi16(_mm_and_si128(u, top_five), surrogate);
        if (_mm_movemask_epi8(_mm_andnot_si128(in_surrogates, three)) != 0xFFFF) {
            return false;
        }
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 12), _mm_set1_epi16(0xE0));
        const __m128i middle =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), six_bits), continuation);
        const __m128i last = _mm_or_si128(_mm_and_si128(u, six_bits), continuation);
        const __m128i pairs = _mm_or_si128(lead, _mm_slli_epi16(middle, 8));
        const __m128i lasts = _mm_packus_epi16(last, last);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_or_si128(_mm_shuffle_epi8(pairs, first_pairs),
                                      _mm_shuffle_epi8(lasts, first_lasts)));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(to + 16),
            _mm_or_si128(_mm_shuffle_epi8(pairs, rest_pairs), _mm_shuffle_epi8(lasts, rest_lasts)));
        return true;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (!block(units + 2 * i, out)) {
            break;
        }
        out += 24;
    }
    // The last few units after a block: the block of the last eight, over
    // the bytes of those already written.
    if (i >= 8 && i < n && i == n / 8 * 8) {
        const std::size_t again = 8 - (n - i);
        if (block(units + 2 * (n - 8), out - 3 * again)) {
            out += 3 * (n - i);
            i = n;
        }
    }
    done = i;
    return out;
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

char* three_byte_blocks_avx2(char* out, const std::uint8_t* units, std::size_t n,
                             std::size_t& done) {
    return three_byte_blocks_plain(out, units, n, done);
}

}  // namespace textdump::vector_paths

#endif

// The UTF-8 decoder with AVX2, 32 bytes at a time from a character's start.
// Each byte's unit is worked out as if the byte ended a character: an ASCII
// byte is its own unit; a continuation byte gives its six bits, the six of
// the byte before (a two-byte lead's five, its sixth bit being clear) and,
// where that byte is a continuation byte too, the four of the three-byte
// lead before it. A byte ends a character where the next is no continuation
// byte; of each eight bytes' units, those that end one are moved to the
// front by a shuffle from a table indexed by those eight bits, and stored
// after the units before them. The last of the 32 bytes is left for the
// next block, which must see whether a continuation byte follows it.
#include "conversion/utf8_decode.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#define TEXTDUMP_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

// For each set of the eight 16-bit units to keep, the shuffle that moves
// them to the front in order.
constexpr auto keep_shuffles = [] {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        std::size_t to = 0;
        for (unsigned unit = 0; unit < 8; ++unit) {
            if ((keep >> unit & 1) != 0) {
                shuffles[keep][to++] = static_cast<std::uint8_t>(2 * unit);
                shuffles[keep][to++] = static_cast<std::uint8_t>(2 * unit + 1);
            }
        }
        while (to < 16) {
            shuffles[keep][to++] = 0x80;
        }
    }
    return shuffles;
}();

TEXTDUMP_AVX2 __m256i shuffle_pair(unsigned low, unsigned high) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_shuffles[low].data()));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_shuffles[high].data()));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// The 32 bytes of `v` moved `n` places up, zeros coming in at the start.
template <int n>
TEXTDUMP_AVX2 __m256i up(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - n);
}

}  // namespace

TEXTDUMP_AVX2 std::size_t decode_utf8_avx2(byte_view text, std::size_t readable, char16_t* out) {
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    char16_t* const start = out;
    const __m256i six = _mm256_set1_epi8(0x3F);
    const __m256i four = _mm256_set1_epi8(0x0F);
    const __m256i top_two = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i below_lead = _mm256_set1_epi8(static_cast<char>(0xC0 - 0x100));
    const __m256i four_byte_lead = _mm256_set1_epi8(static_cast<char>(0xF0));
    std::size_t i = 0;
    while (i < n && i + 32 <= readable) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::size_t left = n - i;
        // The bytes of the text in this block.
        const std::uint32_t in_text = left >= 32 ? ~0u : (1u << left) - 1;
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
        if ((high & in_text) == 0) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i ordered = _mm256_permute4x64_epi64(v, 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm256_unpacklo_epi8(ordered, zero));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                                _mm256_unpackhi_epi8(ordered, zero));
            const std::size_t taken = left >= 32 ? 32 : left;
            out += taken;
            i += taken;
            continue;
        }
        const auto long_leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                                    _mm256_cmpeq_epi8(_mm256_max_epu8(v, four_byte_lead), v))) &
                                in_text;
        // Continuation bytes are 80-BF, below C0 as signed bytes.
        const __m256i continuation = _mm256_cmpgt_epi8(below_lead, v);
        const auto follows = static_cast<std::uint32_t>(_mm256_movemask_epi8(continuation));
        // The bytes that end a character: not the last of the block, unless
        // it is the text's last byte.
        std::uint32_t ends = ~follows >> 1 & in_text;
        if (left <= 32) {
            ends |= 1u << (left - 1);
        }
        if (long_leads != 0 || ends == 0) {
            // The characters up to a four-byte one, and it, a character at
            // a time; and anything that is not UTF-8.
            const std::size_t through =
                i + (long_leads != 0 ? static_cast<std::size_t>(std::countr_zero(long_leads)) : 0);
            while (i <= through && i < n) {
                if (!decode_one_utf8(p, n, i, out)) {
                    return static_cast<std::size_t>(out - start);
                }
            }
            continue;
        }
        const __m256i before = up<1>(v);
        const __m256i before_follows = up<1>(continuation);
        // The unit's low byte: an ASCII byte, or the continuation byte's six
        // bits and two of the byte before; its high byte: the other four of
        // the byte before and the three-byte lead's four.
        const __m256i low6 = _mm256_andnot_si256(_mm256_and_si256(continuation, top_two), v);
        const __m256i middle = _mm256_and_si256(_mm256_and_si256(before, six), continuation);
        const __m256i lead = _mm256_and_si256(
            _mm256_and_si256(_mm256_and_si256(up<2>(v), four), before_follows), continuation);
        const __m256i low =
            _mm256_or_si256(low6, _mm256_and_si256(_mm256_slli_epi16(middle, 6), top_two));
        const __m256i high_byte = _mm256_or_si256(
            _mm256_and_si256(_mm256_srli_epi16(middle, 2), four), _mm256_slli_epi16(lead, 4));
        // Units of bytes 0-7 and 16-23, then of bytes 8-15 and 24-31.
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(low, high_byte),
                                                  shuffle_pair(ends & 0xFF, ends >> 16 & 0xFF));
        const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi8(low, high_byte),
                                                   shuffle_pair(ends >> 8 & 0xFF, ends >> 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        out += std::popcount(ends & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(second));
        out += std::popcount(ends >> 8 & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(first, 1));
        out += std::popcount(ends >> 16 & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(second, 1));
        out += std::popcount(ends >> 24);
        i += static_cast<std::size_t>(32 - std::countl_zero(ends));
    }
    // The rest, too near the end of what may be read for a block.
    if (i < n) {
        out += decode_utf8_plain(byte_view(p + i, n - i), out);
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace textdump::vector_paths

#endif

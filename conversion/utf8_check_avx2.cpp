// The UTF-8 check with AVX2, by looking up what each byte and the one before
// it allow: three 16-entry tables, indexed by the high and the low half of
// the byte before and by the high half of the byte itself, give each pair a
// set of error bits, and any bit set in all three is an error, except that a
// continuation byte after a continuation byte must come where the lead byte
// two or three bytes back asks for one. 32 bytes are checked at a time, with
// the three bytes before them; a block of ASCII alone only checks that no
// character was left unfinished before it.
#include "conversion/utf8_check.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define TEXTDUMP_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

// Error bits of a pair of bytes (the byte before, the byte).
constexpr std::uint8_t too_short = 1 << 0;       // a lead or ASCII byte, then a lead byte or ASCII
constexpr std::uint8_t too_long = 1 << 1;        // ASCII, then a continuation byte
constexpr std::uint8_t overlong_3 = 1 << 2;      // E0, then 80-9F
constexpr std::uint8_t too_large = 1 << 3;       // F4 then 90-BF, or F5-FF
constexpr std::uint8_t surrogate = 1 << 4;       // ED, then A0-BF
constexpr std::uint8_t overlong_2 = 1 << 5;      // C0 or C1
constexpr std::uint8_t too_large_1000 = 1 << 6;  // F5-FF then 80-8F
constexpr std::uint8_t overlong_4 = 1 << 6;      // F0, then 80-8F
constexpr std::uint8_t two_continuations = 1 << 7;
constexpr std::uint8_t carry = too_short | too_long | two_continuations;

// By the high half of the byte before.
constexpr std::uint8_t before_high[16] = {
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    too_long,
    two_continuations,
    two_continuations,
    two_continuations,
    two_continuations,
    too_short | overlong_2,
    too_short,
    too_short | overlong_3 | surrogate,
    too_short | too_large | too_large_1000 | overlong_4,
};
// By the low half of the byte before.
constexpr std::uint8_t before_low[16] = {
    carry | overlong_3 | overlong_2 | overlong_4,
    carry | overlong_2,
    carry,
    carry,
    carry | too_large,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000 | surrogate,
    carry | too_large | too_large_1000,
    carry | too_large | too_large_1000,
};
// By the high half of the byte.
constexpr std::uint8_t byte_high[16] = {
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_short,
    too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4,
    too_long | overlong_2 | two_continuations | overlong_3 | too_large,
    too_long | overlong_2 | two_continuations | surrogate | too_large,
    too_long | overlong_2 | two_continuations | surrogate | too_large,
    too_short,
    too_short,
    too_short,
    too_short,
};

TEXTDUMP_AVX2 __m256i table(const std::uint8_t (&cells)[16]) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
    return _mm256_broadcastsi128_si256(half);
}

// The 32 bytes that end `n` bytes before the end of `input`, the bytes of
// `before` where they reach back past its start.
template <int n>
TEXTDUMP_AVX2 __m256i back(__m256i input, __m256i before) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - n);
}

struct tables {
    __m256i before_high;
    __m256i before_low;
    __m256i byte_high;
    __m256i low_nibble;
    __m256i third_byte;
    __m256i fourth_byte;
    __m256i unfinished;  // the largest byte each of the last three may be
};

// The error bits of `input`, whose 32 bytes follow those of `before`.
TEXTDUMP_AVX2 __m256i errors(__m256i input, __m256i before, const tables& t) {
    const __m256i before1 = back<1>(input, before);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(before1, 4), t.low_nibble);
    const __m256i low1 = _mm256_and_si256(before1, t.low_nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(input, 4), t.low_nibble);
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(t.before_high, high1),
                                          _mm256_shuffle_epi8(t.before_low, low1)),
                         _mm256_shuffle_epi8(t.byte_high, high));
    // Where the lead byte two or three bytes back asks for a second or
    // third continuation byte.
    const __m256i before2 = back<2>(input, before);
    const __m256i before3 = back<3>(input, before);
    const __m256i wanted = _mm256_or_si256(_mm256_subs_epu8(before2, t.third_byte),
                                           _mm256_subs_epu8(before3, t.fourth_byte));
    const __m256i wanted_80 = _mm256_and_si256(wanted, _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(wanted_80, special);
}

struct check_state {
    __m256i error;
    __m256i before;      // the block before
    __m256i unfinished;  // its last bytes that start a character it does not finish
};

TEXTDUMP_AVX2 void check_block(check_state& state, __m256i input, const tables& t) {
    if (_mm256_movemask_epi8(input) == 0) {
        // ASCII alone: only a character left unfinished before it.
        state.error = _mm256_or_si256(state.error, state.unfinished);
        state.unfinished = _mm256_setzero_si256();
    } else {
        state.error = _mm256_or_si256(state.error, errors(input, state.before, t));
        state.unfinished = _mm256_subs_epu8(input, t.unfinished);
    }
    state.before = input;
}

}  // namespace

TEXTDUMP_AVX2 bool is_utf8_avx2(byte_view text) {
    tables t;
    t.before_high = table(before_high);
    t.before_low = table(before_low);
    t.byte_high = table(byte_high);
    t.low_nibble = _mm256_set1_epi8(0x0F);
    t.third_byte = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
    t.fourth_byte = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
    alignas(32) std::uint8_t last[32];
    std::memset(last, 0xFF, sizeof last);
    last[29] = 0xF0 - 1;
    last[30] = 0xE0 - 1;
    last[31] = 0xC0 - 1;
    t.unfinished = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));

    check_state state{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        check_block(state, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), t);
        if ((i & 0xFFF) == 0 && !_mm256_testz_si256(state.error, state.error)) {
            return false;
        }
    }
    if (i < n) {
        // The rest padded with ASCII, which ends any character it cuts.
        alignas(32) std::uint8_t rest[32];
        std::memset(rest, 0x20, sizeof rest);
        std::memcpy(rest, p + i, n - i);
        check_block(state, _mm256_load_si256(reinterpret_cast<const __m256i*>(rest)), t);
    }
    const __m256i error = _mm256_or_si256(state.error, state.unfinished);
    return _mm256_testz_si256(error, error) != 0;
}

}  // namespace textdump::vector_paths

#endif

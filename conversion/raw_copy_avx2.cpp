// The raw copy with AVX2: a text of 16 to 64 bytes is four loads and four
// stores of 16 bytes, the first, the last and two between them (repeating
// those two in a text shorter than 32 bytes), with no branch on the length;
// the same loads tell whether the text holds one of the reader's bytes.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define TEXTDUMP_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

TEXTDUMP_AVX2 inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TEXTDUMP_AVX2 inline void store16(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 0xFF at 0x00, 0x0A and 0x0D, which 0x70 added with saturation takes to
// 0x70, 0x7A and 0x7D; every byte from 0x10 saturates to 0x80 or more, which
// the shuffle turns into zero.
alignas(16) constexpr std::uint8_t reader_bytes[16] = {0xFF, 0, 0,    0, 0, 0,    0, 0,
                                                       0,    0, 0xFF, 0, 0, 0xFF, 0, 0};

TEXTDUMP_AVX2 inline __m256i reader_bytes_in(__m256i v) {
    const __m256i table =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(reader_bytes)));
    return _mm256_shuffle_epi8(table, _mm256_adds_epu8(v, _mm256_set1_epi8(0x70)));
}

TEXTDUMP_AVX2 inline __m256i pair(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

}  // namespace

TEXTDUMP_AVX2 conversion raw_copy_avx2(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    if (n < 16) {
        return raw_copy_plain(text, out);
    }
    __m256i reader;
    if (n <= 64) {
        const std::size_t o1 = n < 32 ? n - 16 : 16;
        const std::size_t o2 = n < 32 ? 0 : n - 32;
        const __m128i p0 = load16(in), p1 = load16(in + o1);
        const __m128i p2 = load16(in + o2), p3 = load16(in + n - 16);
        store16(out, p0);
        store16(out + o1, p1);
        store16(out + o2, p2);
        store16(out + n - 16, p3);
        reader = _mm256_or_si256(reader_bytes_in(pair(p0, p1)), reader_bytes_in(pair(p2, p3)));
    } else {
        reader = _mm256_setzero_si256();
        for (std::size_t i = 0; i + 32 < n; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
            reader = _mm256_or_si256(reader, reader_bytes_in(v));
        }
        // The last 32 bytes, which may overlap the block before.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n - 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 32), v);
        reader = _mm256_or_si256(reader, reader_bytes_in(v));
    }
    // The padding byte of an odd count and the zero pair, in one store; the
    // byte after them is inside the conversion's room.
    const std::uint32_t zeros = 0;
    std::memcpy(out + n, &zeros, 4);
    const std::size_t padded = n + (n & 1);
    return {padded + 2, padded, !_mm256_testz_si256(reader, reader)};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

conversion raw_copy_avx2(byte_view text, std::uint8_t* out) {
    return raw_copy_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

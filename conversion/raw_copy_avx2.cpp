// The raw copy with AVX2: a text of 16 to 64 bytes is four loads and four
// stores of 16 bytes, the first, the last and two between them (repeating
// those two in a text shorter than 32 bytes), with no branch on the length;
// the same loads tell whether the text holds one of the reader's bytes. The
// registers are of 128 bits: joining the pieces into 256-bit ones costs more
// than it saves.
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
// the shuffle turns into zero. Then 0x70 in every byte.
struct reader_test {
    alignas(16) std::uint8_t table[16];
    std::uint8_t add[16];
};

constexpr reader_test reader_bytes = {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0},
                                      {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70,
                                       0x70, 0x70, 0x70, 0x70, 0x70, 0x70}};

TEXTDUMP_AVX2 inline __m128i reader_bytes_in(const reader_test* t, __m128i v) {
    const __m128i shifted =
        _mm_adds_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(t->add)));
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t->table)), shifted);
}

}  // namespace

TEXTDUMP_AVX2 decoded raw_copy_avx2(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    if (n < 16) {
        return raw_copy_plain(text, out);
    }
    const reader_test* t = &reader_bytes;
    // Hides the constants from the optimiser, which would build them anew
    // at every call.
    asm("" : "+r"(t));
    __m128i reader;
    if (n <= 64) {
        const std::size_t o1 = n < 32 ? n - 16 : 16;
        const std::size_t o2 = n < 32 ? 0 : n - 32;
        const __m128i p0 = load16(in), p1 = load16(in + o1);
        const __m128i p2 = load16(in + o2), p3 = load16(in + n - 16);
        store16(out, p0);
        store16(out + o1, p1);
        store16(out + o2, p2);
        store16(out + n - 16, p3);
        reader = _mm_or_si128(_mm_or_si128(reader_bytes_in(t, p0), reader_bytes_in(t, p1)),
                              _mm_or_si128(reader_bytes_in(t, p2), reader_bytes_in(t, p3)));
    } else {
        reader = _mm_setzero_si128();
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            const __m128i v = load16(in + i);
            store16(out + i, v);
            reader = _mm_or_si128(reader, reader_bytes_in(t, v));
        }
        // The last 16 bytes, which may overlap the block before.
        const __m128i v = load16(in + n - 16);
        store16(out + n - 16, v);
        reader = _mm_or_si128(reader, reader_bytes_in(t, v));
    }
    // The padding byte of an odd count and the zero pair, in one store; the
    // byte after them is inside the conversion's room.
    const std::uint32_t zeros = 0;
    std::memcpy(out + n, &zeros, 4);
    const std::size_t padded = n + (n & 1);
    return {padded + 2, padded, !_mm_testz_si128(reader, reader)};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

decoded raw_copy_avx2(byte_view text, std::uint8_t* out) {
    return raw_copy_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

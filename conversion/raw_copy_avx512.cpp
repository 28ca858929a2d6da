// The raw copy with AVX-512: a text of up to 64 bytes is one masked load and
// one masked store, which neither read nor write a byte past it, and the
// same load tells whether the text holds one of the reader's bytes.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define TEXTDUMP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

// Copies the `count` (at most 64) bytes at `in` to `out`; returns whether
// one of them is 0x00, 0x0A or 0x0D.
TEXTDUMP_AVX512 inline bool copy_block(const std::uint8_t* in, std::size_t count,
                                       std::uint8_t* out) {
    const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(count));
    const __m512i v = _mm512_maskz_loadu_epi8(live, in);
    _mm512_mask_storeu_epi8(out, live, v);
    const __mmask64 reader = _mm512_mask_testn_epi8_mask(live, v, v) |
                             _mm512_mask_cmpeq_epi8_mask(live, v, _mm512_set1_epi8(0x0A)) |
                             _mm512_mask_cmpeq_epi8_mask(live, v, _mm512_set1_epi8(0x0D));
    return reader != 0;
}

}  // namespace

TEXTDUMP_AVX512 conversion raw_copy_avx512(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    bool reader_byte = false;
    std::size_t i = 0;
    for (; i + 64 < n; i += 64) {
        reader_byte |= copy_block(in + i, 64, out + i);
    }
    reader_byte |= copy_block(in + i, n - i, out + i);
    // The padding byte of an odd count and the zero pair, in one store; the
    // byte after them is inside the conversion's room.
    const std::uint32_t zeros = 0;
    std::memcpy(out + n, &zeros, 4);
    const std::size_t padded = n + (n & 1);
    return {padded + 2, padded, reader_byte};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

conversion raw_copy_avx512(byte_view text, std::uint8_t* out) {
    return raw_copy_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

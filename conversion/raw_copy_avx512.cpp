// The raw copy with AVX-512: a text of up to 64 bytes is one masked load and
// one masked store, which neither read nor write a byte past it, and the
// same load tells whether the text holds one of the reader's bytes.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define TEXTDUMP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

// 0x0A and 0x0D in every byte, read from memory: gcc would build them from a
// general register at every call.
struct line_breaks {
    alignas(64) std::uint8_t lf[64];
    std::uint8_t cr[64];
};

constexpr line_breaks make_line_breaks() {
    line_breaks b{};
    for (int i = 0; i < 64; ++i) {
        b.lf[i] = 0x0A;
        b.cr[i] = 0x0D;
    }
    return b;
}

constexpr line_breaks breaks = make_line_breaks();

// Copies the `count` (at most 64) bytes at `in` to `out`; returns the mask
// of those that are 0x00, 0x0A or 0x0D.
TEXTDUMP_AVX512 inline __mmask64 copy_block(const std::uint8_t* in, std::size_t count,
                                            std::uint8_t* out, const line_breaks* b) {
    const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(count));
    const __m512i v = _mm512_maskz_loadu_epi8(live, in);
    _mm512_mask_storeu_epi8(out, live, v);
    return _kor_mask64(_mm512_mask_testn_epi8_mask(live, v, v),
                       _kor_mask64(_mm512_mask_cmpeq_epi8_mask(live, v, _mm512_load_si512(b->lf)),
                                   _mm512_mask_cmpeq_epi8_mask(live, v, _mm512_load_si512(b->cr))));
}

}  // namespace

TEXTDUMP_AVX512 decoded raw_copy_avx512(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    const line_breaks* b = &breaks;
    asm("" : "+r"(b));
    __mmask64 reader = 0;
    std::size_t i = 0;
    for (; i + 64 < n; i += 64) {
        reader = _kor_mask64(reader, copy_block(in + i, 64, out + i, b));
    }
    reader = _kor_mask64(reader, copy_block(in + i, n - i, out + i, b));
    const bool reader_byte = !_kortestz_mask64_u8(reader, reader);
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

decoded raw_copy_avx512(byte_view text, std::uint8_t* out) {
    return raw_copy_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

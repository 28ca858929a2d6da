// The single-byte converter with AVX-512 VBMI: 64 bytes at a time, each
// looked up in the unit table of all 256 byte values. The table is split
// into the units' low bytes and their high bytes, 256 bytes each, held in
// four registers of 64 bytes apiece; one two-register byte permutation looks
// up the bytes below 0x80 and another those from 0x80, and a third weaves
// the low and the high bytes into units.
#include "conversion/vector_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "conversion/byte_words.h"
#include "conversion/single_byte_table.h"

#define TEXTDUMP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi,bmi2")))

namespace textdump::vector_paths {

namespace {

using byte_plane = std::array<std::uint8_t, 256>;

constexpr byte_plane unit_bytes(unsigned shift) {
    byte_plane plane{};
    for (unsigned c = 0; c < 256; ++c) {
        plane[c] =
            static_cast<std::uint8_t>(single_byte_unit(static_cast<std::uint8_t>(c)) >> shift);
    }
    return plane;
}

alignas(64) constexpr byte_plane low_bytes = unit_bytes(0);
alignas(64) constexpr byte_plane high_bytes = unit_bytes(8);

// Byte 2i of the units is low byte i, byte 2i + 1 high byte i; the high
// bytes are the permutation's second register, indices from 64.
constexpr std::array<std::uint8_t, 128> make_weave() {
    std::array<std::uint8_t, 128> weave{};
    for (unsigned i = 0; i < 64; ++i) {
        weave[2 * i] = static_cast<std::uint8_t>(i);
        weave[2 * i + 1] = static_cast<std::uint8_t>(64 + i);
    }
    return weave;
}

alignas(64) constexpr std::array<std::uint8_t, 128> weave = make_weave();

TEXTDUMP_AVX512 inline __m512i load64(const std::uint8_t* p) {
    return _mm512_load_si512(p);
}

// The bytes of `plane` for the 64 bytes of `v`.
TEXTDUMP_AVX512 inline __m512i look_up(const byte_plane& plane, __m512i v) {
    const __mmask64 from_80 = _mm512_movepi8_mask(v);
    const __m512i below_80 = _mm512_permutex2var_epi8(load64(&plane[0]), v, load64(&plane[64]));
    const __m512i above_80 = _mm512_permutex2var_epi8(load64(&plane[128]), v, load64(&plane[192]));
    return _mm512_mask_blend_epi8(from_80, below_80, above_80);
}

// Converts the `count` (at most 64) bytes at `in` into 2 * count bytes of
// units at `out`. Returns whether a unit is below 0x000E: a control byte, one
// of the reader's bytes among them, or a zero unit. The text is then
// converted again by the plain converter, which tells them apart; texts
// hardly ever hold a control byte.
TEXTDUMP_AVX512 inline bool convert_block(const std::uint8_t* in, std::size_t count,
                                          std::uint8_t* out) {
    const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(count));
    const __m512i v = _mm512_maskz_loadu_epi8(live, in);
    const __m512i low = look_up(low_bytes, v);
    const __m512i high = look_up(high_bytes, v);
    const __m512i first = _mm512_permutex2var_epi8(low, load64(&weave[0]), high);
    const __m512i second = _mm512_permutex2var_epi8(low, load64(&weave[64]), high);
    const __m512i below = _mm512_set1_epi16(0x000E);
    const __mmask32 flagged =
        _mm512_mask_cmplt_epu16_mask(static_cast<__mmask32>(live), first, below) |
        _mm512_mask_cmplt_epu16_mask(static_cast<__mmask32>(live >> 32), second, below);
    // A mask index of 64 or more keeps every bit.
    const unsigned size = static_cast<unsigned>(2 * count);
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ull, size), first);
    _mm512_mask_storeu_epi8(out + 64, _bzhi_u64(~0ull, size < 64 ? 0 : size - 64), second);
    return flagged != 0;
}

}  // namespace

TEXTDUMP_AVX512 decoded single_byte_avx512(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    bool flagged = false;
    std::size_t i = 0;
    for (; i + 64 < n; i += 64) {
        flagged |= convert_block(in + i, 64, out + 2 * i);
    }
    flagged |= convert_block(in + i, n - i, out + 2 * i);
    if (flagged) {
        return single_byte_plain(text, out);
    }
    byte_words::put_unit(out + 2 * n, 0);
    return {2 * n + 2, 2 * n, false};
}

}  // namespace textdump::vector_paths

#else

namespace textdump::vector_paths {

decoded single_byte_avx512(byte_view text, std::uint8_t* out) {
    return single_byte_plain(text, out);
}

}  // namespace textdump::vector_paths

#endif

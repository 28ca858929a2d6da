// The single-byte converter with AVX2. Looking every byte up with byte
// shuffles takes eight 16-entry shuffles for the 128 bytes from 0x80 alone,
// for each of the units' two bytes; that is no faster than the plain
// converter. So every byte is widened to a unit as if it kept its code, 16
// at a time, and then the bytes the table covers (about one in six of
// Vietnamese text) are patched one at a time: their positions come as a bit
// mask, and each patch is a table load and a two-byte store. A text of up to
// 64 bytes takes eight patches whatever it holds, with no branch on its
// length or its letters; more than eight covered bytes take another eight.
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

constexpr std::array<std::uint16_t, 256> make_units() {
    std::array<std::uint16_t, 256> units{};
    for (unsigned c = 0; c < 256; ++c) {
        units[c] = single_byte_unit(static_cast<std::uint8_t>(c));
    }
    return units;
}

constexpr std::array<std::uint16_t, 256> units = make_units();

// The constants of the byte tests, each in all 32 bytes of a register. They
// are read from memory: gcc would otherwise build each one from a general
// register at every call, two instructions on the shuffle port apiece.
struct byte_constants {
    std::uint8_t above[32];        // 0x7A: as signed bytes, 0x7B-0x7F are above it
    std::uint8_t shift[32];        // 0x22 takes 0x5E-0x60 to 0x80-0x82, the least signed bytes
    std::uint8_t shifted_end[32];  // 0x83: as signed bytes, 0x80-0x82 are below it
    std::uint8_t control_end[32];  // 0x0D: the reader's bytes and the control bytes up to it
    std::uint8_t zero_cell_5f[32];
    std::uint8_t zero_cell_8e[32];
};

constexpr byte_constants make_constants() {
    byte_constants k{};
    for (int i = 0; i < 32; ++i) {
        k.above[i] = 0x7A;
        k.shift[i] = 0x22;
        k.shifted_end[i] = 0x83;
        k.control_end[i] = 0x0D;
        k.zero_cell_5f[i] = 0x5F;
        k.zero_cell_8e[i] = 0x8E;
    }
    return k;
}

alignas(32) constexpr byte_constants constants = make_constants();

struct tests {
    __m256i above, shift, shifted_end, control_end, zero_cell_5f, zero_cell_8e;
};

TEXTDUMP_AVX2 inline __m256i load32(const std::uint8_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

TEXTDUMP_AVX2 inline tests load_tests() {
    const byte_constants* k = &constants;
    // Hides the values from the optimiser, which would rebuild them.
    asm("" : "+r"(k));
    return {load32(k->above),       load32(k->shift),        load32(k->shifted_end),
            load32(k->control_end), load32(k->zero_cell_5f), load32(k->zero_cell_8e)};
}

// 0xFF in the bytes the table covers: 0x80-0xFF (the sign bit, kept by the
// or), 0x7B-0x7F and 0x5E-0x60.
TEXTDUMP_AVX2 inline __m256i covered(const tests& t, __m256i v) {
    const __m256i from_7b = _mm256_cmpgt_epi8(v, t.above);
    const __m256i from_5e = _mm256_cmpgt_epi8(t.shifted_end, _mm256_add_epi8(v, t.shift));
    return _mm256_or_si256(_mm256_or_si256(from_7b, from_5e), v);
}

// Non-zero in the bytes that need the plain converter: the reader's bytes,
// the other control bytes up to 0x0D, and the two zero cells.
TEXTDUMP_AVX2 inline __m256i flagged(const tests& t, __m256i v) {
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, t.control_end), v);
    const __m256i zero_cell =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, t.zero_cell_5f), _mm256_cmpeq_epi8(v, t.zero_cell_8e));
    return _mm256_or_si256(control, zero_cell);
}

TEXTDUMP_AVX2 inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16 bytes at `in` as units at `out`, each keeping its code.
TEXTDUMP_AVX2 inline void widen16(std::uint8_t* out, const std::uint8_t* in) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(load16(in)));
}

// Bit b of a patch mask stands for the byte at in_at + b, whose unit goes to
// out_at + 2b. Once the mask is empty, tzcnt gives 64, and the patches
// repeat the byte at in_at + 64, which the caller makes a byte of the text:
// patching a byte again, or one the table does not cover, writes its right
// unit again.
struct patcher {
    std::uintptr_t in_at;
    std::uintptr_t out_at;
};

TEXTDUMP_AVX2 inline std::uint64_t patch_eight(patcher p, std::uint64_t mask) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const std::size_t bit = _tzcnt_u64(mask);
        mask = _blsr_u64(mask);
        const std::uint8_t c = *reinterpret_cast<const std::uint8_t*>(p.in_at + bit);
        byte_words::put_unit(reinterpret_cast<std::uint8_t*>(p.out_at + 2 * bit), units[c]);
    }
    return mask;
}

TEXTDUMP_AVX2 inline void patch_all(patcher p, std::uint64_t mask) {
    do {
        mask = patch_eight(p, mask);
    } while (mask != 0);
}

TEXTDUMP_AVX2 inline std::uint64_t mask_of(__m256i bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// Texts of more than 64 bytes: 64 bytes at a time, the last 64 bytes but
// one overlapping the block before them, so that the repeated patch of every
// block stays in the text. Returns whether the text needs the plain
// converter.
TEXTDUMP_AVX2 __attribute__((noinline)) bool convert_long(const std::uint8_t* in, std::size_t n,
                                                          std::uint8_t* out) {
    const tests t = load_tests();
    __m256i flags = _mm256_setzero_si256();
    for (std::size_t s = 0;; s += 64) {
        const bool last = s + 65 >= n;
        if (last) {
            s = n - 65;
        }
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + s + 32));
        for (std::size_t k = 0; k < 64; k += 16) {
            widen16(out + 2 * (s + k), in + s + k);
        }
        flags = _mm256_or_si256(flags, _mm256_or_si256(flagged(t, a), flagged(t, b)));
        const std::uint64_t mask = mask_of(covered(t, a)) | mask_of(covered(t, b)) << 32;
        patch_all({reinterpret_cast<std::uintptr_t>(in + s),
                   reinterpret_cast<std::uintptr_t>(out) + 2 * s},
                  mask);
        if (last) {
            break;
        }
    }
    // The last byte, which the repeated patch of the last block stands on.
    const std::uint8_t c = in[n - 1];
    byte_words::put_unit(out + 2 * n - 2, units[c]);
    return !_mm256_testz_si256(flags, flags) || c <= 0x0D || c == 0x5F || c == 0x8E;
}

// Texts of 8 to 15 bytes: two overlapping pieces of eight.
TEXTDUMP_AVX2 bool convert_short(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                 std::uint64_t& mask) {
    const tests t = load_tests();
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtepu8_epi16(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n - 16), _mm_cvtepu8_epi16(b));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    const std::uint64_t cover = mask_of(covered(t, both));
    mask = (cover & 0xFF) << (65 - n) | (cover >> 16 & 0xFF) << 57;
    return (mask_of(flagged(t, both)) & 0x00FF00FF) != 0;
}

}  // namespace

TEXTDUMP_AVX2 decoded single_byte_avx2(byte_view text, std::uint8_t* out) {
    const std::uint8_t* in = text.data();
    const std::size_t n = text.size();
    if (n < 8) {
        return single_byte_plain(text, out);
    }
    bool needs_plain;
    if (n > 64) {
        needs_plain = convert_long(in, n, out);
    } else {
        // Bit b of the mask stands for byte b + n - 65, so that the empty
        // mask's 64 stands for the last byte, patched below in any case.
        std::uint64_t mask;
        if (n >= 16) {
            // Four pieces of 16 bytes that cover the text: the first, the
            // last, and two that lie between them or, in a text shorter than
            // 32 bytes, repeat them.
            const tests t = load_tests();
            const std::size_t o1 = n < 32 ? n - 16 : 16;
            const std::size_t o2 = n < 32 ? 0 : n - 32;
            const std::size_t o3 = n - 16;
            const __m256i a =
                _mm256_inserti128_si256(_mm256_castsi128_si256(load16(in)), load16(in + o1), 1);
            const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(in + o2)),
                                                      load16(in + o3), 1);
            widen16(out, in);
            widen16(out + 2 * o1, in + o1);
            widen16(out + 2 * o2, in + o2);
            widen16(out + 2 * o3, in + o3);
            const std::uint64_t ca = mask_of(covered(t, a));
            const std::uint64_t cb = mask_of(covered(t, b));
            const std::size_t first = 65 - n;
            mask = (ca & 0xFFFF) << first | (ca >> 16) << (first + o1) |
                   (cb & 0xFFFF) << (first + o2) | (cb >> 16) << 49;
            needs_plain = !_mm256_testz_si256(_mm256_or_si256(flagged(t, a), flagged(t, b)),
                                              _mm256_set1_epi8(-1));
        } else {
            needs_plain = convert_short(in, n, out, mask);
        }
        patch_all({reinterpret_cast<std::uintptr_t>(in) + n - 65,
                   reinterpret_cast<std::uintptr_t>(out) + 2 * n - 130},
                  mask);
        byte_words::put_unit(out + 2 * n - 2, units[in[n - 1]]);
    }
    if (needs_plain) {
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

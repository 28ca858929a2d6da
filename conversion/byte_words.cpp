#include "conversion/byte_words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textdump {

bool byte_words::holds_reader_byte(const std::uint8_t* text, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        // Sixteen bytes a look, the last sixteen looked at again where they
        // overlap.
        const __m128i zero = _mm_setzero_si128();
        const __m128i line_feed = _mm_set1_epi8(0x0A);
        const __m128i carriage_return = _mm_set1_epi8(0x0D);
        const auto flags = [&](std::size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, line_feed)),
                                _mm_cmpeq_epi8(v, carriage_return));
        };
        __m128i seen = flags(n - 16);
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            seen = _mm_or_si128(seen, flags(i));
        }
        return _mm_movemask_epi8(seen) != 0;
    }
#endif
    if (n >= 8) {
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            seen |= reader_bytes_in(load_word(text + i));
        }
        return (seen | reader_bytes_in(load_word(text + n - 8))) != 0;
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        any |= is_reader_byte(text[i]);
    }
    return any;
}

std::size_t byte_words::kept_size(const std::uint8_t* p, std::size_t size) {
    const std::size_t pairs = size / 2;
    if constexpr (std::endian::native == std::endian::little) {
        if (pairs >= 4) {
            // Four units at a time. A unit is zero exactly when its 16-bit
            // lane is; the lowest lane flagged is the first zero unit (a
            // false flag only follows a true one).
            const auto zero_lanes = [p](std::size_t unit) {
                const std::uint64_t word = load_word(p + 2 * unit);
                return (word - 0x0001000100010001u) & ~word & 0x8000800080008000u;
            };
            const auto byte_offset = [](std::size_t unit, std::uint64_t lanes) {
                return 2 * unit + static_cast<std::size_t>(std::countr_zero(lanes)) / 16 * 2;
            };
            for (std::size_t i = 0; i + 4 <= pairs; i += 4) {
                if (const std::uint64_t lanes = zero_lanes(i); lanes != 0) {
                    return byte_offset(i, lanes);
                }
            }
            // The last units, read with the word that ends them; the units
            // before them are known not to be zero.
            if (const std::uint64_t lanes = zero_lanes(pairs - 4); lanes != 0) {
                return byte_offset(pairs - 4, lanes);
            }
            return 2 * pairs;
        }
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        if ((p[2 * i] | p[2 * i + 1]) == 0) {
            return 2 * i;
        }
    }
    return 2 * pairs;
}

}  // namespace textdump

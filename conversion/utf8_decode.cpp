/*
 * Turns UTF-8 that was checked beforehand into UTF-16 units, with the AVX2 decoder on the vector
 * paths and a scalar loop otherwise. The loop widens runs of ASCII itself and leaves other
 * positions to `decode_one_utf8`, which advances both `i` and `out`.
 */
#include "conversion/utf8_decode.h"

#include <cstdint>
#include <cstring>

#include "conversion/vector_paths.h"

namespace textdump {

namespace vector_paths {

std::size_t decode_utf8_plain(byte_view text, char16_t* out) {
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    char16_t* const start = out;
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                for (std::size_t j = 0; j < 8; ++j) {
                    out[j] = p[i + j];
                }
                out += 8;
                i += 8;
                continue;
            }
        }
        // On false `i` has not moved, so the loop must end here or it would never finish.
        if (!decode_one_utf8(p, n, i, out)) {
            break;
        }
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace vector_paths

std::size_t decode_utf8(byte_view text, std::size_t readable, char16_t* out) {
#if defined(__x86_64__)
    if (vector_paths::active != vector_path::plain) {
        return vector_paths::decode_utf8_avx2(text, readable, out);
    }
#endif
    (void)readable;
    return vector_paths::decode_utf8_plain(text, out);
}

}  // namespace textdump

/*
 * Finds where a text stops being UTF-8. On the vector paths a yes-or-no check runs first and the
 * scalar walk only locates a failure; otherwise the walk does all the work. The walk tries the
 * cheap forms first and leaves the rest to a full decode with range checks.
 */
#include "conversion/utf8_check.h"

#include <cstdint>
#include <cstring>

#include "conversion/vector_paths.h"

namespace textdump {

namespace vector_paths {

std::size_t first_not_utf8_plain(byte_view text) {
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    // The bound is tested before the read, so a lead byte at the end of the text is never followed
    // past it.
    const auto follows = [p, n](std::size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The two- and three-byte forms that need no more than their
        // continuation bytes, as most letters take.
        if (lead >= 0xC2 && lead <= 0xDF && follows(i + 1)) {
            i += 2;
            continue;
        }
        // E0 and ED go to the full decode below, since E0 can start an overlong form and ED a
        // surrogate.
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && follows(i + 1) && follows(i + 2)) {
            i += 3;
            continue;
        }
        std::size_t extra;
        char32_t c;
        char32_t least;
        if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return i;
        }
        // The last byte of the sequence is at i + extra; a character cut by the end is reported at
        // its lead byte.
        if (i + extra >= n) {
            return i;
        }
        for (std::size_t j = 1; j <= extra; ++j) {
            if ((p[i + j] & 0xC0) != 0x80) {
                return i;
            }
            c = (c << 6) | (p[i + j] & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, and ED A0 80 to 0xD800; both have well-formed
        // continuation bytes and fail only here.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return i;
        }
        i += extra + 1;
    }
    return n;
}

}  // namespace vector_paths

std::size_t first_not_utf8(byte_view text) {
#if defined(__x86_64__)
    if (vector_paths::active != vector_path::plain) {
        return vector_paths::is_utf8_avx2(text) ? text.size()
                                                : vector_paths::first_not_utf8_plain(text);
    }
#endif
    return vector_paths::first_not_utf8_plain(text);
}

}  // namespace textdump

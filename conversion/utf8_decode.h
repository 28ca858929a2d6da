// UTF-16 units of UTF-8 that a reader has already checked. The plain
// decoder goes a character at a time; where the processor has AVX2 (the
// avx2 and avx512 vector paths), 32 bytes are looked at a time: a block of
// ASCII alone is widened, and a block of one-, two- and three-byte
// characters mixed has each byte's unit worked out as if the byte ended a
// character, and the units of the bytes that do end one are gathered by
// shuffles from a table. A block holding a four-byte character (a surrogate
// pair) is left to the plain decoder.
//
// Both give the same units for any UTF-8. Should the bytes not be UTF-8
// after all (another process rewriting a mapped file), the units may
// differ between the paths, but neither reads a byte past `readable` nor
// writes past the room below; the plain decoder ends the units at a
// sequence cut by the text's end.
#pragma once

#include <cstddef>

#include "conversion/character_set.h"

namespace textdump {

// The units `n` bytes of UTF-8 may need to be decoded into: a block's
// units are stored whole, with room after the last for them.
constexpr std::size_t utf16_room(std::size_t n) {
    return n + 32;
}

// Decodes `text` into `out`, which has room for utf16_room(text.size())
// units; returns the units written. `readable` bytes (at least
// text.size()) may be read from text.data().
std::size_t decode_utf8(byte_view text, std::size_t readable, char16_t* out);

namespace vector_paths {

std::size_t decode_utf8_plain(byte_view text, char16_t* out);
// Only on a processor with AVX2.
std::size_t decode_utf8_avx2(byte_view text, std::size_t readable, char16_t* out);

// The plain decoder's step: the character at `i` of the `n` bytes at `p`
// into `out`; false, with nothing written, when its sequence is cut by the
// end.
inline bool decode_one_utf8(const std::uint8_t* p, std::size_t n, std::size_t& i, char16_t*& out) {
    const std::uint8_t lead = p[i];
    if (lead < 0x80) {
        *out++ = lead;
        i += 1;
    } else if (lead < 0xE0) {
        if (n - i < 2) {
            return false;
        }
        *out++ = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
        i += 2;
    } else if (lead < 0xF0) {
        if (n - i < 3) {
            return false;
        }
        *out++ =
            static_cast<char16_t>((lead & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
        i += 3;
    } else {
        if (n - i < 4) {
            return false;
        }
        const char32_t c = (lead & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 |
                           (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
        *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        i += 4;
    }
    return true;
}

}  // namespace vector_paths

}  // namespace textdump

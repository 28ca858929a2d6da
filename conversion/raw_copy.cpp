#include <bit>
#include <cstring>

#include "conversion/byte_words.h"
#include "conversion/convert_text.h"
#include "conversion/vector_paths.h"

namespace textdump {

using byte_words::is_reader_byte;
using byte_words::load_word;
using byte_words::reader_bytes_in;

namespace {

// Copies the `n` bytes of a text and tells whether it held a byte for the
// text reader, eight bytes at a time: texts are mostly a few dozen bytes, too
// short for the library's copy to pay off.
bool copy_text(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    std::uint64_t seen = 0;
    if (n >= 8) {
        // Whole words, then the last eight bytes, which may overlap the word
        // before.
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const std::uint64_t word = load_word(in + i);
            std::memcpy(out + i, &word, 8);
            seen |= reader_bytes_in(word);
        }
        const std::uint64_t last = load_word(in + n - 8);
        std::memcpy(out + n - 8, &last, 8);
        seen |= reader_bytes_in(last);
        return seen != 0;
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = in[i];
        any |= is_reader_byte(in[i]);
    }
    return any;
}

}  // namespace

// With no zero byte in the text, no unit before the zero pair is zero.
decoded vector_paths::raw_copy_plain(byte_view text, std::uint8_t* out) {
    const std::size_t n = text.size();
    const std::size_t padded = n + (n & 1);
    const bool reader_byte = copy_text(out, text.data(), n);
    // The padding byte of an odd count, then the zero pair.
    out[n] = 0;
    out[padded] = 0;
    out[padded + 1] = 0;
    return {padded + 2, padded, reader_byte};
}

decoded convert_raw_copy(byte_view text, std::uint8_t* out) {
    switch (vector_paths::active) {
        case vector_path::avx512:
            return vector_paths::raw_copy_avx512(text, out);
        case vector_path::avx2:
            return vector_paths::raw_copy_avx2(text, out);
        case vector_path::plain:
            break;
    }
    return vector_paths::raw_copy_plain(text, out);
}

encoded encode_raw_copy(unit_view text, std::uint8_t* out) {
    const std::size_t n = text.size();
    std::size_t written = 0;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The units before the last lie in memory as the bytes to write:
        // copied whole when none of them is a byte the reader acts on.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const std::size_t body = n > 0 ? 2 * (n - 1) : 0;
        if (!byte_words::holds_reader_byte(bytes, body)) {
            if (body > 0) {
                std::memcpy(out, bytes, body);
            }
            written = body;
            i = n > 0 ? n - 1 : 0;
        }
    }
    for (; i < n; ++i) {
        const unsigned low = text[i] & 0xFFu;
        const unsigned high = text[i] >> 8;
        const bool last = i + 1 == n;
        if (last && high == 0 && (low == 0x0A || !is_reader_byte(low))) {
            // Decoding pads an odd last byte with the zero high byte.
            out[written++] = static_cast<std::uint8_t>(low);
            return {written, n};
        }
        if (is_reader_byte(low) || is_reader_byte(high)) {
            return {written, i};
        }
        out[written++] = static_cast<std::uint8_t>(low);
        out[written++] = static_cast<std::uint8_t>(high);
    }
    return {written, n};
}

}  // namespace textdump

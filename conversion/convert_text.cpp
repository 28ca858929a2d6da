#include "conversion/convert_text.h"

#include "conversion/byte_words.h"
#include "conversion/vector_paths.h"

namespace textdump {

using byte_words::every_byte;
using byte_words::has_zero_byte;
using byte_words::load_word;

conversion convert_text(byte_view text, std::uint8_t* out, text_encoding encoding) {
    switch (encoding) {
        case text_encoding::single_byte:
            return convert_single_byte(text, out);
        case text_encoding::double_byte:
            return convert_double_byte(text, out);
        case text_encoding::raw_copy:
            break;
    }
    return convert_raw_copy(text, out);
}

namespace {

// Non-zero when a byte of `word` is 0x00, 0x0A or 0x0D.
constexpr std::uint64_t reader_bytes_in(std::uint64_t word) {
    return has_zero_byte(word) | has_zero_byte(word ^ every_byte(0x0A)) |
           has_zero_byte(word ^ every_byte(0x0D));
}

constexpr bool is_reader_byte(std::uint8_t b) {
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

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

bool byte_words::holds_reader_byte(const std::uint8_t* text, std::size_t n) {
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

// The text bytes are taken two by two as units, exactly as they stand; an odd
// last byte becomes the low byte of a unit. With no zero byte in the text, no
// unit before the zero pair is zero.
conversion vector_paths::raw_copy_plain(byte_view text, std::uint8_t* out) {
    const std::size_t n = text.size();
    const std::size_t padded = n + (n & 1);
    const bool reader_byte = copy_text(out, text.data(), n);
    // The padding byte of an odd count, then the zero pair.
    out[n] = 0;
    out[padded] = 0;
    out[padded + 1] = 0;
    return {padded + 2, padded, reader_byte};
}

conversion convert_raw_copy(byte_view text, std::uint8_t* out) {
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

std::size_t byte_words::emitted_size(const std::uint8_t* p, std::size_t size) {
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

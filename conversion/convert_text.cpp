#include "conversion/convert_text.h"

#include <bit>
#include <cstring>

namespace textdump {

std::size_t convert_text(byte_view work_string, unit_buffer& units, std::uint8_t mode) {
    const std::size_t n = work_string.size();
    conversion done;
    switch (mode) {
        case mode_single_byte:
            // The room is exactly what the converter fills.
            units.resize(2 * n + 2);
            return convert_single_byte_to(work_string, units.data()).emitted;
        case mode_double_byte:
            units.resize(conversion_room(n));
            done = convert_double_byte_to(work_string, units.data());
            units.resize(done.filled);
            return done.emitted;
        default:
            units.resize(n + (n & 1) + 2);
            return convert_raw_copy_to(work_string, units.data()).emitted;
    }
}

namespace {

constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

// Non-zero when some byte of `word` is zero; exact about whether there is one.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - every_byte(0x01)) & ~word & every_byte(0x80);
}

// Whether `text` holds a zero byte or a line break, eight bytes tested at a
// time.
bool holds_reader_byte(byte_view text) {
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    const auto found = [p](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, p + at, 8);
        return (has_zero_byte(word) | has_zero_byte(word ^ every_byte(0x0A)) |
                has_zero_byte(word ^ every_byte(0x0D))) != 0;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (found(i)) {
                return true;
            }
        }
        // The last eight bytes, which may overlap the word before.
        return found(n - 8);
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        any |= p[i] == 0x00 || p[i] == 0x0A || p[i] == 0x0D;
    }
    return any;
}

}  // namespace

conversion convert_text_to(byte_view work_string, std::uint8_t* out, std::uint8_t mode) {
    switch (mode) {
        case mode_single_byte:
            return convert_single_byte_to(work_string, out);
        case mode_double_byte:
            return convert_double_byte_to(work_string, out);
        default:
            return convert_raw_copy_to(work_string, out);
    }
}

bool convert_text_in_place(byte_view text, std::uint8_t* out, std::uint8_t mode, conversion& done) {
    if (mode == mode_single_byte) {
        return convert_single_byte_in_place(text, out, done);
    }
    if (holds_reader_byte(text)) {
        return false;
    }
    done = convert_text_to(text, out, mode);
    return true;
}

namespace {

// Copies a text's bytes with a few fixed-size moves where the library call
// would cost more than the copy: texts are mostly a few dozen bytes.
void copy_text(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    if (n > 256) {
        std::memcpy(out, in, n);
    } else if (n >= 16) {
        // Whole blocks, then one last block that may overlap the one before.
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            std::memcpy(out + i, in + i, 16);
        }
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = in[i];
        }
    }
}

}  // namespace

// The text bytes are taken two by two as units, exactly as they stand; an odd
// last byte becomes the low byte of a unit. With no zero byte in the text, no
// unit before the zero pair is zero.
conversion convert_raw_copy_to(byte_view work_string, std::uint8_t* out) {
    const std::size_t n = work_string.size();
    const std::size_t padded = n + (n & 1);
    copy_text(out, work_string.data(), n);
    // The padding byte of an odd count, then the zero pair.
    out[n] = 0;
    out[padded] = 0;
    out[padded + 1] = 0;
    return {padded + 2, padded};
}

std::size_t emitted_size(const unit_buffer& units) {
    return emitted_size(units.data(), units.size());
}

std::size_t emitted_size(const std::uint8_t* p, std::size_t size) {
    const std::size_t pairs = size / 2;
    if constexpr (std::endian::native == std::endian::little) {
        if (pairs >= 4) {
            // Four units at a time. A unit is zero exactly when its 16-bit
            // lane is; the lowest lane flagged is the first zero unit (a
            // false flag only follows a true one).
            const auto zero_lanes = [p](std::size_t unit) {
                std::uint64_t word;
                std::memcpy(&word, p + 2 * unit, 8);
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

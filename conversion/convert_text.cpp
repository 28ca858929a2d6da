#include "conversion/convert_text.h"

#include <cstring>

namespace textdump {

void convert_text(byte_view work_string, unit_buffer& units, std::uint8_t mode) {
    switch (mode) {
        case mode_single_byte:
            convert_single_byte(work_string, units);
            break;
        case mode_double_byte:
            convert_double_byte(work_string, units);
            break;
        default:
            convert_raw_copy(work_string, units);
            break;
    }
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
// last byte becomes the low byte of a unit.
void convert_raw_copy(byte_view work_string, unit_buffer& units) {
    const std::size_t n = work_string.size();
    const std::size_t padded = n + (n & 1);
    units.resize(padded + 2);
    std::uint8_t* out = units.data();
    copy_text(out, work_string.data(), n);
    // The padding byte of an odd count, then the zero pair.
    out[n] = 0;
    out[padded] = 0;
    out[padded + 1] = 0;
}

std::size_t emitted_size(const unit_buffer& units) {
    const std::uint8_t* p = units.data();
    const std::size_t pairs = units.size() / 2;
    std::size_t i = 0;
    // Four units at a time: a unit is zero exactly when its 16-bit lane of
    // the word is, whichever the byte order.
    constexpr std::uint64_t low_bits = 0x0001000100010001u;
    constexpr std::uint64_t high_bits = 0x8000800080008000u;
    for (; i + 4 <= pairs; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, p + 2 * i, 8);
        if (((word - low_bits) & ~word & high_bits) != 0) {
            break;
        }
    }
    for (; i < pairs; ++i) {
        if ((p[2 * i] | p[2 * i + 1]) == 0) {
            return 2 * i;
        }
    }
    return 2 * pairs;
}

}  // namespace textdump

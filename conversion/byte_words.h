// Small helpers the converters share: bytes tested eight at a time in one
// 64-bit word, and units stored low byte first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textdump::byte_words {

// `b` in each of the eight bytes of a word.
constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

// Non-zero when some byte of `word` is zero; exact about whether there is
// one (bytes above the first zero one may be flagged falsely).
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - every_byte(0x01)) & ~word & every_byte(0x80);
}

inline std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Stores `unit` at `out`, low byte first.
inline void put_unit(std::uint8_t* out, std::uint16_t unit) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &unit, 2);
    } else {
        out[0] = static_cast<std::uint8_t>(unit);
        out[1] = static_cast<std::uint8_t>(unit >> 8);
    }
}

// The bytes 0x00, 0x0A and 0x0D, which the text reader deals with before any
// decoding.
constexpr bool is_reader_byte(unsigned b) {
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

// Non-zero when a byte of `word` is 0x00, 0x0A or 0x0D.
constexpr std::uint64_t reader_bytes_in(std::uint64_t word) {
    return has_zero_byte(word) | has_zero_byte(word ^ every_byte(0x0A)) |
           has_zero_byte(word ^ every_byte(0x0D));
}

// Whether the `n` bytes at `text` hold a 0x00, 0x0A or 0x0D.
bool holds_reader_byte(const std::uint8_t* text, std::size_t n);

// Number of bytes of the `size` bytes of units at `units` before the first
// zero unit.
std::size_t kept_size(const std::uint8_t* units, std::size_t size);

}  // namespace textdump::byte_words

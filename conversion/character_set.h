// The character sets a row's texts are held in, and the shape every
// converter has in both directions.
//
// Decoding turns a text's bytes into UTF-16LE code units in memory the
// caller gives it, such as the output's own buffer, so that the units are
// written once and never copied. Units are byte pairs, low byte first, ended
// by a pair of two zero bytes; only the units before the first zero unit are
// kept, so a decoder that produces the unit 0000 ends the text there.
//
// Encoding turns UTF-16 units back into a text's bytes, for putting edited
// texts back into a data file: bytes that decode into exactly the units given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace textdump {

using byte_view = std::span<const std::uint8_t>;
using unit_view = std::span<const char16_t>;

enum class character_set : std::uint8_t {
    raw_copy,     // two bytes a unit, as they stand
    single_byte,  // the 8-bit Vietnamese set
    double_byte,  // code page 936 (GBK)
};

// What a decoder wrote.
struct decoded {
    std::size_t written = 0;   // bytes of units written, the zero pair included
    std::size_t kept = 0;      // bytes before the first zero unit: what the output keeps
    bool reader_byte = false;  // the text held 0x00, 0x0A or 0x0D, and nothing written is
                               // to be kept: the text reader deals with those bytes first
};

// What an encoder wrote.
struct encoded {
    std::size_t written = 0;  // bytes written
    std::size_t read = 0;     // units encoded: all of them, or those before the first
                              // one that the character set cannot hold
};

// The room a decoding of `n` bytes may write: a unit per byte, the zero
// pair, and sixteen bytes more that a decoder may write past its end and
// not count.
constexpr std::size_t decode_room(std::size_t n) {
    return 2 * n + 2 + 16;
}

// The room an encoding of `n` units may write: two bytes a unit and one more.
constexpr std::size_t encode_room(std::size_t n) {
    return 2 * n + 1;
}

}  // namespace textdump

// Turning one text's bytes into UTF-16LE code units.
//
// Every converter has the one shape of `convert_text`: it reads a text's
// bytes and writes units into memory the caller gives it, such as the
// output's own buffer, so that the units are written once and never copied.
// Units are byte pairs, low byte first, ended by a pair of two zero bytes.
// Only the units before the first zero unit reach the output, so a converter
// that produces the unit 0000 ends the text's output there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace textdump {

using byte_view = std::span<const std::uint8_t>;

// The character sets a text may be in.
enum class text_encoding : std::uint8_t {
    raw_copy,     // two bytes a unit, as they stand
    single_byte,  // the 8-bit Vietnamese set
    double_byte,  // code page 936 (GBK)
};

// What a conversion wrote.
struct conversion {
    std::size_t filled = 0;    // bytes of units written, the zero pair included
    std::size_t emitted = 0;   // bytes before the first zero unit: what the output keeps
    bool reader_byte = false;  // the text held 0x00, 0x0A or 0x0D, and nothing written is
                               // to be kept: the text reader deals with those bytes first
};

// The room a conversion of `n` bytes may write: a unit per byte, the zero
// pair, and sixteen bytes more that a converter may write past its end and
// not count.
constexpr std::size_t conversion_room(std::size_t n) {
    return 2 * n + 2 + 16;
}

// Converts `text` into units at `out`, which has conversion_room(text.size())
// bytes.
conversion convert_text(byte_view text, std::uint8_t* out, text_encoding encoding);

// The converters behind `convert_text`, one per character set.
conversion convert_raw_copy(byte_view text, std::uint8_t* out);
conversion convert_single_byte(byte_view text, std::uint8_t* out);
conversion convert_double_byte(byte_view text, std::uint8_t* out);

}  // namespace textdump

// Turning UTF-16 units back into a text's bytes: the inverse of each
// converter, for putting edited texts back into a data file.
//
// An encoder writes bytes that the text reader and the row's converter turn
// back into exactly the units given. A line feed (unit 000A) becomes the
// line-break byte 0x0A, which the text reader shows as a blank. Where several
// byte forms give the same unit, each encoder writes one fixed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conversion/convert_text.h"

namespace textdump {

// What an encoding wrote.
struct encoding {
    std::size_t written = 0;  // bytes written
    std::size_t read = 0;     // units encoded: all of them, or those before the first
                              // one that the character set cannot hold
};

// The room an encoding of `n` units may write: two bytes a unit and one more.
constexpr std::size_t encoding_room(std::size_t n) {
    return 2 * n + 1;
}

// Encodes `units`, a whole text, into bytes at `out`, which has
// encoding_room(units.size()) bytes. Stops before the first unit that the
// character set cannot hold in its place; the bytes written are then of no
// use. The units after it may be encoded on their own to find the next one,
// since an encoder looks no further back than the unit it encodes.
encoding encode_text(std::u16string_view units, std::uint8_t* out, text_encoding character_set);

// The encoders behind `encode_text`, one per character set.

// Each unit as its two bytes, low byte first, so that no byte is 0x00, 0x0A
// or 0x0D, which the text reader would act on. Only the last unit may have a
// zero high byte, which is then left out: the converter puts it back for an
// odd byte count. A line feed can therefore only end a text.
encoding encode_raw_copy(std::u16string_view units, std::uint8_t* out);

// One byte a unit, the lowest byte whose cell holds it.
encoding encode_single_byte(std::u16string_view units, std::uint8_t* out);

// Printable ASCII as one byte, the table's characters as the pair of their
// first cell. The control characters 0x01-0x1F, 0x7F and 0x80, which the
// converter shows when the byte after them makes no pair, as their own byte;
// at the end of a text 0x80 follows, a lone last byte that the converter
// drops.
encoding encode_double_byte(std::u16string_view units, std::uint8_t* out);

}  // namespace textdump

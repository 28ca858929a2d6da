// A row's texts in both directions: `convert_text` decodes a text's bytes
// into UTF-16LE units, `encode_text` encodes units back into bytes, each
// dispatching on the character set to the family's pair below.
#pragma once

#include "conversion/character_set.h"

namespace textdump {

// Decodes `text` into units at `out`, which has decode_room(text.size())
// bytes.
decoded convert_text(byte_view text, std::uint8_t* out, character_set set);

// Encodes `text`, a whole text's units, into bytes at `out`, which has
// encode_room(text.size()) bytes. Stops before the first unit that the
// character set cannot hold in its place; the bytes written are then of no
// use. The units after it may be encoded on their own to find the next one,
// since an encoder looks no further back than the unit it encodes.
//
// A line feed (unit 000A) becomes the line-break byte 0x0A. Where several
// byte forms give the same unit, each encoder writes one fixed form.
encoded encode_text(unit_view text, std::uint8_t* out, character_set set);

// Raw copy (raw_copy.cpp): the text bytes are taken two by two as units,
// exactly as they stand; an odd last byte becomes the low byte of a unit.
// Encoding writes each unit as its two bytes, low byte first, so that no
// byte is 0x00, 0x0A or 0x0D; only the last unit may have a zero high byte,
// which is then left out: decoding puts it back for an odd byte count. A
// line feed can therefore only end a text.
decoded convert_raw_copy(byte_view text, std::uint8_t* out);
encoded encode_raw_copy(unit_view text, std::uint8_t* out);

// The 8-bit Vietnamese set (single_byte.cpp): one unit a byte through the
// set's table. Encoding writes the lowest byte whose cell holds the unit.
decoded convert_single_byte(byte_view text, std::uint8_t* out);
encoded encode_single_byte(unit_view text, std::uint8_t* out);

// Code page 936 (double_byte.cpp): printable ASCII as one unit, other bytes
// lead a pair looked up in the table. Encoding writes printable ASCII as one
// byte and the table's characters as the pair of their first cell; the
// control characters 0x01-0x1F, 0x7F and 0x80, which decoding shows when the
// byte after them makes no pair, as their own byte, and at the end of a text
// 0x80 after them, a lone last byte that decoding drops.
decoded convert_double_byte(byte_view text, std::uint8_t* out);
encoded encode_double_byte(unit_view text, std::uint8_t* out);

}  // namespace textdump

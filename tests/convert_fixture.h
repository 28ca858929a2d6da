// One conversion into memory of exactly the room it may use, so that the
// sanitizers catch a write past it, and what it wrote.
#pragma once

#include <vector>

#include "conversion/convert_text.h"
#include "tests/byte_assert.h"

namespace textdump::testing {

struct converted_text {
    bytes units;  // the units filled, zero pair included
    bytes kept;   // the units before the first zero unit: what the output keeps
    bool reader_byte = false;
};

// Converts `text` into `room`, which is resized to the conversion's room and
// may hold an earlier text's units, as the output's buffer does.
inline converted_text convert_into(const bytes& text, character_set encoding, bytes& room) {
    room.resize(decode_room(text.size()));
    const decoded done = convert_text(text, room.data(), encoding);
    converted_text out;
    out.reader_byte = done.reader_byte;
    if (!done.reader_byte) {
        out.units.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(done.written));
        out.kept.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(done.kept));
    }
    return out;
}

inline converted_text convert(const bytes& text, character_set encoding) {
    bytes room;
    return convert_into(text, encoding, room);
}

}  // namespace textdump::testing

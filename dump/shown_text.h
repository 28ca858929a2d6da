// A text as the translators' formats show it: the units the dump writes,
// except that a line break travels as the line break (the unit 000A) where
// the dump writes the blank it reads as; and what of the text the dump
// cannot show.
//
// Only a line-break byte (0x0A, or 0x0D) that is a character of its own
// shows as the line break: one that the character set takes as part of a
// larger character (the low byte of row S's unit 4E0A, the trail byte of a
// code page 936 pair) shows as the dump has it. A carriage return shows as
// the line break too; a changed text writes every line break as 0x0A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/character_set.h"

namespace textdump {

// What the dump cannot show of a text.
struct text_notes {
    bool cut = false;              // cut at a byte the character set has no character for
    bool zero_byte = false;        // a zero byte ends what is shown
    bool carriage_return = false;  // a carriage-return byte shows as a line break
    bool past_end = false;         // the text runs past the end of the file (set by the caller)
};

class text_shower {
  public:
    explicit text_shower(character_set set) : set_(set) {}

    // The `n` bytes at `text` as shown, replacing what `units` held.
    text_notes show(const std::uint8_t* text, std::size_t n, std::u16string& units);

  private:
    character_set set_;
    std::vector<std::uint8_t> room_;
    std::vector<std::uint8_t> other_room_;
    std::vector<std::uint8_t> work_;
};

}  // namespace textdump

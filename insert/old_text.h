// Whether an old text of the data file dumps as a texts file's line gives it,
// so that a line nobody edited keeps its bytes exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/character_set.h"
#include "dump/shown_text.h"

namespace textdump {

// How an old text is read for the comparison: as textdump's lines show it,
// or as the exchange formats show it (dump/shown_text.h), a line break as
// the line break.
enum class old_text_view : std::uint8_t { dumped, shown };

class old_text_check {
  public:
    explicit old_text_check(character_set set, old_text_view view = old_text_view::dumped);

    // Whether the `length` bytes of an old text at `text` plainly read as
    // `units`: bytes that the reader's rule leaves as they are (no 0x00,
    // 0x0A or 0x0D), each giving its unit, none of them a zero unit. Such
    // units are always ones the set holds, so a text that reads so keeps
    // its bytes in either view. False says only that it does not read so
    // plainly; it may still dump as the units. Only the 8-bit set is read
    // this way (a loop small enough to stay where it is called, over a table
    // of 256 units); for the others it is always false.
    bool plainly_reads_as(const std::uint8_t* text, std::int32_t length, unit_view units) const {
        const auto n = static_cast<std::size_t>(length);
        if (set_ != character_set::single_byte || length <= 0 || units.size() != n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = plain_unit_[text[i]];
            if (c != units[i] || c == 0) {
                return false;
            }
        }
        return true;
    }

    // Whether the `length` bytes of an old text at `text` read as `units`.
    // As textdump writes them: by the text reader's rule, line breaks read
    // as blanks, a zero byte ends the text, and the units up to the first
    // zero unit are written. As shown: the same, but a line-break byte that
    // is a character of its own reads as the line feed.
    bool dumps_as(const std::uint8_t* text, std::int32_t length, unit_view units);

  private:
    character_set set_;
    old_text_view view_;
    // The 8-bit set's unit of each byte, zero for a byte that has none or
    // that the reader's rule changes; all zero for the other sets.
    std::array<char16_t, 256> plain_unit_{};
    text_shower shower_;
    std::u16string shown_;
    std::vector<std::uint8_t> room_;
    std::vector<std::uint8_t> work_;
};

// Whether the `size` bytes of units at `bytes` (low byte first) are `units`.
bool same_units(const std::uint8_t* bytes, std::size_t size, unit_view units);

}  // namespace textdump

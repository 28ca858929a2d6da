// Whether an old text of the data file dumps as a texts file's line gives it,
// so that a line nobody edited keeps its bytes exactly.
#pragma once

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
    explicit old_text_check(character_set set, old_text_view view = old_text_view::dumped)
        : set_(set), view_(view), shower_(set) {}

    // Whether the `length` bytes of an old text at `text` read as `units`.
    // As textdump writes them: by the text reader's rule, line breaks read
    // as blanks, a zero byte ends the text, and the units up to the first
    // zero unit are written. As shown: the same, but a line-break byte that
    // is a character of its own reads as the line feed.
    bool dumps_as(const std::uint8_t* text, std::int32_t length, unit_view units);

  private:
    character_set set_;
    old_text_view view_;
    text_shower shower_;
    std::u16string shown_;
    std::vector<std::uint8_t> room_;
    std::vector<std::uint8_t> work_;
};

// Whether the `size` bytes of units at `bytes` (low byte first) are `units`.
bool same_units(const std::uint8_t* bytes, std::size_t size, unit_view units);

}  // namespace textdump

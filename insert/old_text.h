// Whether an old text of the data file dumps as a texts file's line gives it,
// so that a line nobody edited keeps its bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "conversion/character_set.h"

namespace textdump {

class old_text_check {
  public:
    explicit old_text_check(character_set set) : set_(set) {}

    // Whether textdump writes the `length` bytes of an old text at `text` as
    // `units`, by the text reader's rule: line breaks read as blanks, a zero
    // byte ends the text, and the units up to the first zero unit are
    // written.
    bool dumps_as(const std::uint8_t* text, std::int32_t length, unit_view units);

  private:
    character_set set_;
    std::vector<std::uint8_t> room_;
    std::vector<std::uint8_t> work_;
};

// Whether the `size` bytes of units at `bytes` (low byte first) are `units`.
bool same_units(const std::uint8_t* bytes, std::size_t size, unit_view units);

}  // namespace textdump

// One model of a texts file's entry, which every texts format fills: which
// entry of the table it is, and its text as the file gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format/entry_table.h"

namespace textdump {

// The forms a texts file's characters come in.
enum class transformation_format : std::uint8_t { utf16le, utf16be, utf8 };

struct text_entry {
    std::size_t index = 0;  // entry k of the table, from 0
    entry_id id{};          // its identifier bytes
    // The text as it lies in the file, in `form`; a line break inside it is
    // a line feed.
    std::span<const std::uint8_t> text;
    transformation_format form = transformation_format::utf16le;
    std::size_t line = 0;  // where the entry starts in the texts file, from 1
};

// What is wrong with a texts file and where. Lines and columns count from 1,
// columns in characters (a surrogate pair is one, and so is a surrogate
// without its partner); column 0 means the line as a whole.
struct texts_problem {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string what;
};

// Told, as a reader goes through its bytes, that it is done with those
// before an offset, so that the memory they take may be given back. It may
// still look at them again, to report a problem.
class bytes_passed {
  public:
    virtual void passed(std::size_t offset) = 0;

  protected:
    ~bytes_passed() = default;
};

// A character for a message: 'A' for printable ASCII, U+1EA4 'Ấ' (UTF-8)
// for other characters, U+0009 alone for control characters and surrogates.
std::string describe_character(char32_t c);

}  // namespace textdump

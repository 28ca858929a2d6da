// The report of the characters a row's character set cannot hold: each with
// the texts file's line and column, up to `listed_characters`, then a count.
// Finding them all and their columns takes time in proportion to the line,
// however many there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/character_set.h"
#include "format/language_table.h"
#include "platform/console.h"
#include "texts/texts_input.h"

namespace textdump {

// The most characters that a character set cannot hold one run lists; the
// rest are counted.
inline constexpr std::size_t listed_characters = 100;

class character_report {
  public:
    // For the texts of `lines`, in whichever format it was read.
    character_report(const texts_input& lines, const std::string& texts_name,
                     const language_row& row, console_stream& err)
        : lines_(&lines), texts_name_(texts_name), row_(row), err_(err) {}
    // For a texts file in the line format: entry k on line k + 1.
    character_report(const std::string& texts_name, const language_row& row, console_stream& err)
        : texts_name_(texts_name), row_(row), err_(err) {}

    // Lists each unit of line k's `units` (its text as the texts file holds
    // it, one column a character) from `first_bad` on that the row's
    // character set cannot hold, encoding the rest into `room`
    // (encode_room(units.size()) bytes) to find them.
    void find_all(std::size_t k, unit_view units, std::uint8_t* room, std::size_t first_bad);

    std::size_t count() const { return count_; }

    // The line for the characters not listed.
    void finish();

  private:
    void report(std::size_t k, std::size_t start, std::size_t column, char32_t c, char16_t unit);

    const texts_input* lines_ = nullptr;  // null: the line format
    std::string texts_name_;
    const language_row& row_;
    console_stream& err_;
    std::size_t count_ = 0;
};

// A count for "%llu", which every C library's printf takes.
inline unsigned long long count_of(std::size_t n) {
    return n;
}

}  // namespace textdump

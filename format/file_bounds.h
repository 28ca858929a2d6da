// The largest data file and the largest texts file a language of this format
// can have. An input that cannot be mapped (a pipe, a FIFO, a device such as
// /dev/zero) is read whole into memory, and refused once it holds more than
// this: an endless input then ends with a message, having taken no more
// memory than the bound. A regular file is mapped, so it costs only the pages
// read, and is taken at any size.
//
// Both bounds count a table of at most `most_texts` texts, one for each value
// of the 24-bit pointer, whose texts lie in the one span that pointer reaches.
#pragma once

#include <cstdint>

#include "format/entry_table.h"
#include "format/language_table.h"

namespace textdump::file_bounds {

// Every text starts at a pointer value of its own.
inline constexpr std::uint64_t most_texts = std::uint64_t{entry_table::largest_pointer} + 1;

// For a row of mode 12, the counted fields after an entry's end test: three
// counts of one byte, at most 255 bytes each, and two skipped bytes.
inline constexpr std::uint64_t most_counted_field_bytes = 3 * (1 + 255) + 2;

// The bytes a walk of `row`'s table can read, from the start of the file.
// The walk of n texts reads n + 1 entries and their end tests, the last of
// which is the zero pointer; a mode-12 row also the fields after entry n-1's
// end test. Text k ends at text base + pointer k+1 - 1, so every text byte
// lies below text base + largest_pointer.
//   row S (T 0x0493E1, B 0):        352,621,575 and  16,777,215
//   row V (T 0x057DD4, B 0x068800): 352,681,466 and  17,205,247
constexpr std::uint64_t largest_data_file(const language_row& row) {
    std::uint64_t table_end = row.table_offset + entry_table::reachable_bytes(most_texts + 1);
    if (row.mode == mode_counted_fields) {
        table_end += most_counted_field_bytes;
    }
    const std::uint64_t texts_end = std::uint64_t{row.text_base} + entry_table::largest_pointer;
    return table_end > texts_end ? table_end : texts_end;
}

// A texts file has one line per text: its 10 head characters, the text, the
// closing quote and a line end of at most two characters (CR LF). UTF-16 is
// its widest form: 2 bytes for each of those 13 characters, where UTF-8 takes
// one, and at most 6 bytes for each byte of the new texts, where UTF-8 takes
// at most 5 (a letter of the 8-bit set written decomposed is three UTF-16
// units: the letter, a vowel mark and a tone mark). The new texts lie in the
// 24-bit span, so they are at most largest_pointer + 1 bytes. Besides those,
// the byte-order mark (2 bytes in UTF-16), and room for a run of line ends and
// an end-of-file byte after the last line.
inline constexpr std::uint64_t most_texts_line_bytes = 2 * (line_format::head_characters + 3);
inline constexpr std::uint64_t most_texts_bytes_per_text_byte = 6;
inline constexpr std::uint64_t texts_trailing_room = std::uint64_t{1} << 20;
inline constexpr std::uint64_t largest_texts_file =
    sizeof line_format::byte_order_mark + most_texts * most_texts_line_bytes +
    (std::uint64_t{entry_table::largest_pointer} + 1) * most_texts_bytes_per_text_byte +
    texts_trailing_room;

static_assert(largest_data_file(language_table[0]) == 352'621'575);
static_assert(largest_data_file(language_table[1]) == 352'681'466);
static_assert(largest_texts_file == 537'919'490);

}  // namespace textdump::file_bounds

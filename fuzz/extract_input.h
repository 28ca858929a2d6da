// The input of the extraction fuzz target: a 6-byte header that chooses the
// language row, then the bytes of the data file.
//
//   byte 0     the row, modulo 5: S, V, a double-byte row, a counted-field
//              row, or a row with the letter 'E'
//   byte 1     table offset of the made-up rows (0-255)
//   byte 2     text base of the made-up rows (0-255)
//   byte 3     mode of the 'E' row
//   bytes 4-5  for S and V: how many of the following bytes are texts
//              (big-endian)
//   the rest   for the made-up rows: the data file as it stands. For S and V,
//              whose tables lie hundreds of kilobytes into a file, the texts
//              are put at the row's text base and the remaining bytes at its
//              table offset, zeros in between; the file ends with the later of
//              the two parts (an empty part adds nothing).
//
// A shorter input reads as if padded with zero bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "conversion/convert_text.h"
#include "format/language_table.h"

namespace textdump::fuzzing {

enum class row_choice : std::uint8_t { s, v, double_byte, counted_fields, letter_e };
inline constexpr std::size_t row_choices = 5;
inline constexpr std::size_t extract_header_size = 6;

struct extract_case {
    language_row row;
    char letter;
    std::vector<std::uint8_t> file;
};

inline extract_case decode_extract_input(std::span<const std::uint8_t> input) {
    std::uint8_t header[extract_header_size] = {};
    const std::size_t header_size = std::min(input.size(), extract_header_size);
    std::copy_n(input.begin(), header_size, header);
    const std::span<const std::uint8_t> rest = input.subspan(header_size);

    const auto choice = static_cast<row_choice>(header[0] % row_choices);
    const std::uint32_t table = header[1];
    const std::uint32_t base = header[2];
    extract_case c;
    switch (choice) {
        case row_choice::s:
        case row_choice::v: {
            c.row = language_table[choice == row_choice::s ? 0 : 1];
            c.letter = c.row.letter;
            const std::size_t split = std::min<std::size_t>(
                rest.size(), static_cast<std::size_t>(header[4] * 256 + header[5]));
            const auto texts = rest.first(split);
            const auto entries = rest.subspan(split);
            const std::size_t texts_end = texts.empty() ? 0 : c.row.text_base + texts.size();
            const std::size_t entries_end =
                entries.empty() ? 0 : c.row.table_offset + entries.size();
            c.file.resize(std::max(texts_end, entries_end));
            if (!texts.empty()) {
                std::copy(texts.begin(), texts.end(), c.file.begin() + c.row.text_base);
            }
            if (!entries.empty()) {
                std::copy(entries.begin(), entries.end(), c.file.begin() + c.row.table_offset);
            }
            return c;
        }
        case row_choice::double_byte:
            c.row = {'G', mode_double_byte, table, base};
            break;
        case row_choice::counted_fields:
            c.row = {'C', mode_counted_fields, table, base};
            break;
        case row_choice::letter_e:
            c.row = {'E', header[3], table, base};
            break;
    }
    c.letter = c.row.letter;
    c.file.assign(rest.begin(), rest.end());
    return c;
}

// The input that `decode_extract_input` turns into a made-up row's case.
inline std::vector<std::uint8_t> encode_made_up_row(row_choice choice, std::uint8_t table,
                                                    std::uint8_t base, std::uint8_t mode,
                                                    std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(choice), table, base, mode, 0, 0};
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

// The input that `decode_extract_input` turns into a case of row S or V with
// `texts` at the row's text base and `entries` at its table offset.
inline std::vector<std::uint8_t> encode_built_in_row(row_choice choice,
                                                     std::span<const std::uint8_t> texts,
                                                     std::span<const std::uint8_t> entries) {
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(choice),
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(texts.size() >> 8),
                                       static_cast<std::uint8_t>(texts.size())};
    input.insert(input.end(), texts.begin(), texts.end());
    input.insert(input.end(), entries.begin(), entries.end());
    return input;
}

}  // namespace textdump::fuzzing

// The input of the texts-file fuzz target: one byte that chooses a small
// data file and its row, then the texts file's bytes as they stand.
//
//   byte 0     the data file, modulo texts_data_files: a row of each
//              character set (raw copy, with and without the byte-order mark
//              in its dump; single byte; double byte), each with texts that
//              a dump cannot show as they are, with no texts at all, or with
//              one long text that ends the file
//   the rest   the texts file
//
// An empty input reads as data file 0 and an empty texts file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/language_table.h"
#include "tools/data_file_builder.h"

namespace textdump::fuzzing {

// Rows whose tables lie at the start of the file, so that every file is a
// few hundred bytes. 'E' is a letter whose dump has no byte-order mark.
inline constexpr language_row texts_rows[] = {
    {'R', mode_raw_copy, 0x20, 0x200},
    {'E', mode_raw_copy, 0x20, 0x200},
    {'W', mode_single_byte, 0x20, 0x200},
    {'G', mode_double_byte, 0x20, 0x200},
};
inline constexpr std::size_t texts_row_count = std::size(texts_rows);

enum class texts_shape : std::uint8_t { awkward, no_texts, one_long_text };
inline constexpr std::size_t texts_shape_count = 3;
inline constexpr std::size_t texts_data_files = texts_row_count * texts_shape_count;

// Texts with what a dump cannot show as it is, for a row's character set:
// line breaks, bytes after a zero byte, bytes the set does not map, a second
// byte for one letter, a lone last byte, an odd byte count, empty texts.
inline std::vector<fixture::text_entry> awkward_texts(std::uint8_t mode) {
    if (mode == mode_single_byte) {
        return {{{0, 0, 1}, {0x58, 0x69, 0x6E, 0x20, 0x63, 0x68, 0xE0, 0x6F}},
                {{0, 0, 2}, {0x54, 0x0A, 0x63, 0x0D}},
                {{0, 0, 3}, {0x41, 0x00, 0x42, 0x0A}},
                {{0, 0, 4}, {0x41, 0x5F, 0x42}},
                {{0, 0, 5}, {0x80, 0x7F, 0x41}},
                {{0, 0x0A, 0x3F}, {}}};
    }
    if (mode == mode_double_byte) {
        return {{{0, 0, 1}, {0xC4, 0xE3, 0xBA, 0xC3, 0x41}},
                {{0, 0, 2}, {0x41, 0x09, 0x42, 0x09}},
                {{0, 0, 3}, {0x41, 0xB0}},
                {{0, 0, 4}, {0xB1, 0x30, 0xFF, 0x41, 0x81, 0x20, 0x81, 0x7F, 0x42}},
                {{0, 0, 5}, {0xB0, 0xA1, 0x0D, 0xB0, 0xA1}},
                {{0xFF, 0x10, 0x3F}, {}}};
    }
    return {{{0, 0, 1}, {0x60, 0x4F, 0x7D, 0x59}},
            {{0, 0, 2}, {0x60, 0x4F, 0x41}},
            {{0, 0, 3}, {0x0A, 0x4E, 0x41, 0x00, 0x42, 0x43}},
            {{0, 0, 4}, {0x34, 0xD8, 0x1E, 0xDD}},
            {{0, 0, 5}, {0x41, 0x42, 0x43}},
            {{0, 0, 6}, {}}};
}

struct texts_case {
    language_row row;
    std::vector<std::uint8_t> file;
    std::span<const std::uint8_t> texts;
};

inline std::vector<std::uint8_t> texts_data_file(std::size_t choice) {
    const language_row& row = texts_rows[choice % texts_row_count];
    const auto shape = static_cast<texts_shape>(choice / texts_row_count % texts_shape_count);
    fixture::data_file file;
    switch (shape) {
        case texts_shape::awkward: {
            std::vector<fixture::text_entry> texts = awkward_texts(row.mode);
            if (row.letter == 'E') {
                // A lone surrogate, which the dump holds as it stands. Row
                // R has none, so that its texts files get past that line.
                texts[4].text = {0x3D, 0xD8, 0x41, 0x42};
            }
            file.put_table(row.table_offset, row.text_base, texts, 0x10);
            // Bytes after the texts, which a block that grows must not take.
            file.put(row.text_base + 0x80, {0x11, 0x22, 0x33});
            break;
        }
        case texts_shape::no_texts:
            file.put_entry(row.table_offset, 0, {0, 0, 0}, 0);
            file.resize(row.text_base);
            break;
        case texts_shape::one_long_text: {
            fixture::bytes text;
            for (std::size_t i = 0; i < 300; ++i) {
                text.push_back(static_cast<std::uint8_t>(0x21 + i % 0x5E));
            }
            file.put_table(row.table_offset, row.text_base, {{{0x12, 0x34, 0x56}, text}}, 1);
            break;
        }
    }
    return file.contents();
}

inline texts_case decode_texts_input(std::span<const std::uint8_t> input) {
    const std::size_t choice = input.empty() ? 0 : input[0] % texts_data_files;
    return {texts_rows[choice % texts_row_count], texts_data_file(choice),
            input.empty() ? input : input.subspan(1)};
}

}  // namespace textdump::fuzzing

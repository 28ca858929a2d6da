// Runs the walk over an in-memory data file and keeps what it wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dump/extract_texts.h"
#include "tests/byte_assert.h"
#include "tools/data_file_builder.h"

namespace textdump::testing {

struct walk_output {
    walk_result result;
    bytes output;
    std::string notices;
};

inline walk_output run_walk(bytes file, const language_row& row, char letter) {
    const input_file input(std::move(file));
    output_sink output;
    console_stream notices;
    const walk_result result = extract_texts(input, output, row, letter, notices);
    output.close();
    return {result, output.memory(), notices.memory()};
}

// One UTF-16 line: "digits","text" and the carriage return.
inline bytes line(std::string_view digits, const bytes& text) {
    return concat({utf16("\""), utf16(digits), utf16("\",\""), text, utf16("\"\r")});
}

inline const bytes byte_order_mark = {0xFF, 0xFE};

}  // namespace textdump::testing

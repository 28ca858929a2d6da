// The insertion: the edited texts of a texts file put back into a copy of the
// data file, which is then walked as textdump walks it and must give back
// those texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "format/language_table.h"
#include "insert/layout.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/replacement_file.h"
#include "texts/texts_input.h"

namespace textdump {

// A text whose new bytes are more than its old text's.
struct grown_text {
    std::size_t index = 0;  // entry k of the table
    std::string name;       // its name, as the exchange formats write it
    std::size_t old_bytes = 0;
    std::size_t new_bytes = 0;
};

struct insertion_summary {
    std::size_t changed = 0;
    std::size_t kept = 0;  // texts whose line is what textdump writes for them: their bytes stay
    block_layout block;
    texts_format format = texts_format::lines;  // the texts file's
    exchange_counts entries;                    // what an exchange file held
    std::vector<grown_text> grown;              // in table order
};

struct insertion : insertion_summary {
    input_file file;  // the new data file, as the check walked it
};

// Puts the texts of `texts` back into the data file `in` for `row`, builds the
// new file in memory and checks it: its walk must give every line of `texts`,
// a line feed in a text read as the blank that textdump writes, and for an
// exchange file every translation put back and every other text as `in`
// has it. For the line format `in` is released before the check. Every problem goes to `err` as a
// "textinsert:" message, and then nothing is returned.
std::optional<insertion> insert_texts(input_file in, const input_file& texts,
                                      const language_row& row, char letter, console_stream& err,
                                      const texts_options& options = {});

// The same, but the new file is written to `output` (named `output_name` in
// messages) as it is made, and the check walks it there, read back from the
// disk; the caller commits `output` once this succeeds.
std::optional<insertion_summary> insert_texts_into(replacement_file& output,
                                                   const std::string& output_name, input_file in,
                                                   const input_file& texts, const language_row& row,
                                                   char letter, console_stream& err,
                                                   const texts_options& options = {});

}  // namespace textdump

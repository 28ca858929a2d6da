// The command line textinsert IN TEXTS OUT L, and the insertion behind it:
// the edited texts of a texts file put back into a copy of the data file,
// which is then walked as textdump walks it and must give back those texts.
#pragma once

#include <cstddef>
#include <optional>

#include "driver/language_table.h"
#include "driver/textdump.h"
#include "driver/textinsert_layout.h"
#include "platform/console.h"
#include "platform/input_file.h"

namespace textdump {

// The most characters that a character set cannot hold one run lists; the
// rest are counted.
inline constexpr std::size_t listed_characters = 100;

struct insertion {
    input_file file;  // the new data file, as the check walked it
    std::size_t changed = 0;
    std::size_t kept = 0;  // texts whose line is what textdump writes for them: their bytes stay
    block_layout block;
};

// Puts the texts of `texts` back into the data file `in` for `row`, builds the
// new file in memory and checks it: its walk must give every line of `texts`,
// a line feed in a text read as the blank that textdump writes. `in` is
// released before the check. Every problem goes to `err` as a "textinsert:"
// message, and then nothing is returned.
std::optional<insertion> insert_texts(input_file in, const input_file& texts,
                                      const language_row& row, char letter, console_stream& err);

// The check behind insert_texts: walks `file` as textdump does and compares
// every line with the line of `lines` for the same entry of `table`. A
// difference is an internal error, reported on `err`.
bool check_insertion(const input_file& file, const texts_file& lines, const text_table& table,
                     const language_row& row, char letter, console_stream& err);

// Runs the whole program and returns its exit status. The usage line and an
// unknown letter go to `out`, everything else to `err`.
int run_textinsert(const command_line& command, console_stream& out, console_stream& err);

}  // namespace textdump

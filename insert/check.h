// The proof that a new data file gives back the texts it was made from: the
// file is walked as textdump walks it, and every line must be the texts
// file's line for the same entry.
#pragma once

#include "format/language_table.h"
#include "insert/layout.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "texts/line_format.h"

namespace textdump {

// Walks `file` as textdump does and compares every line with the line of
// `lines` for the same entry of `table`, a line feed in a text read as the
// blank that textdump writes. A difference is an internal error, reported
// on `err`.
bool check_insertion(const input_file& file, const texts_file& lines, const text_table& table,
                     const language_row& row, char letter, console_stream& err);

}  // namespace textdump

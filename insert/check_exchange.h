// The proof that a new data file gives back what an exchange file (PO, CSV,
// XLIFF) said: the new file is walked as textdump walks it, and every line
// must be the translation put back, or, for every text kept, the old file's
// line.
#pragma once

#include "format/language_table.h"
#include "insert/layout.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "texts/texts_input.h"

namespace textdump {

// Walks `file` as textdump does and compares it, as the walk writes it, with
// the lines the texts say: for an entry `texts` keeps, the old file's line;
// for every other, the text of `texts`, a line feed in it read as the blank
// that textdump writes. `original` is the old file, whose table is `table`,
// and `texts_file` the file `texts` was read from. A difference is an
// internal error, reported on `err`. The memory of the three files is given
// back behind the walk as it goes.
bool check_exchange(const input_file& file, const input_file& original, const texts_input& texts,
                    const input_file& texts_file, const text_table& table, const language_row& row,
                    char letter, console_stream& err);

}  // namespace textdump

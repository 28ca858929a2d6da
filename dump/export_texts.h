// The export of a row's texts in a translators' format (PO, CSV or XLIFF):
// the walk of the entry table as textdump walks it, one exchange entry per
// entry, written as it goes.
#pragma once

#include <cstddef>

#include "dump/extract_texts.h"
#include "format/language_table.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"
#include "texts/exchange_entry.h"
#include "texts/merge.h"

namespace textdump {

struct export_request {
    texts_format format = texts_format::po;
    // The row whose entry of the same name gives each original; null for
    // the row's own texts, which then have no translation.
    const language_row* source = nullptr;
    // An old file whose translations are carried over; null for none.
    merge_source* merge = nullptr;
    const char* version = "";  // the program's, for the file's header
};

// Writes the export of `row`'s texts to `output`: the header, then one
// entry per entry of the table (the translation empty unless the request
// gives one), then a merge's obsolete entries. Progress and the total go to
// `notices` as for the line dump: "Read from", the notices of texts cut at
// an unmapped character or running past the end of the file, and
// "Total= N" with the entries written.
walk_result export_texts(const input_file& input, output_sink& output, const language_row& row,
                         const export_request& request, console_stream& notices);

// The language code of a built-in row, for a file's header; null when its
// language is not known.
const char* language_code(char letter);

}  // namespace textdump

// The walk of a language's entry table, writing one output line per entry.
//
// Entry k of the table at T is 21 bytes at T + 21k: a 3-byte identifier at
// offset 11 and a 24-bit big-endian text pointer at offset 14. Text k lies at
// text_base + pointer k and is (pointer k+1) - (pointer k) - 1 bytes long. A
// zero pointer in entry k+1 ends the walk before entry k.
#pragma once

#include <cstdint>

#include "format/language_table.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

enum class walk_end {
    end_marker,     // the zero pointer was reached
    end_of_file,    // the table ran into the end of the file first
    output_failed,  // a write to the output failed; the walk stopped there
    input_changed,  // the input file changed size while it was read; no total
};

struct walk_result {
    walk_end end;
    std::int32_t record_total;
};

// Writes the byte-order mark unless `letter` is 'E', then one line per entry,
// with progress and the total on `notices`. The output is flushed before the
// total is printed, so a total is only shown for lines that were written.
walk_result extract_texts(const input_file& input, output_sink& output, const language_row& row,
                          char letter, console_stream& notices);

}  // namespace textdump

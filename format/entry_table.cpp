/*
 * Words the message for an entry table that meets the end of its file before the zero pointer.
 */
#include "format/entry_table.h"

#include <cstdio>

namespace textdump::entry_table {

std::string table_runs_out(const std::string& file_name, std::uint64_t offset) {
    char where[64];
    // Pads to six hex digits: offset 500 gives 0x0001f4.
    std::snprintf(where, sizeof where, "0x%06llx", static_cast<unsigned long long>(offset));
    return "entry table of input file '" + file_name +
           "' runs into the end of the file at offset " + where + " without its zero end marker";
}

}  // namespace textdump::entry_table

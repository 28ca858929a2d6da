/*
 * Scans language rows in order, to look one up or to join their letters.
 */
#include "format/language_table.h"

namespace textdump {

const language_row* find_language(std::span<const language_row> rows, char letter) {
    for (const language_row& row : rows) {
        if (row.letter == letter) {
            // Points into the caller's storage, which must outlive the result.
            return &row;
        }
    }
    return nullptr;
}

std::string language_letters() {
    std::string letters;
    for (const language_row& row : language_table) {
        // Still empty only at the first row, so no bar leads.
        if (!letters.empty()) {
            letters += '|';
        }
        letters += row.letter;
    }
    return letters;
}

}  // namespace textdump

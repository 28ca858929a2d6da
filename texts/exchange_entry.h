// An entry as the translators' formats (PO, CSV, XLIFF) carry it, and the
// names its identifier takes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/entry_table.h"

namespace textdump {

// The forms of a texts file: textdump's lines, and the exchange formats.
enum class texts_format : std::uint8_t { lines, po, csv, xliff };

// "line format", "PO", "CSV" or "XLIFF", for messages.
const char* format_name(texts_format format);

// An entry's name in an exchange file: its identifier and, where the table
// repeats that identifier, which of its entries this is (1 for the first).
// Written as the six identifier characters, then "#n" for the n-th entry of
// a repeated identifier from the second on: 000001, 000001#2, 000001#3.
struct entry_name {
    entry_id id{};
    std::uint32_t occurrence = 1;

    friend bool operator==(const entry_name&, const entry_name&) = default;
};

std::string name_text(const entry_name& name);

// The name `text` spells, or nothing. `leading_zeros_lost` also takes a
// shorter run of decimal digits, as a spreadsheet's number detection leaves
// a digit form (123 for 000123).
std::optional<entry_name> read_name(std::string_view text, bool leading_zeros_lost = false);

// One entry of an exchange file. Texts are UTF-16 units; every other string
// is UTF-8.
struct exchange_entry {
    std::size_t index = 0;  // entry k of the table, from 0
    entry_name name;
    std::u16string original;         // the text to translate from
    std::u16string translation;      // empty when there is none
    bool fuzzy = false;              // a translation to be checked, not put back
    std::vector<std::string> flags;  // the flags besides fuzzy, as a merge carries them
    // The original the translation was made for, where the original has
    // changed since.
    std::optional<std::u16string> previous;
    std::vector<std::string> notes;  // what the translator should know
    // The bytes the original takes in its row's character set, and the most
    // characters that always fit in them; none for an obsolete entry.
    std::optional<std::uint32_t> original_bytes;
    std::uint32_t original_width = 0;
    std::vector<std::string> translator_comments;  // the translator's own, as a merge carries them
    bool obsolete = false;  // the entry's identifier is no longer in the table
};

}  // namespace textdump

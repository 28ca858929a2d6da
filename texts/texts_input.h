// A texts file of any format as the inserter takes it: for each entry of
// the table, either keep the text's bytes, or put back these UTF-16 units;
// and where each character lies in the file, for messages.
//
// The format is told from the content: a PO file starts (after a UTF-8
// byte-order mark and blank lines) with a comment or a keyword, an XLIFF
// file with '<', a CSV file with its header row; anything else is
// textdump's line format. The line
// format gives every entry's text by position. An exchange file's entries
// are matched by name: an entry it lacks, one with no translation and a
// fuzzy one (unless fuzzy translations are taken) keep their text, and a
// name that is not in the table, or that comes twice, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/entry_table.h"
#include "texts/exchange_entry.h"
#include "texts/line_format.h"
#include "texts/text_entry.h"

namespace textdump {

struct texts_options {
    bool use_fuzzy = false;  // fuzzy translations are put back too
};

// What an exchange file held for the table's entries.
struct exchange_counts {
    std::size_t translated = 0;    // entries with a translation to put back
    std::size_t untranslated = 0;  // entries with an empty translation
    std::size_t fuzzy = 0;         // fuzzy translations left out
    std::size_t missing = 0;       // table entries the file does not hold
};

class texts_input {
  public:
    // Reads `bytes` in the format its content shows, for the entries of
    // `ids`. On the first problem returns nothing and fills `problem`.
    // `bytes` and `ids` must outlive the result. `passed`, if given, is told
    // as the line format's reader goes through the bytes. `ahead`, if
    // given, is told before bytes are first looked at (by the line format's
    // reader as it goes; for the other formats of all of them first), and
    // of them all before a result is returned.
    static std::optional<texts_input> read(std::span<const std::uint8_t> bytes,
                                           std::span<const entry_id> ids,
                                           const texts_options& options, texts_problem& problem,
                                           bytes_passed* passed = nullptr,
                                           bytes_ahead* ahead = nullptr);

    texts_input(texts_input&&) noexcept;
    texts_input& operator=(texts_input&&) noexcept;
    ~texts_input();

    texts_format format() const { return format_; }
    std::size_t entries() const { return ids_.size(); }

    // Whether entry k keeps its text's bytes whatever they read as.
    bool keeps(std::size_t k) const;

    // Entry k's text to put back (the line's text, or the translation) as
    // UTF-16 units, replacing what `units` held; a line break is the unit
    // 000A.
    void text_units(std::size_t k, std::u16string& units) const;

    // The same units, read in place in the texts file where it holds them as
    // they are, else put in `room`; valid while `room` is left alone. `room`
    // may be left longer than the units (its room only grows).
    std::span<const char16_t> text_view(std::size_t k, std::u16string& room) const;

    // Whether the old text is compared with those units as the exchange
    // formats show it (a line break as the line break), not as the line
    // format shows it (a line break as the blank the dump writes).
    bool shows_line_breaks() const { return format_ != texts_format::lines; }

    // Where the character at unit `index` of entry k's text lies in the
    // file: its line, and its column in characters, from 1.
    std::size_t line_of(std::size_t k, std::size_t index) const;
    std::size_t column_of(std::size_t k, std::size_t index) const;

    // The line format's file, for the checks that compare with its lines
    // as they lie; null for the other formats.
    const texts_file* lines() const { return lines_ ? &*lines_ : nullptr; }

    // Where in the texts file entry k's text to put back starts (for an
    // XLIFF target of several pieces, its start tag), or nothing: for a
    // text kept, where the bytes read are not the file's own (a UTF-16 CSV
    // file read as UTF-8), and for an XLIFF target that is all characters,
    // which is read from a copy made as the file was read.
    // Memory behind it may be given back as the entries are gone through
    // in order; it is read again if it is looked at once more.
    std::optional<std::size_t> offset_of(std::size_t k) const;

    // What an exchange file held; zeros for the line format.
    const exchange_counts& counts() const { return counts_; }

    struct exchange_file;

    // Where a translation lies in an exchange file: its string or field
    // [first, last) and the line it starts on. `plain`: a string or field
    // whose bytes (between its quotes, if it has them) are the text's UTF-8.
    struct placed_text {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t line : 31;
        std::uint32_t plain : 1;
    };

  private:
    texts_input();

    texts_format format_ = texts_format::lines;
    std::span<const entry_id> ids_;
    const std::uint8_t* file_bytes_ = nullptr;  // the file's, as read
    std::optional<texts_file> lines_;
    std::unique_ptr<exchange_file> exchange_;
    // For each table entry, where its translation lies, or `first` ~0 for
    // an entry that keeps its text.
    std::vector<placed_text> placed_;
    exchange_counts counts_;
};

// The format `bytes` are in, by the rule above.
texts_format texts_format_of(std::span<const std::uint8_t> bytes);

// The entries of a table by name: which occurrence of its identifier each
// is, and each name's entry.
class entry_names {
  public:
    explicit entry_names(std::span<const entry_id> ids);

    entry_name name_of(std::size_t k) const { return {ids_[k], occurrence_of(k)}; }
    std::uint32_t occurrence_of(std::size_t k) const {
        return occurrence_.empty() ? 1 : occurrence_[k];
    }

    // The entry of `name`, trying `guess` first (the entry after the one
    // found last, as a file in table order has it); nothing when the table
    // has none.
    std::optional<std::size_t> find(const entry_name& name, std::size_t guess) const {
        if (guess < ids_.size() && key_of(ids_[guess]) == key_of(name.id) &&
            occurrence_of(guess) == name.occurrence) {
            return guess;
        }
        return find_sorted(name);
    }

    // How many entries the table has of identifier `id`.
    std::uint32_t count_of(const entry_id& id) const;

  private:
    // find() where the guess misses: a search of the names in order.
    std::optional<std::size_t> find_sorted(const entry_name& name) const;
    static std::uint32_t key_of(const entry_id& id) {
        return std::uint32_t{id[0]} << 16 | std::uint32_t{id[1]} << 8 | id[2];
    }
    struct keyed {
        std::uint32_t id;
        std::uint32_t occurrence;
        std::uint32_t k;
    };

    std::span<const entry_id> ids_;
    std::vector<std::uint32_t> occurrence_;  // only when an identifier repeats
    mutable std::vector<keyed> sorted_;      // built on the first guess that misses
};

}  // namespace textdump

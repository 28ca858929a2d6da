// The merge of an old exchange file into a new export: the old file's
// translations carried over by entry name, so that a translation outlives a
// change of the data file.
//
// - Same name, same original: the translation, its flags and the
//   translator's comments are kept.
// - Same name, changed original: the same, marked fuzzy, with the old
//   original as the previous one.
// - A name only in the old file, with a translation: an obsolete entry at
//   the end. One without a translation goes.
// - A name only in the new export: untranslated.
// An obsolete entry of the old file whose name is in the table again comes
// back fuzzy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "texts/exchange_entry.h"
#include "texts/text_entry.h"

namespace textdump {

struct merge_counts {
    std::size_t kept = 0;      // translations carried over unchanged
    std::size_t fuzzy = 0;     // translations carried over to a changed original
    std::size_t added = 0;     // entries with no translation in the old file
    std::size_t obsolete = 0;  // translations whose name is no longer in the table
};

class merge_source {
  public:
    // Reads an old PO, CSV or XLIFF file. On the first problem returns nothing and
    // fills `problem`.
    static std::optional<merge_source> read(std::span<const std::uint8_t> bytes,
                                            texts_problem& problem);

    texts_format format() const { return format_; }

    // Carries the old translation of `entry`'s name into it, if there is
    // one.
    void carry(exchange_entry& entry);

    // The old entries no carry took that have a translation, as obsolete
    // entries, in the old file's order; counted as obsolete.
    std::vector<exchange_entry> leftovers();

    const merge_counts& counts() const { return counts_; }

  private:
    static std::uint64_t key_of(const entry_name& name) {
        return std::uint64_t{name.id[0]} << 48 | std::uint64_t{name.id[1]} << 40 |
               std::uint64_t{name.id[2]} << 32 | name.occurrence;
    }

    texts_format format_ = texts_format::po;
    std::vector<exchange_entry> old_;
    std::vector<bool> used_;
    std::unordered_map<std::uint64_t, std::size_t> live_;
    std::unordered_map<std::uint64_t, std::size_t> obsolete_;
    merge_counts counts_;
};

}  // namespace textdump

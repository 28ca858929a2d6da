/*
 * Carries translations from an earlier PO, CSV or XLIFF file over to a new set of entries. The
 * three readers turn their format into one list of exchange_entry, which merge_source::read
 * indexes by name key, live and obsolete entries apart. carry then fills one new entry at a time
 * from that list, and leftovers gives back the translated entries that were not taken. Both move
 * strings out of the shared list, so leftovers belongs after the last carry.
 */
#include "texts/merge.h"

#include <algorithm>

#include "texts/csv_format.h"
#include "texts/po_format.h"
#include "texts/texts_input.h"
#include "texts/xliff_format.h"

namespace textdump {

namespace {

std::optional<std::vector<exchange_entry>> po_entries(std::span<const std::uint8_t> bytes,
                                                      texts_problem& problem) {
    const std::optional<po::po_file> file = po::po_file::read(bytes, problem);
    if (!file) {
        return std::nullopt;
    }
    std::vector<exchange_entry> entries;
    entries.reserve(file->entries().size());
    for (const po::po_entry& e : file->entries()) {
        const std::string text = file->utf8(e.context);
        const std::optional<entry_name> name = read_name(text);
        if (!name) {
            // An obsolete entry with an unreadable name is dropped without a word, while a live
            // one fails the whole read.
            if (e.obsolete) {
                continue;
            }
            problem = {e.context.present ? e.context.line : e.line, 0,
                       e.context.present ? "'" + text + "' is not an entry's name"
                                         : "an entry without msgctxt, which holds the entry's "
                                           "identifier"};
            return std::nullopt;
        }
        exchange_entry entry;
        entry.name = *name;
        file->units(e.id, entry.original);
        file->units(e.translation, entry.translation);
        entry.fuzzy = e.fuzzy;
        entry.obsolete = e.obsolete;
        if (e.previous_id.present) {
            // An empty string is put in first so that units has something to fill; a previous text
            // that is present but empty thus stays distinct from none.
            entry.previous.emplace();
            file->units(e.previous_id, *entry.previous);
        }
        // Flags are filled from PO alone; the other two readers leave them as exchange_entry
        // starts them.
        file->comments(e, entry.translator_comments, entry.flags);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<exchange_entry>> csv_entries(std::span<const std::uint8_t> bytes,
                                                       texts_problem& problem) {
    const std::optional<csv::csv_file> file = csv::csv_file::read(bytes, problem);
    if (!file) {
        return std::nullopt;
    }
    std::vector<exchange_entry> entries;
    entries.reserve(file->entries().size());
    for (const csv::csv_entry& e : file->entries()) {
        std::string text = file->utf8(e.context);
        // rfind from position 0 can match only at the very start, so a prefix further inside the
        // text is left alone.
        if (text.rfind(csv::name_prefix, 0) == 0) {
            text.erase(0, csv::name_prefix.size());
        }
        const std::optional<entry_name> name = read_name(text, true);
        if (!name) {
            if (e.obsolete) {
                continue;
            }
            problem = {e.line, 0, "'" + text + "' is not an entry's name"};
            return std::nullopt;
        }
        exchange_entry entry;
        entry.name = *name;
        file->units(e.source, entry.original);
        file->units(e.target, entry.translation);
        entry.fuzzy = e.fuzzy;
        entry.obsolete = e.obsolete;
        std::u16string previous;
        file->units(e.previous_source, previous);
        // Here an empty previous source counts as none, as there is no `present` to ask.
        if (!previous.empty()) {
            entry.previous = std::move(previous);
        }
        const std::string comments = file->utf8(e.translator_comments);
        // One cell is split into a comment per line, empty ones kept: "a\n\nb" gives "a", "" and
        // "b", and "a\n" gives "a" and "". An empty cell gives no comment at all.
        for (std::size_t from = 0; !comments.empty() && from <= comments.size();) {
            const std::size_t end = std::min(comments.find('\n', from), comments.size());
            entry.translator_comments.push_back(comments.substr(from, end - from));
            from = end + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<exchange_entry>> xliff_entries(std::span<const std::uint8_t> bytes,
                                                         texts_problem& problem) {
    const std::optional<xliff::xliff_file> file = xliff::xliff_file::read(bytes, problem);
    if (!file) {
        return std::nullopt;
    }
    std::vector<exchange_entry> entries;
    entries.reserve(file->units().size());
    for (const xliff::xliff_unit& u : file->units()) {
        const std::optional<entry_name> name = read_name(u.name);
        if (!name) {
            if (u.obsolete) {
                continue;
            }
            problem = {u.line, 0,
                       std::string(u.named_by_id ? "id '" : "resname '") + u.name +
                           "' is not an entry's name"};
            return std::nullopt;
        }
        exchange_entry entry;
        entry.name = *name;
        file->text_units(u.source, entry.original);
        file->text_units(u.target, entry.translation);
        entry.fuzzy = u.fuzzy;
        entry.obsolete = u.obsolete;
        if (u.previous.present) {
            entry.previous.emplace();
            file->text_units(u.previous, *entry.previous);
        }
        entry.translator_comments = u.translator_notes;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// Returns nothing with `problem` filled if the format holds no translations, the format's reader
// fails, or two live entries share a name.
std::optional<merge_source> merge_source::read(std::span<const std::uint8_t> bytes,
                                               texts_problem& problem) {
    merge_source source;
    source.format_ = texts_format_of(bytes);
    std::optional<std::vector<exchange_entry>> entries;
    if (source.format_ == texts_format::po) {
        entries = po_entries(bytes, problem);
    } else if (source.format_ == texts_format::csv) {
        entries = csv_entries(bytes, problem);
    } else if (source.format_ == texts_format::xliff) {
        entries = xliff_entries(bytes, problem);
    } else {
        problem = {0, 0, "a file in textdump's line format holds no translations to merge"};
        return std::nullopt;
    }
    if (!entries) {
        return std::nullopt;
    }
    source.old_ = std::move(*entries);
    // used_ runs parallel to old_, and both maps hold indexes into them, so old_ must not be
    // reordered or shortened from here on.
    source.used_.assign(source.old_.size(), false);
    for (std::size_t i = 0; i < source.old_.size(); ++i) {
        const exchange_entry& e = source.old_[i];
        auto& names = e.obsolete ? source.obsolete_ : source.live_;
        // emplace keeps the first entry of a name. A second live one is an error, but a second
        // obsolete one just stays out of the map and can still come out of leftovers.
        if (!names.emplace(key_of(e.name), i).second && !e.obsolete) {
            problem = {0, 0, name_text(e.name) + " comes twice"};
            return std::nullopt;
        }
    }
    return source;
}

// Looks for a live translation first, then an obsolete one not yet used. The match is by name
// alone; the original text only decides whether the result is fuzzy.
void merge_source::carry(exchange_entry& entry) {
    const std::uint64_t key = key_of(entry.name);
    std::optional<std::size_t> index;
    bool revived = false;
    const auto live = live_.find(key);
    // A live entry without a translation doesn't block the search: if the same name is also there
    // as obsolete with a text, that text is taken.
    if (live != live_.end() && !old_[live->second].translation.empty()) {
        index = live->second;
    } else {
        const auto obsolete = obsolete_.find(key);
        if (obsolete != obsolete_.end() && !old_[obsolete->second].translation.empty() &&
            !used_[obsolete->second]) {
            index = obsolete->second;
            revived = true;
        }
    }
    // This also counts names the old file had, but without a translation.
    if (!index) {
        ++counts_.added;
        return;
    }
    exchange_entry& old = old_[*index];
    used_[*index] = true;
    entry.translation = std::move(old.translation);
    entry.flags = std::move(old.flags);
    entry.translator_comments = std::move(old.translator_comments);
    // An unchanged original keeps the old fuzzy state, so `kept` can include fuzzy entries. A
    // revived translation never passes here, even if its original is the same.
    if (!revived && old.original == entry.original) {
        entry.fuzzy = old.fuzzy;
        entry.previous = std::move(old.previous);
        ++counts_.kept;
        return;
    }
    entry.fuzzy = true;
    // With old "Open" and new "Open file", the translation stays, marked fuzzy, and previous
    // becomes "Open", whatever previous the old entry had. This moves old.original away, so it
    // must follow the comparisons.
    if (old.original != entry.original) {
        entry.previous = std::move(old.original);
    }
    ++counts_.fuzzy;
}

// Gives what no carry took, in the old file's order, all marked obsolete. An obsolete entry comes
// back too if a live one of its name was used instead.
std::vector<exchange_entry> merge_source::leftovers() {
    std::vector<exchange_entry> left;
    for (std::size_t i = 0; i < old_.size(); ++i) {
        if (used_[i] || old_[i].translation.empty()) {
            continue;
        }
        exchange_entry e = std::move(old_[i]);
        e.obsolete = true;
        e.notes.clear();
        left.push_back(std::move(e));
        ++counts_.obsolete;
    }
    return left;
}

}  // namespace textdump

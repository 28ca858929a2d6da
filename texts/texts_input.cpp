#include "texts/texts_input.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "texts/csv_format.h"
#include "texts/exchange_text.h"
#include "texts/po_format.h"
#include "texts/xliff_format.h"

namespace textdump {

namespace {

constexpr std::uint32_t kept = ~std::uint32_t{0};

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view word) {
    return bytes.size() - at >= word.size() &&
           std::equal(word.begin(), word.end(), bytes.begin() + static_cast<long>(at));
}

}  // namespace

texts_format texts_format_of(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    if (starts_with(bytes, 0, "\xEF\xBB\xBF")) {
        at = 3;
    }
    while (at < bytes.size() &&
           (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
        ++at;
    }
    if (at < bytes.size() && (bytes[at] == '#' || starts_with(bytes, at, "msgid") ||
                              starts_with(bytes, at, "msgctxt"))) {
        return texts_format::po;
    }
    if (at < bytes.size() && bytes[at] == '<') {
        return texts_format::xliff;
    }
    return csv::starts_with_header(bytes) ? texts_format::csv : texts_format::lines;
}

// ---- Names -----------------------------------------------------------------

entry_names::entry_names(std::span<const entry_id> ids) : ids_(ids) {
    // One bit for each identifier the table holds, another for those it
    // repeats; occurrences are counted only when there are repeats.
    std::vector<std::uint64_t> seen(std::size_t{1} << 18);
    bool any_repeat = false;
    for (const entry_id& id : ids) {
        const std::uint32_t key = key_of(id);
        std::uint64_t& word = seen[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        any_repeat = any_repeat || (word & bit) != 0;
        word |= bit;
    }
    if (!any_repeat) {
        return;
    }
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    occurrence_.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        occurrence_[k] = ++counts[key_of(ids[k])];
    }
}

std::optional<std::size_t> entry_names::find(const entry_name& name, std::size_t guess) const {
    if (guess < ids_.size() && ids_[guess] == name.id && occurrence_of(guess) == name.occurrence) {
        return guess;
    }
    if (sorted_.empty() && !ids_.empty()) {
        sorted_.reserve(ids_.size());
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            sorted_.push_back({key_of(ids_[k]), occurrence_of(k), static_cast<std::uint32_t>(k)});
        }
        std::sort(sorted_.begin(), sorted_.end(), [](const keyed& a, const keyed& b) {
            return a.id != b.id ? a.id < b.id : a.occurrence < b.occurrence;
        });
    }
    const keyed wanted{key_of(name.id), name.occurrence, 0};
    const auto found = std::lower_bound(
        sorted_.begin(), sorted_.end(), wanted, [](const keyed& a, const keyed& b) {
            return a.id != b.id ? a.id < b.id : a.occurrence < b.occurrence;
        });
    if (found == sorted_.end() || found->id != wanted.id ||
        found->occurrence != wanted.occurrence) {
        return std::nullopt;
    }
    return found->k;
}

std::uint32_t entry_names::count_of(const entry_id& id) const {
    std::uint32_t count = 0;
    for (std::uint32_t occurrence = 1;; ++occurrence) {
        if (!find({id, occurrence}, ids_.size())) {
            return count;
        }
        ++count;
    }
}

// ---- The exchange formats --------------------------------------------------

// What the inserter needs of an exchange file, whatever its format.
struct texts_input::exchange_file {
    std::optional<po::po_file> po;
    std::optional<csv::csv_file> csv;
    std::optional<xliff::xliff_file> xliff;

    std::size_t size() const {
        return po ? po->entries().size() : csv ? csv->entries().size() : xliff->units().size();
    }
    void translation(std::uint32_t i, std::u16string& units) const {
        if (po) {
            po->units(po->entries()[i].translation, units);
        } else if (csv) {
            csv->units(csv->entries()[i].target, units);
        } else {
            xliff->text_units(xliff->units()[i].target, units);
        }
    }
    std::pair<std::size_t, std::size_t> position(std::uint32_t i, std::size_t index) const {
        return po    ? po->position(po->entries()[i].translation, index)
               : csv ? csv->position(csv->entries()[i].target, index)
                     : xliff->position(xliff->units()[i].target, index);
    }
};

namespace {

// The name an entry gives, and where.
struct named {
    std::string name;
    std::size_t line;
    bool skipped;  // obsolete: never put back
    bool fuzzy;
    bool translated;
    const char* called = "";  // what the name is, for messages: "", or the attribute's name
};

named po_named(const po::po_file& file, const po::po_entry& e) {
    bool translated = false;
    if (e.translation.present && e.translation.plain) {
        translated = e.translation.last - e.translation.first > 2;
    } else if (e.translation.present) {
        std::u16string units;
        file.units(e.translation, units);
        translated = !units.empty();
    }
    return {file.utf8(e.context), e.context.present ? e.context.line : e.line, e.obsolete, e.fuzzy,
            translated};
}

named csv_named(const csv::csv_file& file, const csv::csv_entry& e) {
    std::string name = file.utf8(e.context);
    if (name.rfind(csv::name_prefix, 0) == 0) {
        name.erase(0, csv::name_prefix.size());
    }
    const bool translated =
        e.target.present && e.target.last > e.target.first + (e.target.quoted ? 2 : 0);
    return {name, e.context.present ? e.context.line : e.line, e.obsolete, e.fuzzy, translated};
}

named xliff_named(const xliff::xliff_file& file, const xliff::xliff_unit& u) {
    return {u.name,
            u.line,
            u.obsolete,
            u.fuzzy,
            !file.empty(u.target),
            u.named_by_id ? "id " : "resname "};
}

}  // namespace

texts_input::texts_input() = default;
texts_input::texts_input(texts_input&&) noexcept = default;
texts_input& texts_input::operator=(texts_input&&) noexcept = default;
texts_input::~texts_input() = default;

std::optional<texts_input> texts_input::read(std::span<const std::uint8_t> bytes,
                                             std::span<const entry_id> ids,
                                             const texts_options& options, texts_problem& problem) {
    texts_input input;
    input.ids_ = ids;
    input.format_ = texts_format_of(bytes);
    if (input.format_ == texts_format::lines) {
        input.lines_ = texts_file::read(bytes, ids, problem);
        if (!input.lines_) {
            return std::nullopt;
        }
        return input;
    }
    input.exchange_ = std::make_unique<exchange_file>();
    exchange_file& file = *input.exchange_;
    if (input.format_ == texts_format::po) {
        file.po = po::po_file::read(bytes, problem);
        if (!file.po) {
            return std::nullopt;
        }
    } else if (input.format_ == texts_format::csv) {
        file.csv = csv::csv_file::read(bytes, problem);
        if (!file.csv) {
            return std::nullopt;
        }
    } else {
        file.xliff = xliff::xliff_file::read(bytes, problem);
        if (!file.xliff) {
            return std::nullopt;
        }
    }
    const bool spreadsheet = input.format_ == texts_format::csv;

    // Each entry of the file to its entry of the table, by name.
    const entry_names names(ids);
    input.entry_of_.assign(ids.size(), kept);
    std::vector<std::uint32_t> line_of_entry(ids.size(), 0);
    std::vector<bool> matched(ids.size(), false);
    std::size_t guess = 0;
    exchange_counts& counts = input.counts_;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const named n = spreadsheet ? csv_named(*file.csv, file.csv->entries()[i])
                        : file.po   ? po_named(*file.po, file.po->entries()[i])
                                    : xliff_named(*file.xliff, file.xliff->units()[i]);
        if (n.skipped) {
            continue;
        }
        if (file.po && !file.po->entries()[i].context.present) {
            problem = {n.line, 0, "an entry without msgctxt, which holds the entry's identifier"};
            return std::nullopt;
        }
        const std::optional<entry_name> name = read_name(n.name, spreadsheet);
        if (!name) {
            problem = {n.line, 0,
                       std::string(n.called) + "'" + n.name +
                           "' is not an entry's name: six identifier characters ('0'-'9', "
                           "':'-'?'), and '#2', '#3' ... for the repeats of an identifier"};
            return std::nullopt;
        }
        const std::optional<std::size_t> k = names.find(*name, guess);
        if (!k) {
            const std::uint32_t count = names.count_of(name->id);
            const std::string id = name_text({name->id, 1});
            problem = {n.line, 0,
                       count == 0
                           ? "identifier " + id + " is not in the table"
                           : name_text(*name) + ": the table has " + std::to_string(count) +
                                 " entr" + (count == 1 ? "y" : "ies") + " of identifier " + id};
            return std::nullopt;
        }
        if (matched[*k]) {
            problem = {n.line, 0,
                       name_text(*name) + " comes twice; its first entry is at line " +
                           std::to_string(line_of_entry[*k])};
            return std::nullopt;
        }
        matched[*k] = true;
        line_of_entry[*k] = static_cast<std::uint32_t>(n.line);
        guess = *k + 1;
        if (!n.translated) {
            ++counts.untranslated;
        } else if (n.fuzzy && !options.use_fuzzy) {
            ++counts.fuzzy;
        } else {
            ++counts.translated;
            input.entry_of_[*k] = static_cast<std::uint32_t>(i);
        }
    }
    counts.missing = ids.size() - counts.translated - counts.untranslated - counts.fuzzy;
    return input;
}

bool texts_input::keeps(std::size_t k) const {
    return !lines_ && entry_of_[k] == kept;
}

void texts_input::text_units(std::size_t k, std::u16string& units) const {
    if (lines_) {
        lines_->text_units(k, units);
    } else if (entry_of_[k] == kept) {
        units.clear();
    } else {
        exchange_->translation(entry_of_[k], units);
    }
}

std::size_t texts_input::line_of(std::size_t k, std::size_t index) const {
    if (lines_) {
        return lines_->entry(k).line;
    }
    return exchange_->position(entry_of_[k], index).first;
}

std::size_t texts_input::column_of(std::size_t k, std::size_t index) const {
    if (lines_) {
        return lines_->column_of(k, index);
    }
    return exchange_->position(entry_of_[k], index).second;
}

}  // namespace textdump

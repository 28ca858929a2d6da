#include "texts/texts_input.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "conversion/utf8_decode.h"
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
    // A table in the order of its identifiers, as most are, repeats none.
    bool rising = true;
    for (std::size_t k = 1; k < ids.size(); ++k) {
        rising &= key_of(ids[k - 1]) < key_of(ids[k]);
    }
    if (rising) {
        return;
    }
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

std::optional<std::size_t> entry_names::find_sorted(const entry_name& name) const {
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

namespace {

// The units of the `n` bytes at `p`, UTF-8 that a reader has checked, with
// the notation read back, replacing what `units` held; `readable` bytes
// (at least n) may be read at `p`. Should the bytes have changed since they
// were checked (another process rewriting a mapped file), nothing is read
// past `readable` nor written past the units; the run then finds the file
// changed.
void decode_text(const std::uint8_t* p, std::size_t n, std::size_t readable,
                 std::u16string& units) {
    units.resize(utf16_room(n));
    units.resize(exchange_text::decode_units(p, n, readable, units.data()));
}

std::string_view view_of(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t last) {
    return {reinterpret_cast<const char*>(bytes.data()) + first, last - first};
}

}  // namespace

// What the inserter needs of an exchange file, whatever its format.
struct texts_input::exchange_file {
    std::optional<po::po_file> po;
    std::optional<csv::csv_file> csv;
    // An XLIFF file's translations are placed as its reader streams them.
    std::optional<xliff::xliff_file> xliff;
    std::span<const std::uint8_t> bytes;  // the UTF-8 the offsets count in

    void translation(const placed_text& t, std::u16string& units) const {
        if (xliff) {
            xliff->placed_units(t.first, t.last, t.plain != 0, units);
        } else if (t.plain) {
            // Between the quotes of a string or a field, or a whole field
            // that has none.
            const std::size_t quoted = bytes[t.first] == '"' ? 1 : 0;
            decode_text(bytes.data() + t.first + quoted, t.last - t.first - 2 * quoted,
                        bytes.size() - t.first - quoted, units);
        } else if (po) {
            po->units(po_string_of(t), units);
        } else {
            csv->units(csv_field_of(t), units);
        }
    }
    std::pair<std::size_t, std::size_t> position(const placed_text& t, std::size_t index) const {
        return xliff ? xliff->placed_position(t.first, t.last, t.plain != 0, index)
               : po  ? po->position(po_string_of(t), index)
                     : csv->position(csv_field_of(t), index);
    }
    static po::po_string po_string_of(const placed_text& t) {
        return {t.first, t.last, t.line, true, t.plain != 0};
    }
    csv::csv_field csv_field_of(const placed_text& t) const {
        return {t.first, t.last, t.line, bytes[t.first] == '"', true, t.plain != 0};
    }
};

namespace {

// The name an entry gives, and where.
struct named {
    std::string_view name;
    std::size_t line;
    bool fuzzy;
    bool translated;
    const char* called = "";  // what the name is, for messages: "", or the attribute's name
};

// Each entry of the file to its entry of the table, by name, as the entries
// come; the first problem is kept, and ends the matching.
class entry_matcher {
  public:
    entry_matcher(std::span<const entry_id> ids, bool spreadsheet, const texts_options& options,
                  exchange_counts& counts, std::vector<texts_input::placed_text>& placed)
        : names_(ids),
          spreadsheet_(spreadsheet),
          options_(options),
          counts_(counts),
          placed_(placed),
          line_of_entry_(ids.size(), 0) {
        placed_.assign(ids.size(), {kept, 0, 0, 0});
    }

    void take(const named& n, const texts_input::placed_text& translation) {
        if (problem_) {
            return;
        }
        const std::optional<entry_name> name = plain_name(n.name);
        if (!name) {
            problem_ =
                texts_problem{n.line, 0,
                              std::string(n.called) + "'" + std::string(n.name) +
                                  "' is not an entry's name: six identifier characters ('0'-'9', "
                                  "':'-'?'), and '#2', '#3' ... for the repeats of an identifier"};
            return;
        }
        const std::optional<std::size_t> k = names_.find(*name, guess_);
        if (!k) {
            const std::uint32_t count = names_.count_of(name->id);
            const std::string id = name_text({name->id, 1});
            problem_ = texts_problem{
                n.line, 0,
                count == 0 ? "identifier " + id + " is not in the table"
                           : name_text(*name) + ": the table has " + std::to_string(count) +
                                 " entr" + (count == 1 ? "y" : "ies") + " of identifier " + id};
            return;
        }
        if (line_of_entry_[*k] != 0) {
            problem_ =
                texts_problem{n.line, 0,
                              name_text(*name) + " comes twice; its first entry is at line " +
                                  std::to_string(line_of_entry_[*k])};
            return;
        }
        line_of_entry_[*k] = static_cast<std::uint32_t>(n.line);
        guess_ = *k + 1;
        if (!n.translated) {
            ++counts_.untranslated;
        } else if (n.fuzzy && !options_.use_fuzzy) {
            ++counts_.fuzzy;
        } else {
            ++counts_.translated;
            placed_[*k] = translation;
        }
    }

    // The name `text` spells, as read_name reads it; the six identifier
    // characters of most names are read in place.
    std::optional<entry_name> plain_name(std::string_view text) const {
        if (text.size() != 6) {
            return read_name(text, spreadsheet_);
        }
        // All six at once: each is 0x30 to 0x3F, and its low four bits are
        // the identifier's digit.
        std::uint32_t head;
        std::uint16_t tail;
        std::memcpy(&head, text.data(), 4);
        std::memcpy(&tail, text.data() + 4, 2);
        if ((head & 0xF0F0F0F0u) != 0x30303030u || (tail & 0xF0F0u) != 0x3030u) {
            return read_name(text, spreadsheet_);
        }
        const auto digit = [&text](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(text[i]) & 0x0Fu);
        };
        entry_name name;
        for (std::size_t i = 0; i < 3; ++i) {
            name.id[i] = static_cast<std::uint8_t>(digit(2 * i) << 4 | digit(2 * i + 1));
        }
        return name;
    }

    void fail(texts_problem problem) {
        if (!problem_) {
            problem_ = std::move(problem);
        }
    }
    const std::optional<texts_problem>& problem() const { return problem_; }

  private:
    entry_names names_;
    bool spreadsheet_;
    const texts_options& options_;
    exchange_counts& counts_;
    std::vector<texts_input::placed_text>& placed_;
    // The line each table entry's name was found on, 0 while it is not.
    std::vector<std::uint32_t> line_of_entry_;
    std::size_t guess_ = 0;
    std::optional<texts_problem> problem_;
};

class po_matcher final : public po::entry_consumer {
  public:
    po_matcher(std::span<const std::uint8_t> bytes, entry_matcher& matcher, bytes_passed* passed)
        : bytes_(bytes), matcher_(matcher), passed_(passed) {}

    void take(const po::po_entry& e) override {
        if (passed_ != nullptr) {
            passed_->passed(e.translation.present ? e.translation.first : e.context.first);
        }
        if (e.obsolete || matcher_.problem()) {
            return;
        }
        if (!e.context.present) {
            matcher_.fail(
                {e.line, 0, "an entry without msgctxt, which holds the entry's identifier"});
            return;
        }
        const po::po_string& t = e.translation;
        bool translated = false;
        if (t.present && t.plain) {
            translated = t.last - t.first > 2;
        } else if (t.present) {
            // Escapes or pieces: the text itself tells.
            po::po_file::units_of(bytes_, t, units_);
            translated = !units_.empty();
        }
        std::string_view name;
        if (e.context.plain) {
            name = view_of(bytes_, e.context.first + 1, e.context.last - 1);
        } else {
            name_ = po::po_file::utf8_of(bytes_, e.context);
            name = name_;
        }
        matcher_.take({name, e.context.line, e.fuzzy, translated},
                      {t.first, t.last, t.line, t.plain});
    }

  private:
    std::span<const std::uint8_t> bytes_;
    entry_matcher& matcher_;
    bytes_passed* passed_;
    std::u16string units_;
    std::string name_;
};

class csv_matcher final : public csv::entry_consumer {
  public:
    // `passed`, when the bytes read are the file's own.
    csv_matcher(entry_matcher& matcher, bytes_passed* passed)
        : matcher_(matcher), passed_(passed) {}

    void take(std::span<const std::uint8_t> bytes, const csv::csv_entry& e) override {
        if (passed_ != nullptr) {
            passed_->passed(e.target.present ? e.target.first : e.context.first);
        }
        if (e.obsolete || matcher_.problem()) {
            return;
        }
        const csv::csv_field& c = e.context;
        std::string_view name;
        if (plain(c)) {
            name = view_of(bytes, c.first + c.quoted, c.last - c.quoted);
        } else {
            name_ = csv::csv_file::utf8_of(bytes, c);
            name = name_;
        }
        if (name.substr(0, csv::name_prefix.size()) == csv::name_prefix) {
            name.remove_prefix(csv::name_prefix.size());
        }
        const csv::csv_field& t = e.target;
        const bool translated = t.present && t.last > t.first + (t.quoted ? 2 : 0);
        matcher_.take({name, c.present ? c.line : e.line, e.fuzzy, translated},
                      {t.first, t.last, t.line, plain(t)});
    }

  private:
    static bool plain(const csv::csv_field& f) { return !f.present || f.plain; }

    entry_matcher& matcher_;
    bytes_passed* passed_;
    std::string name_;
};

class xliff_matcher final : public xliff::unit_consumer {
  public:
    xliff_matcher(entry_matcher& matcher, bytes_passed* passed)
        : matcher_(matcher), passed_(passed) {}

    void take(const xliff::streamed_unit& u) override {
        if (passed_ != nullptr) {
            passed_->passed(u.offset);
        }
        if (u.obsolete || matcher_.problem()) {
            return;
        }
        matcher_.take({u.name, u.line, u.fuzzy, u.translated, u.named_by_id ? "id " : "resname "},
                      {u.first, u.last, u.line, u.direct});
    }

  private:
    entry_matcher& matcher_;
    bytes_passed* passed_;
};

}  // namespace

texts_input::texts_input() = default;
texts_input::texts_input(texts_input&&) noexcept = default;
texts_input& texts_input::operator=(texts_input&&) noexcept = default;
texts_input::~texts_input() = default;

std::optional<texts_input> texts_input::read(std::span<const std::uint8_t> bytes,
                                             std::span<const entry_id> ids,
                                             const texts_options& options, texts_problem& problem,
                                             bytes_passed* passed, bytes_ahead* ahead) {
    texts_input input;
    input.ids_ = ids;
    input.file_bytes_ = bytes.data();
    input.format_ = texts_format_of(bytes);
    if (input.format_ == texts_format::lines) {
        input.lines_ = texts_file::read(bytes, ids, problem, passed, ahead);
        if (!input.lines_) {
            return std::nullopt;
        }
        return input;
    }
    if (ahead != nullptr) {
        // All the bytes before the reader's first look, a piece at a time,
        // each given back behind it: the reader then maps them again as it
        // goes, and the whole file is never held at once.
        std::size_t at = 0;
        do {
            at = ahead->ahead(std::min(bytes.size(), at + (std::size_t{1} << 20)));
            if (passed != nullptr) {
                passed->passed(at);
            }
        } while (at < bytes.size());
    }
    input.exchange_ = std::make_unique<exchange_file>();
    exchange_file& file = *input.exchange_;
    const bool spreadsheet = input.format_ == texts_format::csv;
    // The entries are matched as they are read; a problem of the file's own
    // comes before any of the matching.
    entry_matcher matcher(ids, spreadsheet, options, input.counts_, input.placed_);
    if (input.format_ == texts_format::xliff) {
        xliff_matcher each(matcher, passed);
        file.xliff = xliff::xliff_file::read(bytes, problem, each, passed);
        if (!file.xliff) {
            return std::nullopt;
        }
        file.bytes = bytes;
    } else if (!spreadsheet) {
        po_matcher each(bytes, matcher, passed);
        file.po = po::po_file::read(bytes, problem, each, passed);
        if (!file.po) {
            return std::nullopt;
        }
        file.bytes = bytes;
    } else {
        // A UTF-16 file is read as UTF-8 in memory of its own.
        const bool utf16 = bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                                 (bytes[0] == 0xFE && bytes[1] == 0xFF));
        csv_matcher each(matcher, utf16 ? nullptr : passed);
        file.csv = csv::csv_file::read(bytes, problem, each, utf16 ? nullptr : passed);
        if (!file.csv) {
            return std::nullopt;
        }
        file.bytes = file.csv->bytes();
    }
    if (matcher.problem()) {
        problem = *matcher.problem();
        return std::nullopt;
    }
    exchange_counts& counts = input.counts_;
    counts.missing = ids.size() - counts.translated - counts.untranslated - counts.fuzzy;
    return input;
}

std::optional<std::size_t> texts_input::offset_of(std::size_t k) const {
    if (lines_) {
        return static_cast<std::size_t>(lines_->text_bytes(k).data() - lines_->bytes().data());
    }
    const placed_text& t = placed_[k];
    // An XLIFF target that is all characters is read from a copy.
    if (t.first == kept || exchange_->bytes.data() != file_bytes_ ||
        (exchange_->xliff && t.plain)) {
        return std::nullopt;
    }
    return t.first;
}

bool texts_input::keeps(std::size_t k) const {
    return !lines_ && placed_[k].first == kept;
}

void texts_input::text_units(std::size_t k, std::u16string& units) const {
    if (lines_) {
        lines_->text_units(k, units);
    } else if (placed_[k].first == kept) {
        units.clear();
    } else {
        exchange_->translation(placed_[k], units);
    }
}

std::span<const char16_t> texts_input::text_view(std::size_t k, std::u16string& room) const {
    if (lines_) {
        return lines_->text_view(k, room);
    }
    const placed_text& t = placed_[k];
    if (t.first != kept && t.plain && !exchange_->xliff) {
        // Decoded into room that only grows: nothing is filled for it per
        // text.
        const std::span<const std::uint8_t> bytes = exchange_->bytes;
        const std::size_t quoted = bytes[t.first] == '"' ? 1 : 0;
        const std::size_t n = t.last - t.first - 2 * quoted;
        if (room.size() < utf16_room(n)) {
            room.resize(utf16_room(n));
        }
        const std::size_t got = exchange_text::decode_units(
            bytes.data() + t.first + quoted, n, bytes.size() - t.first - quoted, room.data());
        return {room.data(), got};
    }
    text_units(k, room);
    return room;
}

std::size_t texts_input::line_of(std::size_t k, std::size_t index) const {
    if (lines_) {
        return lines_->entry(k).line;
    }
    return exchange_->position(placed_[k], index).first;
}

std::size_t texts_input::column_of(std::size_t k, std::size_t index) const {
    if (lines_) {
        return lines_->column_of(k, index);
    }
    return exchange_->position(placed_[k], index).second;
}

}  // namespace textdump

#include "texts/csv_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace textdump::csv {

namespace {

constexpr std::string_view columns[] = {
    "context",         "source",  "target", "developer_comments", "fuzzy", "translator_comments",
    "previous_source", "obsolete"};

// A quoted field of units.
void append_field(write_buffer& out, std::u16string_view units) {
    char* p = out.room(8 * units.size() + 8);
    *p++ = '"';
    p = exchange_text::put_characters(p, units, 0, units.size(), texts_format::csv);
    *p++ = '"';
    out.commit(p);
}

// A quoted field of UTF-8 text.
void append_field(write_buffer& out, std::string_view utf8) {
    char* p = out.room(2 * utf8.size() + 8);
    *p++ = '"';
    for (const char c : utf8) {
        *p++ = c;
        if (c == '"') {
            *p++ = '"';
        }
    }
    *p++ = '"';
    out.commit(p);
}

std::string lower(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// A header cell as a name: a byte-order mark that a spreadsheet read as
// text, the quotes around it and blanks cut off, in lower case.
std::string column_name(std::string_view cell) {
    if (cell.substr(0, 3) == "\xEF\xBB\xBF") {
        cell.remove_prefix(3);
    }
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) {
        cell.remove_prefix(1);
    }
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) {
        cell.remove_suffix(1);
    }
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
        cell = cell.substr(1, cell.size() - 2);
    }
    return lower(cell);
}

// "; bytes: N" after the index, where the entry has the figure.
char* put_bytes(char* p, const exchange_entry& entry) {
    if (entry.original_bytes) {
        const std::string_view bytes = "; bytes: ";
        p = std::copy(bytes.begin(), bytes.end(), p);
        p = std::to_chars(p, p + 12, *entry.original_bytes).ptr;
    }
    return p;
}

bool is_known_column(const std::string& name) {
    for (const std::string_view column : columns) {
        if (name == column) {
            return true;
        }
    }
    return false;
}

// What "True", "yes", "1", "fuzzy" ... say, in any case.
bool truth_of(std::string_view text) {
    const std::string value = column_name(text);
    return value == "true" || value == "yes" || value == "1" || value == "fuzzy" || value == "x" ||
           value == "obsolete";
}

// The same for a cell with no quote in it, without a copy: a byte-order
// mark, blanks and quotes cut off as column_name does, the rest compared in
// any case.
bool truth_of_plain(std::string_view cell) {
    if (cell.substr(0, 3) == "\xEF\xBB\xBF") {
        cell.remove_prefix(3);
    }
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) {
        cell.remove_prefix(1);
    }
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) {
        cell.remove_suffix(1);
    }
    const auto is = [cell](std::string_view word) {
        if (cell.size() != word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = cell[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) {
                return false;
            }
        }
        return true;
    };
    return is("true") || is("yes") || is("1") || is("fuzzy") || is("x") || is("obsolete");
}

// A UTF-16 file with its mark as UTF-8; nothing, with the problem, when it
// holds an unpaired surrogate or an odd last byte.
std::optional<std::string> utf8_of_utf16(std::span<const std::uint8_t> bytes, bool big_endian,
                                         texts_problem& problem) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    std::size_t line = 1;
    std::size_t column = 1;
    const auto unit_at = [&](std::size_t at) {
        return big_endian ? static_cast<char32_t>(bytes[at] << 8 | bytes[at + 1])
                          : static_cast<char32_t>(bytes[at] | bytes[at + 1] << 8);
    };
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        if (i + 2 > bytes.size()) {
            problem = {line, column, "the file ends inside a UTF-16 unit"};
            return std::nullopt;
        }
        char32_t c = unit_at(i);
        if (exchange_text::is_surrogate(c)) {
            const bool paired = exchange_text::is_high_surrogate(c) && i + 4 <= bytes.size() &&
                                exchange_text::is_low_surrogate(unit_at(i + 2));
            if (!paired) {
                char what[64];
                std::snprintf(what, sizeof what, "an unpaired UTF-16 surrogate %04X",
                              static_cast<unsigned>(c));
                problem = {line, column, what};
                return std::nullopt;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (unit_at(i + 2) - 0xDC00);
            i += 2;
        }
        exchange_text::append_utf8(out, c);
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return out;
}

class reader {
  public:
    // `passed`, if given, is told as the reader goes through the bytes.
    reader(std::string_view text, std::size_t start, texts_problem& problem, bytes_passed* passed)
        : p_(text.data()),
          n_(text.size()),
          pos_(start),
          problem_(problem),
          passed_(passed),
          checked_(start),
          bad_(text.size()) {}

    // Hands the records to `each`, or, without one, keeps them in
    // `entries`. Stops early, with no problem of its own, where the check
    // of the UTF-8 finds bytes that are not.
    bool read(entry_consumer* each, std::vector<csv_entry>& entries);

    // Checks the UTF-8 of what the reader has not reached; the offset of
    // the first bytes that are not UTF-8, or the size of the text.
    std::size_t check_rest() {
        while (checked_ < n_) {
            check_next_piece();
        }
        return bad_;
    }

  private:
    bool fail(std::size_t at, std::string what) {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < at; ++i) {
            if (p_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        problem_ = {
            line,
            exchange_text::characters_in(std::string_view(p_ + line_start, at - line_start)) + 1,
            std::move(what)};
        return false;
    }

    // The fields of the record at pos_, which is moved past its line end.
    bool record(std::vector<csv_field>& fields);
    // The record at pos_ where it is one the export writes with no note,
    // comment or previous source (eight quoted fields, the last four
    // "False" or "True", "", "" and "False"), read in one look, as record()
    // and the columns of the export's header row give it: pos_ and line_
    // are moved past it. Anything else gives false with nothing moved, for
    // record() to read or refuse.
    bool common_record(csv_entry& entry);

    std::string cell(const csv_field& field) const;
    bool truth(const csv_field& field) const;

    // The UTF-8 is checked a piece at a time just ahead of the records,
    // while their bytes are still in the cache: false once bytes that are
    // not UTF-8 are found.
    bool checked_ahead() {
        while (checked_ < n_ && checked_ <= pos_) {
            check_next_piece();
        }
        return bad_ == n_;
    }
    void check_next_piece();

    const char* p_;
    std::size_t n_;
    std::size_t pos_;
    texts_problem& problem_;
    bytes_passed* passed_;
    std::size_t checked_;  // the bytes before this offset are UTF-8
    std::size_t bad_;      // the first bytes that are not, once found, or n_
    std::uint32_t line_ = 1;
    char separator_ = ',';
};

void reader::check_next_piece() {
    // The memory behind the record is done with: a reader of its fields
    // comes back for their bytes only to report a problem.
    if (passed_ != nullptr) {
        passed_->passed(pos_);
    }
    // A piece ends before a byte that starts a character, so that each
    // piece reads as it does in the whole; one that holds more than three
    // bytes that continue there is not UTF-8, found in the rest read whole.
    constexpr std::size_t piece = std::size_t{1} << 18;
    const auto continues = [this](std::size_t i) {
        return i < n_ && (static_cast<unsigned char>(p_[i]) & 0xC0) == 0x80;
    };
    std::size_t end = std::min(n_, checked_ + piece);
    for (int back = 0; back < 3 && continues(end); ++back) {
        --end;
    }
    if (continues(end)) {
        end = n_;
    }
    const std::size_t bad =
        exchange_text::first_not_utf8(std::string_view(p_ + checked_, end - checked_));
    if (bad < end - checked_) {
        bad_ = checked_ + bad;
        checked_ = n_;
        return;
    }
    checked_ = end;
}

bool reader::record(std::vector<csv_field>& fields) {
    fields.clear();
    while (true) {
        csv_field field;
        field.first = static_cast<std::uint32_t>(pos_);
        field.line = line_;
        field.present = true;
        std::size_t at = pos_;
        field.plain = true;
        if (at < n_ && p_[at] == '"') {
            field.quoted = true;
            ++at;
            while (true) {
                const std::size_t quote = exchange_text::find_first_of(
                    reinterpret_cast<const std::uint8_t*>(p_), at, n_, '"', '\n', '\r');
                if (quote < n_ && p_[quote] == '\r') {
                    field.plain = false;
                    at = quote + 1;
                    continue;
                }
                if (quote < n_ && p_[quote] == '\n') {
                    ++line_;
                    at = quote + 1;
                    continue;
                }
                if (quote == n_) {
                    return fail(field.first, "a quoted field without its closing quote");
                }
                if (quote + 1 < n_ && p_[quote + 1] == '"') {
                    field.plain = false;
                    at = quote + 2;
                    continue;
                }
                at = quote + 1;
                break;
            }
            if (at < n_ && p_[at] != separator_ && p_[at] != '\n' &&
                !(p_[at] == '\r' && at + 1 < n_ && p_[at + 1] == '\n')) {
                return fail(at - 1, "a quote inside a quoted field, which must be written \"\"");
            }
        } else {
            while (at < n_ && p_[at] != separator_ && p_[at] != '\n' &&
                   !(p_[at] == '\r' && at + 1 < n_ && p_[at + 1] == '\n')) {
                ++at;
            }
        }
        field.last = static_cast<std::uint32_t>(at);
        fields.push_back(field);
        if (at < n_ && p_[at] == separator_) {
            pos_ = at + 1;
            continue;
        }
        if (at < n_) {
            pos_ = at + (p_[at] == '\r' ? 2 : 1);
            ++line_;
        } else {
            pos_ = n_;
        }
        return true;
    }
}

// Whether `text` starts with `cells` (16 to 24 bytes), compared as three
// words of eight bytes, the last overlapping the one before.
bool starts_with_cells(std::string_view text, std::string_view cells) {
    const std::size_t n = cells.size();
    if (text.size() < n || n < 16 || n > 24) {
        return text.starts_with(cells);
    }
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    return ((word(text.data()) ^ word(cells.data())) |
            (word(text.data() + 8) ^ word(cells.data() + 8)) |
            (word(text.data() + n - 8) ^ word(cells.data() + n - 8))) == 0;
}

bool reader::common_record(csv_entry& entry) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p_);
    std::size_t at = pos_;
    std::uint32_t line = line_;
    // A quoted field at `at` and the comma after it, with no CR in it and,
    // unless `lines`, no line feed.
    const auto quoted_field = [&](csv_field& field, bool lines) {
        if (at >= n_ || p_[at] != '"') {
            return false;
        }
        field.first = static_cast<std::uint32_t>(at);
        field.line = line;
        field.quoted = true;
        field.present = true;
        field.plain = true;
        ++at;
        while (true) {
            const std::size_t quote = exchange_text::find_first_of(bytes, at, n_, '"', '\n', '\r');
            if (quote + 1 >= n_ || p_[quote] == '\r') {
                return false;
            }
            if (p_[quote] == '\n') {
                if (!lines) {
                    return false;
                }
                ++line;
                at = quote + 1;
            } else if (p_[quote + 1] == '"') {
                field.plain = false;
                at = quote + 2;
            } else if (p_[quote + 1] == ',') {
                field.last = static_cast<std::uint32_t>(quote + 1);
                at = quote + 2;
                return true;
            } else {
                return false;
            }
        }
    };
    csv_field context;
    csv_field source;
    csv_field target;
    csv_field comments;
    if (!quoted_field(context, false) || !quoted_field(source, true) ||
        !quoted_field(target, true) || !quoted_field(comments, false)) {
        return false;
    }
    // fuzzy, translator_comments, previous_source and obsolete.
    constexpr std::string_view not_fuzzy = "\"False\",\"\",\"\",\"False\"";
    constexpr std::string_view fuzzy = "\"True\",\"\",\"\",\"False\"";
    const std::string_view rest(p_ + at, n_ - at);
    const bool is_fuzzy = rest.size() > 1 && rest[1] == 'T';
    if (!(is_fuzzy ? starts_with_cells(rest, fuzzy) : starts_with_cells(rest, not_fuzzy))) {
        return false;
    }
    const std::size_t empty = at + (is_fuzzy ? 7 : 8);
    const std::size_t end = at + (is_fuzzy ? fuzzy.size() : not_fuzzy.size());
    std::size_t next = n_;
    if (end < n_ && p_[end] == '\n') {
        next = end + 1;
    } else if (end + 1 < n_ && p_[end] == '\r' && p_[end + 1] == '\n') {
        next = end + 2;
    } else if (end != n_) {
        return false;
    }
    const auto empty_field = [line](std::size_t first) {
        csv_field field;
        field.first = static_cast<std::uint32_t>(first);
        field.last = static_cast<std::uint32_t>(first + 2);
        field.line = line;
        field.quoted = true;
        field.present = true;
        field.plain = true;
        return field;
    };
    entry.line = line_;
    entry.context = context;
    entry.source = source;
    entry.target = target;
    entry.translator_comments = empty_field(empty);
    entry.previous_source = empty_field(empty + 3);
    entry.fuzzy = is_fuzzy;
    entry.obsolete = false;
    pos_ = next;
    line_ = end < n_ ? line + 1 : line;
    return true;
}

bool reader::truth(const csv_field& field) const {
    const std::string_view text =
        field.quoted ? std::string_view(p_ + field.first + 1, field.last - field.first - 2)
                     : std::string_view(p_ + field.first, field.last - field.first);
    // The export's own cells first; a quoted field with no quote doubled
    // holds none.
    if (text == "False") {
        return false;
    }
    if (text == "True") {
        return true;
    }
    return (field.quoted && field.plain) || text.find('"') == std::string_view::npos
               ? truth_of_plain(text)
               : truth_of(cell(field));
}

std::string reader::cell(const csv_field& field) const {
    std::string text;
    if (!field.quoted) {
        return std::string(p_ + field.first, field.last - field.first);
    }
    for (std::size_t i = field.first + 1; i + 1 < field.last; ++i) {
        text += p_[i];
        if (p_[i] == '"') {
            ++i;
        }
    }
    return text;
}

bool reader::read(entry_consumer* each, std::vector<csv_entry>& entries) {
    // The separator: the first comma, semicolon or tab of the header row
    // outside quotes.
    bool quoted = false;
    for (std::size_t i = pos_; i < n_ && (quoted || p_[i] != '\n'); ++i) {
        if (p_[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && (p_[i] == ',' || p_[i] == ';' || p_[i] == '\t')) {
            separator_ = p_[i];
            break;
        }
    }
    std::vector<csv_field> fields;
    if (!checked_ahead() || !record(fields)) {
        return false;
    }
    // Which column holds what.
    constexpr std::size_t none = ~std::size_t{0};
    std::array<std::size_t, std::size(columns)> at;
    at.fill(none);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string name = column_name(cell(fields[i]));
        for (std::size_t c = 0; c < std::size(columns); ++c) {
            if (name == columns[c] && at[c] == none) {
                at[c] = i;
            }
        }
    }
    if (at[0] == none || at[2] == none) {
        problem_ = {1, 0,
                    std::string("the header row has no ") + (at[0] == none ? "context" : "target") +
                        " column (it names the columns context, source, target, ...)"};
        return false;
    }
    if (each == nullptr) {
        entries.reserve((n_ - pos_) / 48 + 16);
    }
    // The export's own header row, byte for byte: its common records can be
    // read in one look.
    bool common = true;
    for (std::size_t c = 0; c < std::size(columns); ++c) {
        common = common && fields.size() == std::size(columns) && fields[c].quoted &&
                 fields[c].plain && separator_ == ',' &&
                 std::string_view(p_ + fields[c].first + 1, fields[c].last - fields[c].first - 2) ==
                     columns[c];
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(p_), n_);
    while (pos_ < n_) {
        const std::uint32_t line = line_;
        if (!checked_ahead()) {
            return false;
        }
        if (common) {
            csv_entry entry;
            if (common_record(entry)) {
                if (each != nullptr) {
                    each->take(bytes, entry);
                } else {
                    entries.push_back(entry);
                }
                continue;
            }
        }
        if (!record(fields)) {
            return false;
        }
        if (fields.size() == 1 && fields[0].first == fields[0].last) {
            continue;  // a blank line
        }
        const auto field = [&](std::size_t column) {
            return at[column] != none && at[column] < fields.size() ? fields[at[column]]
                                                                    : csv_field{};
        };
        csv_entry entry;
        entry.line = line;
        entry.context = field(0);
        entry.source = field(1);
        entry.target = field(2);
        entry.translator_comments = field(5);
        entry.previous_source = field(6);
        const csv_field fuzzy = field(4);
        entry.fuzzy = fuzzy.present && truth(fuzzy);
        const csv_field obsolete = field(7);
        entry.obsolete = obsolete.present && truth(obsolete);
        if (each != nullptr) {
            each->take(bytes, entry);
        } else {
            entries.push_back(entry);
        }
    }
    return true;
}

}  // namespace

void append_header(write_buffer& out) {
    out.append("\xEF\xBB\xBF");
    for (std::size_t c = 0; c < std::size(columns); ++c) {
        if (c > 0) {
            out.push(',');
        }
        append_field(out, columns[c]);
    }
    out.append("\r\n");
}

namespace {

// The name's field and the comma after it.
char* put_name(char* p, const entry_name& name) {
    *p++ = '"';
    for (const char c : name_prefix) {
        *p++ = c;
    }
    for (const std::uint8_t b : name.id) {
        *p++ = line_format::digit_of(b >> 4);
        *p++ = line_format::digit_of(b & 0x0F);
    }
    if (name.occurrence > 1) {
        *p++ = '#';
        p = std::to_chars(p, p + 12, name.occurrence).ptr;
    }
    *p++ = '"';
    *p++ = ',';
    return p;
}

}  // namespace

char* put_plain_head(char* p, const entry_name& name) {
    p = put_name(p, name);
    *p++ = '"';
    return p;
}

char* put_plain_middle(char* p) {
    *p++ = '"';
    *p++ = ',';
    *p++ = '"';
    return p;
}

char* put_plain_tail(char* p, const exchange_text::index_digits& index,
                     std::optional<std::uint32_t> bytes, bool fuzzy) {
    const std::string_view head = "\",\"index ";
    p = std::copy(head.begin(), head.end(), p);
    p = index.put(p);
    if (bytes) {
        const std::string_view label = "; bytes: ";
        p = exchange_text::put_count(std::copy(label.begin(), label.end(), p), *bytes);
    }
    const std::string_view rest =
        fuzzy ? "\",\"True\",\"\",\"\",\"False\"\r\n" : "\",\"False\",\"\",\"\",\"False\"\r\n";
    return std::copy(rest.begin(), rest.end(), p);
}

void append_entry(write_buffer& out, const exchange_entry& entry) {
    // The common record in one piece: name, texts, index and constant
    // fields.
    if (entry.notes.empty() && !entry.obsolete && entry.translator_comments.empty() &&
        !entry.previous) {
        const auto put_text = [](char* p, std::u16string_view text) {
            return exchange_text::put_characters(p, text, 0, text.size(), texts_format::csv);
        };
        append_plain_entry(
            out, exchange_text::index_digits(entry.index), entry.original_bytes, entry.name,
            entry.fuzzy, 8 * (entry.original.size() + entry.translation.size()),
            [&](char* p) { return put_text(p, entry.original); },
            [&](char* p) { return put_text(p, entry.translation); });
        return;
    }
    char* p = put_name(out.room(64), entry.name);
    out.commit(p);
    append_field(out, entry.original);
    out.push(',');
    append_field(out, entry.translation);
    if (entry.notes.empty() && !entry.obsolete) {
        p = out.room(64);
        const std::string_view index = ",\"index ";
        p = std::copy(index.begin(), index.end(), p);
        p = std::to_chars(p, p + 24, entry.index).ptr;
        p = put_bytes(p, entry);
        *p++ = '"';
        out.commit(p);
    } else {
        std::string comments;
        if (!entry.obsolete) {
            comments = "index " + std::to_string(entry.index);
            if (entry.original_bytes) {
                comments += "; bytes: " + std::to_string(*entry.original_bytes);
            }
        }
        for (const std::string& note : entry.notes) {
            comments += comments.empty() ? "" : "; ";
            comments += note;
        }
        out.push(',');
        append_field(out, std::string_view(comments));
    }
    out.append(entry.fuzzy ? ",\"True\"," : ",\"False\",");
    if (entry.translator_comments.empty()) {
        out.append("\"\"");
    } else {
        std::string translator;
        for (const std::string& comment : entry.translator_comments) {
            translator += translator.empty() ? "" : "\n";
            translator += comment;
        }
        append_field(out, std::string_view(translator));
    }
    out.push(',');
    append_field(out, entry.previous ? std::u16string_view(*entry.previous) : u"");
    out.append(entry.obsolete ? ",\"True\"\r\n" : ",\"False\"\r\n");
}

std::optional<csv_file> csv_file::read(std::span<const std::uint8_t> bytes,
                                       texts_problem& problem) {
    return read_each(bytes, problem, nullptr);
}

std::optional<csv_file> csv_file::read(std::span<const std::uint8_t> bytes, texts_problem& problem,
                                       entry_consumer& each, bytes_passed* passed) {
    return read_each(bytes, problem, &each, passed);
}

std::optional<csv_file> csv_file::read_each(std::span<const std::uint8_t> bytes,
                                            texts_problem& problem, entry_consumer* each,
                                            bytes_passed* passed) {
    if (bytes.size() >= 0xFFFFFFF0u) {
        problem = {1, 0, "a CSV file of 4 GiB or more"};
        return std::nullopt;
    }
    csv_file file;
    std::size_t start = 0;
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        std::optional<std::string> text = utf8_of_utf16(bytes, bytes[0] == 0xFE, problem);
        if (!text) {
            return std::nullopt;
        }
        file.owned_.assign(text->begin(), text->end());
        file.bytes_ = file.owned_;
    } else {
        file.bytes_ = bytes;
        if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            start = 3;
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(file.bytes_.data()),
                                file.bytes_.size());
    // A UTF-16 file's UTF-8 is memory of its own, not the file's bytes.
    // Bytes that are not UTF-8 anywhere are the problem, before any other.
    reader r(text, start, problem, file.owned_.empty() ? passed : nullptr);
    const bool read = r.read(each, file.entries_);
    const std::size_t bad = r.check_rest();
    if (bad < text.size()) {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < bad; ++i) {
            if (text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        problem = {line,
                   exchange_text::characters_in(text.substr(line_start, bad - line_start)) + 1,
                   "bytes that are not UTF-8"};
        return std::nullopt;
    }
    if (!read) {
        return std::nullopt;
    }
    return file;
}

namespace {

// Calls `take(byte, at)` for each byte of the text of `field`: quotes
// undoubled, a CR LF inside a quoted field as its line feed.
template <typename consumer>
void for_each_byte(const std::uint8_t* p, const csv_field& field, consumer take) {
    if (!field.quoted) {
        for (std::size_t i = field.first; i < field.last; ++i) {
            take(p[i], i);
        }
        return;
    }
    for (std::size_t i = field.first + 1; i + 1 < field.last; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n') {
            continue;
        }
        take(p[i], i);
        if (p[i] == '"') {
            ++i;
        }
    }
}

}  // namespace

std::string csv_file::utf8_of(std::span<const std::uint8_t> bytes, const csv_field& field) {
    std::string text;
    if (!field.present) {
        return text;
    }
    for_each_byte(bytes.data(), field,
                  [&text](std::uint8_t b, std::size_t) { text += static_cast<char>(b); });
    return text;
}

void csv_file::units(const csv_field& field, std::u16string& units) const {
    units.clear();
    if (!field.present) {
        return;
    }
    const std::string_view inside(reinterpret_cast<const char*>(bytes_.data()) + field.first + 1,
                                  field.quoted ? field.last - field.first - 2 : 0);
    if (field.quoted && inside.find('"') == std::string_view::npos &&
        inside.find('\r') == std::string_view::npos) {
        exchange_text::append_units(units, inside);
        return;
    }
    exchange_text::append_units(units, utf8(field));
}

std::pair<std::size_t, std::size_t> csv_file::position(const csv_field& field,
                                                       std::size_t index) const {
    std::string text;
    std::vector<std::size_t> at;
    for_each_byte(bytes_.data(), field, [&](std::uint8_t b, std::size_t where) {
        text += static_cast<char>(b);
        at.push_back(where);
    });
    std::size_t offset = field.quoted ? field.first + 1 : field.first;
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (units >= index) {
            offset = at[i];
            break;
        }
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead == '<' && exchange_text::notation_at(std::string_view(text).substr(i)) >= 0) {
            i += exchange_text::notation_size;
            units += 1;
        } else {
            const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            i += size;
            units += size == 4 ? 2 : 1;
        }
        offset = i < text.size() ? at[i] : field.last - (field.quoted ? 1 : 0);
    }
    return exchange_text::position_in(bytes_, field.line, field.first, offset);
}

bool starts_with_header(std::span<const std::uint8_t> bytes) {
    // The first line as UTF-8.
    std::string line;
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool big = bytes[0] == 0xFE;
        for (std::size_t i = 2; i + 1 < bytes.size() && line.size() < 4096; i += 2) {
            const char32_t u = big ? static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1])
                                   : static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
            if (u == '\n' || u == '\r') {
                break;
            }
            exchange_text::append_utf8(line, exchange_text::is_surrogate(u) ? U'?' : u);
        }
    } else {
        std::size_t i =
            bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
        for (; i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r' && line.size() < 4096;
             ++i) {
            line += static_cast<char>(bytes[i]);
        }
    }
    // One of textdump's lines starts with a quote, six identifier
    // characters, quote, comma, quote.
    if (line.size() >= 10 && line[0] == '"' && line[7] == '"' && line[8] == ',' && line[9] == '"') {
        bool digits = true;
        for (std::size_t i = 1; i <= 6; ++i) {
            digits = digits && line[i] >= '0' && line[i] <= '?';
        }
        if (digits) {
            return false;
        }
    }
    // Its cells, quoted or not, at any of the separators.
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ',';
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && cell.empty()) {
            quoted = true;
        } else if (c == ',' || c == ';' || c == '\t') {
            if (is_known_column(column_name(cell))) {
                return true;
            }
            cell.clear();
        } else {
            cell += c;
        }
    }
    return false;
}

}  // namespace textdump::csv

#include "texts/po_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "texts/exchange_text.h"

namespace textdump::po {

namespace {

// Writes units [from, to) of `units` as the inside of a PO string.
char* put_po_characters(char* out, std::u16string_view units, std::size_t from, std::size_t to) {
    return exchange_text::put_characters(out, units, from, to, texts_format::po);
}

// The same one character at a time, with no table of the forms of every
// unit: the header's strings, which are few, are written before the table
// is built, and an export whose texts all go straight from their bytes
// never needs it.
char* put_po_characters_alone(char* out, std::u16string_view units, std::size_t from,
                              std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const char16_t u = units[i];
        if (u == '\\' || u == '"') {
            *out++ = '\\';
            *out++ = static_cast<char>(u);
        } else if (u == '\n') {
            *out++ = '\\';
            *out++ = 'n';
        } else if (u == '\t') {
            *out++ = '\\';
            *out++ = 't';
        } else {
            out = exchange_text::put_character(out, units, i, texts_format::po);
        }
    }
    return out;
}

// A few bytes, with no library call for them.
char* put(char* out, std::string_view text) {
    for (const char c : text) {
        *out++ = c;
    }
    return out;
}

// A keyword and its string, as gettext writes it without wrapping: a string
// with a line feed before its end as "" and then one line for each line of
// the text, every line but the last ending in its line feed.
template <typename characters_writer>
void append_string_with(write_buffer& out, std::string_view prefix, std::string_view keyword,
                        std::u16string_view units, characters_writer put_po_characters) {
    const std::size_t n = units.size();
    // Most texts hold no line feed; a short scan tells them, four units at a
    // time.
    std::size_t first_break = n;
    {
        const char16_t* q = units.data();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            if ((q[i] == u'\n') | (q[i + 1] == u'\n') | (q[i + 2] == u'\n') | (q[i + 3] == u'\n')) {
                break;
            }
        }
        for (; i < n; ++i) {
            if (q[i] == u'\n') {
                first_break = i;
                break;
            }
        }
    }
    const bool split = first_break + 1 < n;
    char* p = out.room(prefix.size() + keyword.size() + 8 + n * (8 + prefix.size() + 4));
    p = put(p, prefix);
    p = put(p, keyword);
    *p++ = ' ';
    *p++ = '"';
    if (!split) {
        p = put_po_characters(p, units, 0, n);
        *p++ = '"';
        *p++ = '\n';
        out.commit(p);
        return;
    }
    *p++ = '"';
    *p++ = '\n';
    std::size_t from = 0;
    while (from < n) {
        const std::size_t at = units.find(u'\n', from);
        const std::size_t to = at == std::u16string_view::npos ? n : at + 1;
        p = put(p, prefix);
        *p++ = '"';
        p = put_po_characters(p, units, from, to);
        *p++ = '"';
        *p++ = '\n';
        from = to;
    }
    out.commit(p);
}

void append_string(write_buffer& out, std::string_view prefix, std::string_view keyword,
                   std::u16string_view units) {
    append_string_with(out, prefix, keyword, units, put_po_characters);
}

void append_ascii_string(write_buffer& out, std::string_view prefix, std::string_view keyword,
                         std::string_view text) {
    const std::u16string units(text.begin(), text.end());
    append_string_with(out, prefix, keyword, units, put_po_characters_alone);
}

char* put_number(char* out, std::size_t n) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// msgctxt and the entry's name.
void append_name(write_buffer& out, std::string_view prefix, const entry_name& name) {
    char* p = out.room(prefix.size() + 40);
    p = put(p, prefix);
    p = put(p, "msgctxt \"");
    for (const std::uint8_t b : name.id) {
        *p++ = line_format::digit_of(b >> 4);
        *p++ = line_format::digit_of(b & 0x0F);
    }
    if (name.occurrence > 1) {
        *p++ = '#';
        p = put_number(p, name.occurrence);
    }
    *p++ = '"';
    *p++ = '\n';
    out.commit(p);
}

void append_comment(write_buffer& out, std::string_view mark, std::string_view text) {
    out.append(mark);
    if (!text.empty()) {
        out.append(" ", 1);
        out.append(text);
    }
    out.append("\n", 1);
}

}  // namespace

void append_header(write_buffer& buffer, const header_fields& fields) {
    std::string head = "# The texts of language ";
    head += fields.letter;
    if (fields.source_letter != 0) {
        head += ", beside those of language ";
        head += fields.source_letter;
    }
    head += ", for translation.\n";
    head +=
        "# msgctxt holds each entry's identifier; a \"#.\" comment gives its index in the "
        "table.\n";
    buffer.append(head);
    std::string fields_text = "Project-Id-Version: texts of language ";
    fields_text += fields.letter;
    fields_text +=
        "\n"
        "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
        "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
        "Language-Team: LANGUAGE <LL@li.org>\n";
    if (fields.language != nullptr) {
        fields_text += "Language: ";
        fields_text += fields.language;
        fields_text += "\n";
    }
    fields_text +=
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=UTF-8\n"
        "Content-Transfer-Encoding: 8bit\n"
        "X-Generator: textdump ";
    fields_text += fields.version;
    fields_text += "\nX-Textdump-Language: ";
    fields_text += fields.letter;
    fields_text += "\n";
    if (fields.source_letter != 0) {
        fields_text += "X-Textdump-Source-Language: ";
        fields_text += fields.source_letter;
        fields_text += "\n";
    }
    append_ascii_string(buffer, "", "msgid", "");
    append_ascii_string(buffer, "", "msgstr", fields_text);
}

namespace {

template <std::size_t n>
char* put_constant(char* out, const char (&text)[n]) {
    std::memcpy(out, text, n - 1);
    return out + n - 1;
}

}  // namespace

char* put_plain_head(char* p, const exchange_text::index_digits& index,
                     std::optional<std::uint32_t> bytes, const entry_name& name) {
    p = put_constant(p, "\n#. index ");
    p = index.put(p);
    if (bytes) {
        p = exchange_text::put_count(put_constant(p, "; bytes: "), *bytes);
    }
    p = put_constant(p, "\nmsgctxt \"");
    for (const std::uint8_t b : name.id) {
        *p++ = line_format::digit_of(b >> 4);
        *p++ = line_format::digit_of(b & 0x0F);
    }
    if (name.occurrence > 1) {
        *p++ = '#';
        p = std::to_chars(p, p + 12, name.occurrence).ptr;
    }
    return put_constant(p, "\"\nmsgid \"");
}

char* put_plain_middle(char* p) {
    return put_constant(p, "\"\nmsgstr \"");
}

char* put_plain_tail(char* p) {
    return put_constant(p, "\"\n");
}

void append_entry(write_buffer& out, const exchange_entry& entry) {
    // The common entry in one piece: its index, its name and its two
    // strings, when each is written on one line.
    if (entry.translator_comments.empty() && !entry.obsolete && entry.notes.empty() &&
        !entry.fuzzy && entry.flags.empty() && !entry.previous &&
        append_plain_entry(
            out, exchange_text::index_digits(entry.index), entry.original_bytes, entry.name,
            8 * (entry.original.size() + entry.translation.size()),
            [&](char* p) { return exchange_text::put_po_line(p, entry.original); },
            [&](char* p) { return exchange_text::put_po_line(p, entry.translation); })) {
        return;
    }
    // A string of several lines: the whole entry is written again below,
    // over what was not kept.
    out.push('\n');
    for (const std::string& comment : entry.translator_comments) {
        append_comment(out, "#", comment);
    }
    if (!entry.obsolete) {
        char* p = out.room(40);
        p = put(p, "#. index ");
        p = put_number(p, entry.index);
        if (entry.original_bytes) {
            p = put(p, "; bytes: ");
            p = put_number(p, *entry.original_bytes);
        }
        *p++ = '\n';
        out.commit(p);
        for (const std::string& note : entry.notes) {
            append_comment(out, "#.", note);
        }
    }
    if (entry.fuzzy || !entry.flags.empty()) {
        std::string flags = "#,";
        if (entry.fuzzy) {
            flags += " fuzzy";
        }
        for (std::size_t i = 0; i < entry.flags.size(); ++i) {
            flags += (i > 0 || entry.fuzzy) ? ", " : " ";
            flags += entry.flags[i];
        }
        flags += '\n';
        out.append(flags);
    }
    const std::string_view prefix = entry.obsolete ? "#~ " : "";
    if (entry.previous) {
        append_string(out, entry.obsolete ? "#~| " : "#| ", "msgid", *entry.previous);
    }
    append_name(out, prefix, entry.name);
    append_string(out, prefix, "msgid", entry.original);
    append_string(out, prefix, "msgstr", entry.translation);
}

// ---- Reading ---------------------------------------------------------------

namespace {

bool is_blank(std::uint8_t c) {
    return c == ' ' || c == '\t';
}

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The escape at `p` (just after its backslash, before `end`): the byte it
// stands for and how many bytes it takes; size 0 when it is none.
struct escape {
    int byte;
    std::size_t size;
    const char* problem;
};
escape read_escape(const std::uint8_t* p, const std::uint8_t* end) {
    if (p == end) {
        return {0, 0, "a backslash at the end of a string"};
    }
    switch (*p) {
        case 'n':
            return {'\n', 1, nullptr};
        case 't':
            return {'\t', 1, nullptr};
        case 'r':
            return {'\r', 1, nullptr};
        case 'a':
            return {0x07, 1, nullptr};
        case 'b':
            return {0x08, 1, nullptr};
        case 'f':
            return {0x0C, 1, nullptr};
        case 'v':
            return {0x0B, 1, nullptr};
        case '\\':
        case '"':
        case '\'':
        case '?':
            return {*p, 1, nullptr};
        case 'x': {
            int value = 0;
            std::size_t size = 1;
            while (p + size < end && hex_digit(p[size]) >= 0) {
                value = value * 16 + hex_digit(p[size]);
                if (value > 0xFF) {
                    return {0, 0, "a \\x escape past 0xFF"};
                }
                ++size;
            }
            if (size == 1) {
                return {0, 0, "\\x without hexadecimal digits"};
            }
            return {value, size, nullptr};
        }
        default:
            break;
    }
    if (*p >= '0' && *p <= '7') {
        int value = 0;
        std::size_t size = 0;
        while (size < 3 && p + size < end && p[size] >= '0' && p[size] <= '7') {
            value = value * 8 + (p[size] - '0');
            ++size;
        }
        if (value > 0xFF) {
            return {0, 0, "an octal escape past \\377"};
        }
        return {value, size, nullptr};
    }
    return {0, 0, "an unknown escape"};
}

// Steps over what lies between two pieces of a string: blanks, line ends
// and the marks of obsolete and previous lines.
const std::uint8_t* next_piece(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end && *p != '"') {
        ++p;
    }
    return p;
}

// Calls `take(byte, at)` for each byte of the text of the string [first,
// last): escapes resolved, pieces joined; `at` is where the byte's
// character starts in the file.
template <typename consumer>
void for_each_byte(const std::uint8_t* base, const po_string& s, consumer take) {
    const std::uint8_t* p = base + s.first;
    const std::uint8_t* const end = base + s.last;
    while (p < end) {
        p = next_piece(p, end);
        if (p == end) {
            break;
        }
        ++p;  // the opening quote
        while (*p != '"') {
            if (*p == '\\') {
                const escape e = read_escape(p + 1, end);
                take(static_cast<std::uint8_t>(e.byte), p);
                p += 1 + e.size;
            } else {
                take(*p, p);
                ++p;
            }
        }
        ++p;  // the closing quote
    }
}

std::string string_bytes(const std::uint8_t* base, const po_string& s) {
    if (s.plain) {
        return std::string(reinterpret_cast<const char*>(base) + s.first + 1, s.last - s.first - 2);
    }
    std::string bytes;
    for_each_byte(base, s,
                  [&bytes](std::uint8_t b, const std::uint8_t*) { bytes += static_cast<char>(b); });
    return bytes;
}

enum class field : std::uint8_t { none, context, id, translation, previous_other, previous_id };

// The offset of the first line feed in [at, n), or n.
std::size_t find_line_feed(const std::uint8_t* p, std::size_t at, std::size_t n) {
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (; at + 16 <= n; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feed));
        if (mask != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; at < n; ++at) {
        if (p[at] == '\n') {
            return at;
        }
    }
    return n;
}

bool is_keyword_letter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || c == '_';
}

// Where the keyword at `i` ends: past its letters, before `end`. The three
// keywords of most lines, each followed by a blank, are known at once.
std::size_t keyword_end(const std::uint8_t* p, std::size_t i, std::size_t end) {
    if (end - i >= 7 && std::memcmp(p + i, "msgstr ", 7) == 0) {
        return i + 6;
    }
    if (end - i >= 6 && std::memcmp(p + i, "msgid ", 6) == 0) {
        return i + 5;
    }
    if (end - i >= 8 && std::memcmp(p + i, "msgctxt ", 8) == 0) {
        return i + 7;
    }
    std::size_t at = i;
    while (at < end && is_keyword_letter(p[at])) {
        ++at;
    }
    return at;
}

// Whether the `n` (4 to 16) bytes at `p` are those of `word`, compared as
// two words of eight or four bytes that overlap where `n` is not twice one.
template <std::size_t n>
bool same_bytes(const std::uint8_t* p, const char* word) {
    static_assert(n >= 4 && n <= 16);
    using piece = std::conditional_t<(n >= 8), std::uint64_t, std::uint32_t>;
    constexpr std::size_t size = sizeof(piece);
    piece a;
    piece b;
    piece c;
    piece d;
    std::memcpy(&a, p, size);
    std::memcpy(&b, word, size);
    std::memcpy(&c, p + n - size, size);
    std::memcpy(&d, word + n - size, size);
    return ((a ^ b) | (c ^ d)) == 0;
}

// Whether `word` is `keyword`, compared in place.
template <std::size_t n>
bool is_word(std::string_view word, const char (&keyword)[n]) {
    return word.size() == n - 1 && std::memcmp(word.data(), keyword, n - 1) == 0;
}

class reader {
  public:
    reader(std::span<const std::uint8_t> bytes, texts_problem& problem)
        : p_(bytes.data()), n_(bytes.size()), problem_(problem) {}

    // Hands the entries to `each`, or, without one, keeps them in `entries`.
    bool read(entry_consumer* each, std::vector<po_entry>& entries);

  private:
    // Keeps the first problem.
    bool fail(std::size_t at, std::string what) {
        if (!failed_) {
            problem_ = {line_, column_of(at), std::move(what)};
            failed_ = true;
        }
        return false;
    }
    bool fail_line(std::uint32_t line, std::string what) {
        if (!failed_) {
            problem_ = {line, 0, std::move(what)};
            failed_ = true;
        }
        return false;
    }
    std::size_t column_of(std::size_t at) const {
        return exchange_text::characters_in(std::string_view(
                   reinterpret_cast<const char*>(p_) + line_start_, at - line_start_)) +
               1;
    }

    bool line_of_entry(std::size_t i, std::size_t end);
    bool keyword(std::size_t i, std::size_t end, bool obsolete, bool previous);
    bool piece(std::size_t i, std::size_t end, po_string& s, bool first);
    bool flags(std::size_t i, std::size_t end);
    bool finish();
    void start_if_done(std::size_t at) {
        if (open_ && current_.translation.present) {
            finished_ = true;
        }
        if (!open_ || finished_) {
            begin(at);
        }
    }
    void begin(std::size_t at) {
        if (open_ && !finish_entry()) {
            return;
        }
        // Field by field: a whole-struct assignment of zeros is a string
        // instruction, slow to start, for every entry.
        current_.context = po_string{};
        current_.id = po_string{};
        current_.translation = po_string{};
        current_.previous_id = po_string{};
        current_.fuzzy = false;
        current_.obsolete = false;
        current_.line = line_;
        current_.comments_first = static_cast<std::uint32_t>(at);
        current_.comments_last = static_cast<std::uint32_t>(at);
        open_ = true;
        finished_ = false;
        keywords_seen_ = false;
        last_ = field::none;
    }
    bool finish_entry();
    // The first string whose escapes give bytes that are not UTF-8, kept to
    // be told once the grammar of the whole file has been checked.
    void check_escapes(const po_entry& e);
    // Where the line at `pos` ends (`end`, before a CR LF) and the next one
    // starts, found while looking at the string the line holds, if any: a
    // plain string, which needs no other look, is noted in clean_first_.
    void find_line_end(std::size_t pos, std::size_t i, std::size_t& end, std::size_t& next);
    // Checks the UTF-8 of the piece after what is checked, which the line
    // at `pos` reaches into, while its bytes are still in the cache; notes
    // where the first bytes that are not UTF-8 lie once they are found.
    void check_next_piece(std::size_t pos);
    // The common entry, as the export writes it, taken in one look from the
    // line at `pos`: comment lines ("#." or "# "), then msgctxt, msgid and
    // msgstr, each with one plain string. Leaves everything as the lines
    // read one at a time would, and returns where the next line starts; or
    // returns npos, having changed nothing, where the lines are not so.
    std::size_t plain_entry(std::size_t pos);

    const std::uint8_t* p_;
    std::size_t n_;
    texts_problem& problem_;
    std::vector<po_entry>* entries_ = nullptr;
    entry_consumer* each_ = nullptr;

  public:
    bytes_passed* passed_ = nullptr;  // told as the UTF-8 check goes through the bytes

  private:
    std::size_t taken_ = 0;    // entries handed over or kept
    std::size_t checked_ = 0;  // the bytes before this offset are UTF-8
    std::size_t bad_ = 0;      // the first bytes that are not, once found, or n_
    std::optional<texts_problem> escape_problem_;
    // The opening quote of the line's plain string, and its closing quote.
    std::size_t clean_first_ = ~std::size_t{0};
    std::size_t clean_close_ = 0;
    std::uint32_t line_ = 0;
    std::size_t line_start_ = 0;
    po_entry current_;
    bool open_ = false;
    bool finished_ = false;
    bool keywords_seen_ = false;
    bool failed_ = false;
    bool header_seen_ = false;
    field last_ = field::none;
};

bool reader::finish_entry() {
    open_ = false;
    if (failed_) {
        return false;
    }
    po_entry& e = current_;
    if (!keywords_seen_) {
        return true;  // comments alone
    }
    if (!e.id.present || !e.translation.present) {
        if (e.obsolete) {
            return true;  // an obsolete entry is of no use anyway
        }
        return fail_line(e.line,
                         !e.id.present ? "an entry without msgid" : "an entry without msgstr");
    }
    if (!e.obsolete && !e.context.present && !header_seen_ && taken_ == 0 &&
        string_bytes(p_, e.id).empty()) {
        header_seen_ = true;
        // The header: its charset must be UTF-8.
        const std::string header = string_bytes(p_, e.translation);
        const std::size_t at = header.find("charset=");
        if (at != std::string::npos) {
            std::size_t end = at + 8;
            while (end < header.size() && header[end] != '\n' && header[end] != ' ' &&
                   header[end] != ';' && header[end] != '\t') {
                ++end;
            }
            std::string charset = header.substr(at + 8, end - at - 8);
            std::string lower;
            for (const char c : charset) {
                lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            if (lower != "utf-8" && lower != "utf8") {
                return fail_line(e.translation.line, "the header gives the charset " + charset +
                                                         "; only UTF-8 PO files are read (msgconv "
                                                         "--to-code=UTF-8 converts one)");
            }
        }
        return true;
    }
    check_escapes(e);
    ++taken_;
    if (each_ != nullptr) {
        each_->take(e);
    } else {
        entries_->push_back(e);
    }
    return true;
}

void reader::check_escapes(const po_entry& e) {
    if (escape_problem_) {
        return;
    }
    // Escapes may give bytes that are not UTF-8; most entries have none.
    const auto escaped = [](const po_string& s) { return s.present && !s.plain; };
    if (!(escaped(e.context) || escaped(e.id) || escaped(e.translation) ||
          escaped(e.previous_id))) {
        return;
    }
    for (const po_string* s : {&e.context, &e.id, &e.translation, &e.previous_id}) {
        if (s->present && !s->plain) {
            const std::string text = string_bytes(p_, *s);
            if (exchange_text::first_not_utf8(text) != text.size()) {
                escape_problem_ = texts_problem{
                    s->line, 0, "a string whose escapes give bytes that are not UTF-8"};
                return;
            }
        }
    }
}

void reader::find_line_end(std::size_t pos, std::size_t i, std::size_t& end, std::size_t& next) {
    clean_first_ = ~std::size_t{0};
    // The opening quote of a string that starts the line, or that follows
    // a keyword.
    std::size_t quote = n_;
    if (i < n_ && p_[i] == '"') {
        quote = i;
    } else if (i < n_ && p_[i] == 'm') {
        std::size_t at = keyword_end(p_, i, n_);
        while (at < n_ && is_blank(p_[at])) {
            ++at;
        }
        if (at < n_ && p_[at] == '"') {
            quote = at;
        }
    }
    if (quote < n_) {
        // Where a string that is written plainly ends, or why it is not.
        const std::size_t stop = exchange_text::find_first_of(p_, quote + 1, n_, '"', '\\', '\n');
        if (stop < n_ && p_[stop] == '"') {
            std::size_t after = stop + 1;
            while (after < n_ && is_blank(p_[after])) {
                ++after;
            }
            bool ends = true;
            if (after == n_) {
                end = next = n_;
            } else if (p_[after] == '\n') {
                end = after;
                next = after + 1;
            } else if (p_[after] == '\r' && after + 1 < n_ && p_[after + 1] == '\n') {
                end = after;
                next = after + 2;
            } else {
                ends = false;
            }
            if (ends) {
                clean_first_ = quote;
                clean_close_ = stop;
                return;
            }
        }
    }
    const std::size_t found = find_line_feed(p_, pos, n_);
    next = found == n_ ? n_ : found + 1;
    end = found;
    if (end > pos && p_[end - 1] == '\r') {
        --end;
    }
}

void reader::check_next_piece(std::size_t pos) {
    // The memory behind the line is done with: a reader of the string it
    // holds comes back for its bytes only to report a problem.
    if (passed_ != nullptr) {
        passed_->passed(pos);
    }
    // A piece ends before a byte that starts a character, so that each
    // piece reads as it does in the whole; one that holds more than three
    // bytes that continue there is not UTF-8, found in the rest read whole.
    constexpr std::size_t piece = std::size_t{1} << 18;
    const auto continues = [this](std::size_t i) { return i < n_ && (p_[i] & 0xC0) == 0x80; };
    std::size_t end = std::min(n_, checked_ + piece);
    for (int back = 0; back < 3 && continues(end); ++back) {
        --end;
    }
    if (continues(end)) {
        end = n_;
    }
    const std::size_t bad = exchange_text::first_not_utf8(
        std::string_view(reinterpret_cast<const char*>(p_) + checked_, end - checked_));
    if (bad < end - checked_) {
        bad_ = checked_ + bad;
        checked_ = n_;
        return;
    }
    checked_ = end;
}

std::size_t reader::plain_entry(std::size_t pos) {
    constexpr std::size_t none = ~std::size_t{0};
    if (open_ && !current_.translation.present) {
        return none;  // the lines continue an entry
    }
    std::size_t at = pos;
    std::uint32_t lines = 0;
    while (at + 1 < n_ && p_[at] == '#' && (p_[at + 1] == '.' || p_[at + 1] == ' ')) {
        const std::size_t feed = find_line_feed(p_, at, n_);
        if (feed == n_) {
            return none;
        }
        at = feed + 1;
        ++lines;
    }
    const std::size_t keywords = at;
    // The three keyword lines: where each string's quotes are. Each is
    // set before it is read, on the only path that reads them.
    std::array<std::size_t, 3> open;
    std::array<std::size_t, 3> close;
    const auto keyword_line = [&](std::size_t k, const auto& word) {
        constexpr std::size_t size = sizeof word - 1;
        if (n_ - at < size || !same_bytes<size>(p_ + at, word)) {
            return false;
        }
        open[k] = at + size - 1;
        const std::size_t stop = exchange_text::find_first_of(p_, open[k] + 1, n_, '"', '\\', '\n');
        if (stop + 1 >= n_ || p_[stop] != '"') {
            return false;
        }
        close[k] = stop;
        if (p_[stop + 1] == '\n') {
            at = stop + 2;
        } else if (p_[stop + 1] == '\r' && stop + 2 < n_ && p_[stop + 2] == '\n') {
            at = stop + 3;
        } else {
            return false;
        }
        return true;
    };
    if (!keyword_line(0, "msgctxt \"") || !keyword_line(1, "msgid \"") ||
        !keyword_line(2, "msgstr \"")) {
        return none;
    }
    while (checked_ < at) {
        check_next_piece(pos);
    }
    if (bad_ < at) {
        return none;  // told by the lines read one at a time
    }
    // As the comment line, or the msgctxt line, that starts the entry.
    line_start_ = pos;
    begin(pos);
    if (failed_) {
        return none;
    }
    line_ += lines;
    current_.comments_last = static_cast<std::uint32_t>(keywords);
    keywords_seen_ = true;
    const std::array<po_string*, 3> strings{&current_.context, &current_.id, &current_.translation};
    for (std::size_t k = 0; k < 3; ++k) {
        po_string* string = strings[k];
        string->first = static_cast<std::uint32_t>(open[k]);
        string->last = static_cast<std::uint32_t>(close[k] + 1);
        string->line = line_ + static_cast<std::uint32_t>(k);
        string->present = true;
        string->plain = true;
    }
    line_ += 2;
    last_ = field::translation;
    return at;
}

bool reader::piece(std::size_t i, std::size_t end, po_string& s, bool first) {
    if (i == clean_first_) {
        // Looked at whole already: no backslash, no quote inside.
        if (first) {
            s.first = static_cast<std::uint32_t>(i);
            s.line = line_;
            s.present = true;
            s.plain = true;
        } else {
            s.plain = false;
        }
        s.last = static_cast<std::uint32_t>(clean_close_ + 1);
        return true;
    }
    // The piece runs from its opening quote at `i` to the last quote of the
    // line, after which only blanks may stand.
    std::size_t close = end;
    while (close > i + 1 && is_blank(p_[close - 1])) {
        --close;
    }
    if (p_[i] != '"') {
        return fail(i, "expected a string in quotes");
    }
    if (close <= i + 1 || p_[close - 1] != '"') {
        return fail(close, "expected the string's closing quote at the end of the line");
    }
    --close;
    const std::uint8_t* inside = p_ + i + 1;
    const std::size_t length = close - i - 1;
    const void* backslash = std::memchr(inside, '\\', length);
    if (backslash == nullptr) {
        const void* quote = std::memchr(inside, '"', length);
        if (quote != nullptr) {
            return fail(static_cast<std::size_t>(static_cast<const std::uint8_t*>(quote) - p_),
                        "a quote inside a string, which must be written \\\"");
        }
    } else {
        for (std::size_t at = i + 1; at < close; ++at) {
            if (p_[at] == '"') {
                return fail(at, "a quote inside a string, which must be written \\\"");
            }
            if (p_[at] == '\\') {
                const escape e = read_escape(p_ + at + 1, p_ + close);
                if (e.size == 0) {
                    return fail(at, e.problem);
                }
                at += e.size;
            }
        }
    }
    if (first) {
        s.first = static_cast<std::uint32_t>(i);
        s.line = line_;
        s.present = true;
        s.plain = backslash == nullptr;
    } else {
        s.plain = false;
    }
    s.last = static_cast<std::uint32_t>(close + 1);
    return true;
}

bool reader::flags(std::size_t i, std::size_t end) {
    std::size_t at = i;
    while (at < end) {
        std::size_t comma = at;
        while (comma < end && p_[comma] != ',') {
            ++comma;
        }
        std::size_t a = at;
        std::size_t b = comma;
        while (a < b && is_blank(p_[a])) {
            ++a;
        }
        while (b > a && is_blank(p_[b - 1])) {
            --b;
        }
        if (b - a == 5 && std::memcmp(p_ + a, "fuzzy", 5) == 0) {
            current_.fuzzy = true;
        }
        at = comma + 1;
    }
    return true;
}

bool reader::keyword(std::size_t i, std::size_t end, bool obsolete, bool previous) {
    if (p_[i] == '"') {
        po_string* s = nullptr;
        switch (last_) {
            case field::context:
                s = &current_.context;
                break;
            case field::id:
                s = &current_.id;
                break;
            case field::translation:
                s = &current_.translation;
                break;
            case field::previous_id:
                s = &current_.previous_id;
                break;
            case field::previous_other: {
                po_string ignored;
                return piece(i, end, ignored, true);
            }
            case field::none:
                return fail(i, "a string that follows no keyword");
        }
        const bool previous_piece = last_ == field::previous_id || last_ == field::previous_other;
        if (previous_piece != previous) {
            return fail(i, "a string that does not continue the one before it");
        }
        return piece(i, end, *s, false);
    }
    const std::size_t word_end = keyword_end(p_, i, end);
    const std::string_view word(reinterpret_cast<const char*>(p_) + i, word_end - i);
    if (word_end < end && p_[word_end] == '[') {
        return fail(i, "msgstr[] holds a plural form, and game texts have none");
    }
    const bool is_context = is_word(word, "msgctxt");
    const bool is_id = is_word(word, "msgid");
    if (!is_context && !is_id && is_word(word, "msgid_plural")) {
        return fail(i, "msgid_plural: game texts have no plural forms, so they cannot be put back");
    }
    std::size_t string_at = word_end;
    while (string_at < end && is_blank(p_[string_at])) {
        ++string_at;
    }
    if (!is_context && !is_id && !is_word(word, "msgstr")) {
        return fail(i, "expected msgctxt, msgid, msgstr, a string or a comment");
    }
    if (string_at == end) {
        return fail(string_at, "expected a string in quotes after " + std::string(word));
    }
    if (previous) {
        if (!open_ || finished_) {
            start_if_done(line_start_);
        }
        if (is_id) {
            last_ = field::previous_id;
            return piece(string_at, end, current_.previous_id, true);
        }
        last_ = field::previous_other;
        po_string ignored;
        return piece(string_at, end, ignored, true);
    }
    if (is_context || is_id) {
        start_if_done(line_start_);
        if (current_.id.present) {
            return fail_line(current_.line, "an entry without msgstr");
        }
        if (!keywords_seen_) {
            current_.comments_last = static_cast<std::uint32_t>(line_start_);
            keywords_seen_ = true;
            current_.obsolete = obsolete;
        }
        if (is_context) {
            if (current_.context.present) {
                return fail(i, "a second msgctxt in one entry");
            }
            last_ = field::context;
            return piece(string_at, end, current_.context, true);
        }
        last_ = field::id;
        return piece(string_at, end, current_.id, true);
    }
    if (!open_ || !current_.id.present || current_.translation.present) {
        return fail(i, current_.translation.present && open_ ? "a second msgstr in one entry"
                                                             : "msgstr without msgid");
    }
    last_ = field::translation;
    return piece(string_at, end, current_.translation, true);
}

bool reader::line_of_entry(std::size_t i, std::size_t end) {
    if (p_[i] != '#') {
        return keyword(i, end, false, false);
    }
    const std::uint8_t mark = i + 1 < end ? p_[i + 1] : ' ';
    if (mark == '~') {
        std::size_t at = i + 2;
        bool previous = false;
        if (at < end && p_[at] == '|') {
            previous = true;
            ++at;
        }
        while (at < end && is_blank(p_[at])) {
            ++at;
        }
        if (at == end) {
            return true;
        }
        return keyword(at, end, true, previous);
    }
    if (mark == '|') {
        std::size_t at = i + 2;
        while (at < end && is_blank(p_[at])) {
            ++at;
        }
        if (at == end) {
            return true;
        }
        return keyword(at, end, false, true);
    }
    // A comment: it belongs to the next entry once this one has its msgstr.
    start_if_done(line_start_);
    if (keywords_seen_) {
        return fail(i, "a comment between the keywords of an entry");
    }
    last_ = field::none;
    if (mark == ',') {
        return flags(i + 2, end);
    }
    return true;
}

bool reader::read(entry_consumer* each, std::vector<po_entry>& entries) {
    entries_ = &entries;
    each_ = each;
    if (each == nullptr) {
        // An entry takes some 60 bytes at least (the export writes about
        // 90): room reserved for that many costs address space only, and the
        // entries are seldom moved.
        entries.reserve(n_ / 48 + 16);
    }
    std::size_t pos = 0;
    if (n_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) {
        pos = 3;
    }
    // The UTF-8 is checked a piece at a time just ahead of the lines.
    checked_ = pos;
    bad_ = n_;
    line_start_ = pos;
    while (pos < n_) {
        ++line_;
        if (const std::size_t after = plain_entry(pos); after != ~std::size_t{0}) {
            pos = after;
            continue;
        }
        if (failed_) {
            return false;
        }
        line_start_ = pos;
        // Blanks never cross a line end.
        std::size_t i = pos;
        while (i < n_ && is_blank(p_[i])) {
            ++i;
        }
        std::size_t end = 0;
        std::size_t next = 0;
        find_line_end(pos, i, end, next);
        while (checked_ < next) {
            check_next_piece(pos);
        }
        if (bad_ < end) {
            problem_ = {line_, column_of(bad_), "bytes that are not UTF-8"};
            return false;
        }
        if (i > end) {
            i = end;
        }
        if (i < end && !line_of_entry(i, end)) {
            return false;
        }
        if (failed_) {
            return false;
        }
        pos = next;
    }
    if (open_ && !finish_entry()) {
        return false;
    }
    if (escape_problem_) {
        problem_ = *escape_problem_;
        return false;
    }
    return true;
}

}  // namespace

std::optional<po_file> po_file::read(std::span<const std::uint8_t> bytes, texts_problem& problem) {
    if (bytes.size() >= 0xFFFFFFF0u) {
        problem = {1, 0, "a PO file of 4 GiB or more"};
        return std::nullopt;
    }
    po_file file;
    file.bytes_ = bytes;
    reader r(bytes, problem);
    if (!r.read(nullptr, file.entries_)) {
        return std::nullopt;
    }
    return file;
}

std::optional<po_file> po_file::read(std::span<const std::uint8_t> bytes, texts_problem& problem,
                                     entry_consumer& each, bytes_passed* passed) {
    if (bytes.size() >= 0xFFFFFFF0u) {
        problem = {1, 0, "a PO file of 4 GiB or more"};
        return std::nullopt;
    }
    po_file file;
    file.bytes_ = bytes;
    reader r(bytes, problem);
    r.passed_ = passed;
    if (!r.read(&each, file.entries_)) {
        return std::nullopt;
    }
    return file;
}

void po_file::units_of(std::span<const std::uint8_t> bytes, const po_string& s,
                       std::u16string& units) {
    units.clear();
    if (!s.present) {
        return;
    }
    if (s.plain) {
        exchange_text::append_units(
            units, std::string_view(reinterpret_cast<const char*>(bytes.data()) + s.first + 1,
                                    s.last - s.first - 2));
        return;
    }
    exchange_text::append_units(units, string_bytes(bytes.data(), s));
}

std::string po_file::utf8_of(std::span<const std::uint8_t> bytes, const po_string& s) {
    return s.present ? string_bytes(bytes.data(), s) : std::string();
}

std::pair<std::size_t, std::size_t> po_file::position(const po_string& s, std::size_t index) const {
    // The text's bytes with where each starts in the file, then the units
    // counted over them as append_units makes them.
    std::string text;
    std::vector<std::size_t> at;
    for_each_byte(bytes_.data(), s, [&](std::uint8_t b, const std::uint8_t* where) {
        text += static_cast<char>(b);
        at.push_back(static_cast<std::size_t>(where - bytes_.data()));
    });
    std::size_t offset = s.first + 1;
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
        offset = i < text.size() ? at[i] : s.last - 1;
    }
    return exchange_text::position_in(bytes_, s.line, s.first, offset);
}

void po_file::comments(const po_entry& entry, std::vector<std::string>& translator,
                       std::vector<std::string>& flags) const {
    const auto* p = reinterpret_cast<const char*>(bytes_.data());
    std::size_t pos = entry.comments_first;
    while (pos < entry.comments_last) {
        std::size_t end = pos;
        while (end < entry.comments_last && p[end] != '\n') {
            ++end;
        }
        std::string_view line(p + pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            line.remove_prefix(1);
        }
        if (line == "#") {
            translator.emplace_back();
        } else if (line.size() >= 2 && line[0] == '#' && (line[1] == ' ' || line[1] == '\t')) {
            translator.emplace_back(line.substr(2));
        } else if (line.size() >= 2 && line[0] == '#' && line[1] == ',') {
            std::string_view rest = line.substr(2);
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                std::string_view flag = rest.substr(0, comma);
                while (!flag.empty() && (flag[0] == ' ' || flag[0] == '\t')) {
                    flag.remove_prefix(1);
                }
                while (!flag.empty() && (flag.back() == ' ' || flag.back() == '\t')) {
                    flag.remove_suffix(1);
                }
                if (!flag.empty() && flag != "fuzzy") {
                    flags.emplace_back(flag);
                }
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        pos = end + 1;
    }
}

}  // namespace textdump::po

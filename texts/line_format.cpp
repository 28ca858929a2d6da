#include "texts/line_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "conversion/utf8.h"
#include "conversion/utf8_check.h"
#include "conversion/utf8_decode.h"

namespace textdump {

using line_format::digit_form;
using line_format::head_characters;
using line_format::text_column;

namespace {

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string describe_character(char32_t c) {
    if (c >= 0x20 && c < 0x7F) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string out = code;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || is_surrogate(c) || c > 0x10FFFF) {
        return out;
    }
    out += " '";
    append_utf8(out, c);
    out += "'";
    return out;
}

namespace {

constexpr char32_t line_feed = 0x0A;
constexpr char32_t carriage_return = 0x0D;
constexpr char32_t dos_end_of_file = 0x1A;

// One character of the file, or what stands in the way of one.
struct decoded {
    char32_t c;
    std::size_t size;  // bytes; 0 when the bytes are not a character
};

class texts_reader {
  public:
    texts_reader(std::span<const std::uint8_t> bytes, transformation_format encoding)
        : p_(bytes.data()), n_(bytes.size()), encoding_(encoding) {}

    std::size_t size() const { return n_; }
    bool utf8() const { return encoding_ == transformation_format::utf8; }

    // The UTF-16 unit, or the UTF-8 byte, at `at`.
    char32_t code_unit(std::size_t at) const {
        return encoding_ == transformation_format::utf8 ? p_[at] : unit_at(at);
    }

    char32_t unit_at(std::size_t at) const {
        return encoding_ == transformation_format::utf16le ? p_[at] | (p_[at + 1] << 8)
                                                           : (p_[at] << 8) | p_[at + 1];
    }

    // The character at `at` (< size()).
    decoded decode(std::size_t at) const {
        if (encoding_ == transformation_format::utf8) {
            return decode_utf8(at);
        }
        if (at + 2 > n_) {
            return {0, 0};
        }
        // A surrogate without its partner is a unit as it stands: row S
        // copies any two bytes, and its dump gives them back.
        const char32_t u = unit_at(at);
        if (is_high_surrogate(u) && at + 4 <= n_) {
            const char32_t low = unit_at(at + 2);
            if (is_low_surrogate(low)) {
                return {0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4};
            }
        }
        return {u, 2};
    }

    // What is wrong with the bytes at `at`, where decode found no character.
    std::string why_not_a_character(std::size_t at) const {
        if (encoding_ != transformation_format::utf8) {
            return "the file ends inside a UTF-16 unit";
        }
        std::string text = "bytes that are not UTF-8:";
        // The lead byte and the continuation bytes after it.
        std::size_t end = at + 1;
        while (end < n_ && end < at + 4 && (p_[end] & 0xC0) == 0x80) {
            ++end;
        }
        for (std::size_t i = at; i < end; ++i) {
            char cell[8];
            std::snprintf(cell, sizeof cell, " %02X", p_[i]);
            text += cell;
        }
        // A surrogate written as if it were a character, as some tools do
        // for one without its partner.
        if (p_[at] == 0xED && end == at + 3 && p_[at + 1] >= 0xA0) {
            char cell[160];
            std::snprintf(
                cell, sizeof cell,
                " (the UTF-16 surrogate %04X, which UTF-8 cannot carry: a text that "
                "holds one can only be kept in a UTF-16 texts file)",
                static_cast<unsigned>(0xD000 | (p_[at + 1] & 0x3F) << 6 | (p_[at + 2] & 0x3F)));
            text += cell;
        }
        return text;
    }

    // The number of characters in [from, to), bytes that are all characters.
    std::size_t characters(std::size_t from, std::size_t to) const {
        std::size_t count = 0;
        if (encoding_ == transformation_format::utf8) {
            for (std::size_t i = from; i < to; ++i) {
                count += (p_[i] & 0xC0) != 0x80;
            }
            return count;
        }
        for (std::size_t i = from; i + 1 < to; i += 2) {
            count += !second_of_pair(i);
        }
        return count;
    }

    // Whether the UTF-16 unit at `at` is the low surrogate of a pair; the
    // unit before a line is a line end or a byte-order mark, never a high
    // surrogate.
    bool second_of_pair(std::size_t at) const {
        return is_low_surrogate(unit_at(at)) && at >= 2 && is_high_surrogate(unit_at(at - 2));
    }

    // The offset of the first character `c` (a CR or an LF) in [from, to),
    // or `to`; bytes that are not characters on the way are not looked at.
    std::size_t find(std::size_t from, char32_t c) const { return find(from, c, n_); }
    std::size_t find(std::size_t from, char32_t c, std::size_t to) const {
        if (from >= to) {
            return to;
        }
        if (encoding_ == transformation_format::utf8) {
            const void* found = std::memchr(p_ + from, static_cast<int>(c), to - from);
            return found == nullptr
                       ? to
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p_);
        }
        // The unit's low byte found by the library's search, which is much
        // faster than any loop here, then taken if it starts a unit and the
        // other byte is zero.
        const bool big_endian = encoding_ == transformation_format::utf16be;
        std::size_t i = from + (big_endian ? 1 : 0);
        while (i < to) {
            const void* found = std::memchr(p_ + i, static_cast<int>(c), to - i);
            if (found == nullptr) {
                break;
            }
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p_);
            const std::size_t start = big_endian ? at - 1 : at;
            if ((start - from) % 2 == 0 && start + 2 <= to && unit_at(start) == c) {
                return start;
            }
            i = at + 1;
        }
        return to;
    }

    // Checks that [from, to) holds only characters: the offset of the first
    // bytes that are not one, or `to`.
    std::size_t first_bad(std::size_t from, std::size_t to) const {
        if (encoding_ == transformation_format::utf8) {
            return from + first_not_utf8(byte_view(p_ + from, to - from));
        }
        // Every whole UTF-16 unit is taken as it stands; only a last byte
        // that makes no unit is not one.
        return (to - from) % 2 == 0 ? to : to - 1;
    }

  private:
    // The rules of RFC 3629: no overlong forms, no surrogates, nothing above
    // U+10FFFF.
    decoded decode_utf8(std::size_t at) const {
        const std::uint8_t lead = p_[at];
        if (lead < 0x80) {
            return {lead, 1};
        }
        std::size_t extra;
        char32_t c;
        char32_t least;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return {0, 0};
        }
        if (at + extra >= n_) {
            return {0, 0};
        }
        for (std::size_t j = 1; j <= extra; ++j) {
            const std::uint8_t next = p_[at + j];
            if ((next & 0xC0) != 0x80) {
                return {0, 0};
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || is_surrogate(c)) {
            return {0, 0};
        }
        return {c, extra + 1};
    }

    const std::uint8_t* p_;
    std::size_t n_;
    transformation_format encoding_;
};

// The encoding by the byte-order mark; without one, by the first line's
// opening quote: a zero second byte (22 00) is UTF-16LE, a zero first byte
// (00 22) UTF-16BE, anything else UTF-8.
transformation_format detect_encoding(std::span<const std::uint8_t> bytes, std::size_t& start) {
    const std::size_t n = bytes.size();
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        start = 2;
        return transformation_format::utf16le;
    }
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        start = 2;
        return transformation_format::utf16be;
    }
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
        return transformation_format::utf8;
    }
    start = 0;
    if (n >= 2 && bytes[1] == 0x00) {
        return transformation_format::utf16le;
    }
    return n >= 2 && bytes[0] == 0x00 ? transformation_format::utf16be
                                      : transformation_format::utf8;
}

// Where the lines end: before the run of line ends that editors and tools
// may leave after the last line, and before a DOS end-of-file byte 0x1A
// after that run (in UTF-16 the unit 001A, or the one byte that makes an
// odd count). No line ends in a CR or an LF: each ends in its closing quote
// or, for an empty text, in the comma. No byte before `low` (`start`, or a
// whole number of units after it) is looked at: the end found is then
// `low` or after it.
std::size_t end_of_lines(std::span<const std::uint8_t> bytes, std::size_t start,
                         transformation_format encoding, std::size_t low) {
    std::size_t n = bytes.size();
    const auto line_end = [](unsigned c) { return c == carriage_return || c == line_feed; };
    if (encoding == transformation_format::utf8) {
        if (n > low && bytes[n - 1] == dos_end_of_file) {
            --n;
        }
        while (n > low && line_end(bytes[n - 1])) {
            --n;
        }
        return n;
    }
    const bool little = encoding == transformation_format::utf16le;
    const auto unit_before = [&](std::size_t at) {
        return little ? bytes[at - 2] | bytes[at - 1] << 8 : bytes[at - 2] << 8 | bytes[at - 1];
    };
    if ((n - start) % 2 == 1) {
        if (n <= low || bytes[n - 1] != dos_end_of_file) {
            return n;  // a cut unit, which the reader reports
        }
        --n;
    } else if (n - low >= 2 && unit_before(n) == dos_end_of_file) {
        n -= 2;
    }
    while (n - low >= 2 && line_end(unit_before(n))) {
        n -= 2;
    }
    return n;
}

const char* line_end_name(texts_line_end end) {
    return end == texts_line_end::cr ? "CR" : end == texts_line_end::cr_lf ? "CR LF" : "LF";
}

// The message for a line whose line end is not the file's.
std::string mixed_line_ends(texts_line_end file_end, texts_line_end other) {
    std::string what = "this line ends in ";
    what += line_end_name(other);
    what += ", but the file's first line ends in ";
    what += line_end_name(file_end);
    what += "; every line must end the same way";
    return what;
}

// Whether the ten characters at `line` are those of `head`, one or two
// bytes each: a few word compares of fixed sizes, no library call for each
// line.
bool same_head(const std::uint8_t* line, const std::uint8_t* head, std::size_t unit) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, line, 8);
    std::memcpy(&b, head, 8);
    if (unit == 1) {
        std::uint16_t c = 0;
        std::uint16_t d = 0;
        std::memcpy(&c, line + 8, 2);
        std::memcpy(&d, head + 8, 2);
        return ((a ^ b) | (c ^ d)) == 0;
    }
    std::uint64_t c = 0;
    std::uint64_t d = 0;
    std::uint32_t e = 0;
    std::uint32_t f = 0;
    std::memcpy(&c, line + 8, 8);
    std::memcpy(&d, head + 8, 8);
    std::memcpy(&e, line + 16, 4);
    std::memcpy(&f, head + 16, 4);
    return ((a ^ b) | (c ^ d) | (e ^ f)) == 0;
}

std::string identifier_text(const entry_id& id) {
    const std::array<char, 6> digits = digit_form(id);
    return std::string(digits.data(), digits.size());
}

// What is wrong with the start or the end of the line [pos, end), whose
// bytes are all characters (of `unit` bytes or more), against the ten
// characters `head` that must start it.
texts_problem head_problem(const texts_reader& reader, std::size_t pos, std::size_t end,
                           std::size_t unit, const std::array<char, head_characters>& head) {
    std::size_t at = pos;
    for (std::size_t column = 1; column < text_column; ++column) {
        if (column == head_characters && at >= end) {
            break;  // the line ends after the comma: an empty text, if the identifier is right
        }
        const char32_t c = at < end ? reader.decode(at).c : 0;
        const auto found = [&] {
            return at < end ? describe_character(c) : std::string("the end of the line");
        };
        if (column >= 2 && column <= 7) {
            if (at >= end || c < '0' || c > '?') {
                return {0, column,
                        "expected an identifier digit ('0'-'9' or ':'-'?'), found " + found()};
            }
        } else if (at >= end || c != static_cast<char32_t>(head[column - 1])) {
            return {0, column,
                    std::string("expected '") + head[column - 1] + "', found " + found()};
        }
        at += reader.decode(at).size;
    }
    const std::string expected(head.begin() + line_format::digits_at,
                               head.begin() + line_format::digits_at + 6);
    std::string digits;
    for (std::size_t i = 0; i < 6; ++i) {
        digits += static_cast<char>(reader.code_unit(pos + unit * (line_format::digits_at + i)));
    }
    if (digits != expected) {
        return {0, 2,
                "identifier " + digits + ", but the table's next entry is " + expected +
                    " (a missing, extra or out-of-order line)"};
    }
    if (end == at) {
        return {0, text_column,
                "expected the text and its closing '\"', found the end of the line"};
    }
    // The last character may be a surrogate pair or a UTF-8 sequence.
    std::size_t last_at = end - unit;
    while (last_at > at && reader.characters(last_at, end) == 0) {
        last_at -= unit;
    }
    return {0, reader.characters(pos, last_at) + 1,
            "expected the closing '\"' at the end of the line, found " +
                describe_character(reader.decode(last_at).c)};
}

// Whether a line ends in the LF at `at`, in a line that starts at
// `line_start`: the character before it ends a line (the closing quote, or
// the comma of an empty text) and a line's head follows it (quote, six
// identifier digits, quote, comma).
bool ends_line(const texts_reader& reader, std::size_t line_start, std::size_t at,
               std::size_t unit) {
    if (at < line_start + unit) {
        return false;
    }
    const char32_t before = reader.code_unit(at - unit);
    if (before != '"' && before != ',') {
        return false;
    }
    const std::size_t next = at + unit;
    if (next + (head_characters - 1) * unit > reader.size()) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < head_characters; ++i) {
        const char32_t c = reader.code_unit(next + i * unit);
        const bool digit = i >= line_format::digits_at && i < line_format::digits_at + 6;
        if (digit ? c < '0' || c > '?' : c != static_cast<char32_t>("\"000000\","[i])) {
            return false;
        }
    }
    return true;
}

// How the file's first line ends. The first CR tells, as a text never holds
// one, unless an LF ends the first line before it; a text may hold an LF
// only where lines end in CR or CR LF. A file of one line tells by what
// follows its end of lines in `whole`; no CR at all means LF.
texts_line_end line_end_of(const texts_reader& reader, const texts_reader& whole, std::size_t start,
                           std::size_t first_cr, std::size_t unit) {
    const std::size_t n = reader.size();
    if (first_cr == n && !(n + unit <= whole.size() && whole.code_unit(n) == carriage_return)) {
        return texts_line_end::lf;
    }
    const texts_line_end cr_end =
        first_cr + 2 * unit <= whole.size() && whole.code_unit(first_cr + unit) == line_feed
            ? texts_line_end::cr_lf
            : texts_line_end::cr;
    const std::size_t first_lf = reader.find(start, line_feed, first_cr);
    return first_lf < first_cr && ends_line(reader, start, first_lf, unit) ? texts_line_end::lf
                                                                           : cr_end;
}

struct other_end {
    std::size_t line;
    texts_line_end end;
};

// In a file whose lines end in `file_end`, CR or CR LF: the first of lines
// 1 to `last` that ends otherwise, in LF, CR LF or CR, as an editor that
// shows all three sees them.
std::optional<other_end> other_line_end(const texts_reader& reader, std::size_t start,
                                        std::size_t unit, texts_line_end file_end,
                                        std::size_t last) {
    const std::size_t n = reader.size();
    std::size_t pos = start;
    for (std::size_t line = 1; line <= last && pos < n; ++line) {
        const std::size_t end = reader.find(pos, carriage_return);
        for (std::size_t lf = reader.find(pos, line_feed, end); lf < end;
             lf = reader.find(lf + unit, line_feed, end)) {
            if (ends_line(reader, pos, lf, unit)) {
                return other_end{line, texts_line_end::lf};
            }
        }
        // A line's end that the file's last unit follows, or a cut one,
        // tells nothing.
        if (end + 2 * unit > n) {
            break;
        }
        const bool then_lf = reader.code_unit(end + unit) == line_feed;
        if (then_lf != (file_end == texts_line_end::cr_lf)) {
            return other_end{line, then_lf ? texts_line_end::cr_lf : texts_line_end::cr};
        }
        pos = end + (then_lf ? 2 : 1) * unit;
    }
    return std::nullopt;
}

// Where the line loop stopped, and why.
enum class stop_reason : std::uint8_t {
    extra_line,       // a line after the table's last entry
    stray_cr,         // a CR in a file whose lines end in LF
    not_a_character,  // bytes that are not a character, at `bad`
    lone_cr,          // a CR without its LF in a file whose lines end in CR LF
    head,             // the line [pos, end) is not of the form
    missing_lines,    // the file ended before the table did
};

struct read_stop {
    stop_reason reason;
    std::size_t line;
    std::size_t pos;  // the line's start
    std::size_t end;  // the line's end
};

// The problem for the reader's stop: kept out of the line loop, which
// stays small.
[[gnu::cold]] texts_problem problem_at(const texts_reader& reader, std::size_t start,
                                       std::size_t unit, texts_line_end file_end,
                                       std::span<const entry_id> ids, std::size_t bad,
                                       const read_stop& stop, bytes_ahead* ahead,
                                       std::size_t file_size) {
    if (ahead != nullptr) {
        ahead->ahead(file_size);  // a problem is told from bytes anywhere before it
    }
    const std::size_t n = reader.size();
    texts_problem problem{stop.line, 0, {}};
    switch (stop.reason) {
        case stop_reason::extra_line:
            problem.what = "an extra line: the table has " + std::to_string(ids.size()) +
                           (ids.size() == 1 ? " text" : " texts");
            break;
        case stop_reason::stray_cr: {
            const std::size_t cr = reader.find(stop.pos, carriage_return);
            const bool then_lf = cr + 2 * unit <= n && reader.code_unit(cr + unit) == line_feed;
            problem.what =
                mixed_line_ends(file_end, then_lf ? texts_line_end::cr_lf : texts_line_end::cr);
            return problem;  // where lines end in LF, nothing before it was taken amiss
        }
        case stop_reason::not_a_character:
            problem.column = reader.characters(stop.pos, bad) + 1;
            problem.what = reader.why_not_a_character(bad);
            break;
        case stop_reason::lone_cr:
            problem.what = mixed_line_ends(texts_line_end::cr_lf, texts_line_end::cr);
            break;
        case stop_reason::head: {
            const std::size_t k = stop.line - 1;
            problem =
                head_problem(reader, stop.pos, stop.end, unit, line_format::line_head(ids[k]));
            problem.line = stop.line;
            break;
        }
        case stop_reason::missing_lines: {
            const std::size_t k = stop.line - 1;
            problem.what = "expected the line of identifier " + identifier_text(ids[k]) +
                           ", found the end of the file (the table has " +
                           std::to_string(ids.size()) + (ids.size() == 1 ? " text)" : " texts)");
            break;
        }
    }
    // A problem in a file whose lines end in CR or CR LF may come of a line
    // that ends otherwise before it, which the reader took for part of a
    // text or the start of a line.
    if (file_end != texts_line_end::lf) {
        if (const std::optional<other_end> other =
                other_line_end(reader, start, unit, file_end, problem.line)) {
            problem = {other->line, 0, mixed_line_ends(file_end, other->end)};
        }
    }
    return problem;
}

// How far a reader goes between the times it tells that it passed bytes.
constexpr std::size_t pass_step = std::size_t{1} << 20;

// The first bad bytes in [from, to) as the reader finds them, UTF-8
// checked a step at a time, each step ending before a byte that starts a
// character, so that no sequence is cut: `make_ready` told before each,
// `passed` after each.
template <class ready_function>
std::size_t first_bad_passing(const texts_reader& reader, std::size_t from, std::size_t to,
                              bytes_passed* passed, bool stepped, ready_function&& make_ready) {
    if (!reader.utf8()) {
        return reader.first_bad(from, to);  // which looks at no byte
    }
    if (passed == nullptr && !stepped) {
        make_ready(to);
        return reader.first_bad(from, to);
    }
    while (to - from > pass_step) {
        make_ready(from + pass_step);
        std::size_t end = from + pass_step;
        while (end > from && (reader.code_unit(end) & 0xC0) == 0x80) {
            --end;
        }
        if (end == from) {
            break;
        }
        const std::size_t bad = reader.first_bad(from, end);
        if (bad < end) {
            return bad;
        }
        if (passed != nullptr) {
            passed->passed(end);
        }
        from = end;
    }
    make_ready(to);
    return reader.first_bad(from, to);
}

// What a reader may look at around a place it has found (the line's head
// after a line end, the LF after a CR), beyond it.
constexpr std::size_t look_margin = 64;

}  // namespace

std::optional<texts_file> texts_file::read(std::span<const std::uint8_t> bytes,
                                           std::span<const entry_id> ids, texts_problem& problem,
                                           bytes_passed* passed, bytes_ahead* ahead) {
    texts_file file;
    file.bytes_ = bytes;
    file.ids_ = ids;
    // The bytes before `ready`, and those from `tail` on, may be looked at;
    // the others only once `ahead` has been told (make_ready), with a margin
    // after them.
    const std::size_t size = bytes.size();
    std::size_t ready = size;
    std::size_t tail = size;
    const auto make_ready = [&](std::size_t end) {
        if (ready < size && end + look_margin > ready) {
            ready = ahead->ahead(end + look_margin);
        }
    };
    if (ahead != nullptr) {
        tail = ahead->ready_tail();
        ready = ahead->ahead(look_margin);
    }
    std::size_t pos = 0;
    file.encoding_ = detect_encoding(bytes, pos);
    const std::size_t start = pos;
    const std::size_t unit = file.encoding_ == transformation_format::utf8 ? 1 : 2;
    // The lines, without what may follow the last one. The run of line ends
    // after them is looked at from the end, in the file's last bytes; should
    // it reach their start, every byte is made ready and it is looked at
    // again.
    const std::size_t lowest =
        ready < tail && tail > start ? start + (tail - start + unit - 1) / unit * unit : start;
    std::size_t n = end_of_lines(bytes, start, file.encoding_, std::min(lowest, size));
    if (lowest > start && n <= lowest) {
        make_ready(size);
        n = end_of_lines(bytes, start, file.encoding_, start);
    }
    const texts_reader reader(bytes.first(n), file.encoding_);

    // The first line end, CR or LF, looked for a step at a time: a first LF
    // that ends a line tells LF without a search of the whole file for a
    // CR, which a file of LF lines has none of; else the first CR tells,
    // which a file of CR lines has at its first line's end.
    constexpr std::size_t cr_step = std::size_t{64} << 10;
    std::size_t cr = n;
    std::size_t lf = n;
    for (std::size_t from = pos; from < n && cr == n && lf == n;) {
        std::size_t to = from + std::min(n - from, cr_step);
        to -= to < n ? (to - from) % unit : 0;  // whole units
        make_ready(to);
        const std::size_t found_cr = reader.find(from, carriage_return, to);
        const std::size_t found_lf = reader.find(from, line_feed, to);
        cr = found_cr < to ? found_cr : n;
        lf = found_lf < to ? found_lf : n;
        from = to;
    }
    const bool lf_first = lf < cr && ends_line(reader, start, lf, unit);
    if (!lf_first && cr == n && lf < n) {
        make_ready(n);  // the first CR is looked for in every line
    }
    file.line_end_ =
        lf_first ? texts_line_end::lf
                 : line_end_of(reader, texts_reader(bytes, file.encoding_), start,
                               cr == n && lf < n ? reader.find(lf, carriage_return) : cr, unit);
    const char32_t terminator = file.line_end_ == texts_line_end::lf ? line_feed : carriage_return;
    // Where lines end in LF, the first CR ends a line otherwise. It is
    // looked for a step ahead of the lines, while their bytes are at hand;
    // `stray_cr` is n until one is found, and every byte before
    // `cr_searched` has been looked at.
    std::size_t stray_cr = n;
    std::size_t cr_searched = file.line_end_ == texts_line_end::lf ? pos : n;

    // Every character is checked in one pass first; the line loop then only
    // looks for line ends, and reports the bytes that are not a character
    // when it reaches their line, after any problem in an earlier line.
    const std::size_t bad = first_bad_passing(reader, pos, n, passed, ahead != nullptr, make_ready);

    file.texts_.reserve(ids.size());
    std::size_t line = 1;
    const auto stop = [&](stop_reason reason, std::size_t line_end) {
        problem = problem_at(reader, start, unit, file.line_end_, ids, bad,
                             {reason, line, pos, line_end}, ahead, size);
        return std::nullopt;
    };
    // The ten characters before a text as they lie in the file, the
    // identifier digits filled in for each line.
    std::uint8_t head[2 * head_characters] = {};
    const std::size_t head_size = unit * head_characters;
    const std::size_t low = file.encoding_ == transformation_format::utf16be ? 1 : 0;
    const std::array<char, head_characters> head_chars =
        line_format::line_head(ids.empty() ? entry_id{} : ids[0]);
    for (std::size_t i = 0; i < head_characters; ++i) {
        head[unit * i + low] = static_cast<std::uint8_t>(head_chars[i]);
    }
    // Where a line's end is looked for up to: the bytes made ready, less
    // the margin, a whole number of units from where the lines start.
    const auto line_limit = [&] {
        const std::size_t to = ready == size ? n : std::min(n, ready - look_margin);
        return to < n ? to - (to - start) % unit : n;
    };
    std::size_t limit = line_limit();
    std::size_t next_pass = pass_step;
    for (; pos < n; ++line) {
        const std::size_t k = line - 1;
        if (passed != nullptr && pos >= next_pass) {
            passed->passed(pos);
            next_pass = pos + pass_step;
        }
        if (k == ids.size()) {
            return stop(stop_reason::extra_line, pos);
        }
        std::size_t end = reader.find(pos, terminator, limit);
        if (end == limit && limit < n) {
            // The line goes on into bytes not yet made ready: a step more.
            for (std::size_t from = limit;;) {
                make_ready(from + pass_step);
                limit = line_limit();
                const std::size_t found = reader.find(from, terminator, limit);
                if (found < limit || limit == n) {
                    end = found;
                    break;
                }
                from = limit;
            }
        }
        if (cr_searched < end) {
            // A whole number of units from where the lines start.
            const std::size_t step = std::min(n - cr_searched, cr_step);
            const std::size_t to = std::max(end, cr_searched + step - step % unit);
            make_ready(to);
            stray_cr = reader.find(cr_searched, carriage_return, to);
            cr_searched = stray_cr < to ? n : to;
            if (stray_cr == to) {
                stray_cr = n;
            }
        }
        if (stray_cr < end) {
            return stop(stop_reason::stray_cr, end);
        }
        if (bad < end) {
            return stop(stop_reason::not_a_character, end);
        }
        std::size_t next = end == n ? n : end + unit;
        if (file.line_end_ == texts_line_end::cr_lf && end != n) {
            if (next + unit > n) {
                return stop(stop_reason::not_a_character, end);  // a cut unit after the CR
            }
            if (reader.code_unit(next) != line_feed) {
                return stop(stop_reason::lone_cr, end);
            }
            next += unit;
        }

        // The quote, the identifier digits, quote, comma, quote; then the
        // text and the closing quote as the line's last character.
        if (file.encoding_ == transformation_format::utf16le) {
            // The form textdump writes: the head as it writes it.
            line_format::utf16le::write_line_head(head, ids[k].data());
        } else {
            const std::array<char, 6> digits = digit_form(ids[k]);
            for (std::size_t i = 0; i < 6; ++i) {
                head[unit * (line_format::digits_at + i) + low] =
                    static_cast<std::uint8_t>(digits[i]);
            }
        }
        if (end - pos < text_column * unit ||
            reader.code_unit(end - unit) != static_cast<char32_t>(line_format::closing_quote) ||
            !same_head(bytes.data() + pos, head, unit)) {
            // An empty text as spreadsheets write it: the line ends right
            // after the comma.
            if (end - pos == head_size - unit &&
                std::memcmp(bytes.data() + pos, head, head_size - unit) == 0) {
                file.texts_.push_back({end, end});
                pos = next;
                continue;
            }
            return stop(stop_reason::head, end);
        }
        file.texts_.push_back({pos + head_size, end - unit});
        pos = next;
    }
    if (file.texts_.size() < ids.size()) {
        return stop(stop_reason::missing_lines, pos);
    }
    make_ready(size);
    return file;
}

void texts_file::text_units(std::size_t k, std::u16string& units) const {
    const std::span<const std::uint8_t> text = text_bytes(k);
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    switch (encoding_) {
        case transformation_format::utf16le:
            units.resize(n / 2);
            if constexpr (std::endian::native == std::endian::little) {
                if (n > 0) {
                    std::memcpy(units.data(), p, n);
                }
            } else {
                for (std::size_t i = 0; i < n / 2; ++i) {
                    units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
                }
            }
            return;
        case transformation_format::utf16be:
            units.resize(n / 2);
            for (std::size_t i = 0; i < n / 2; ++i) {
                units[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
            }
            return;
        case transformation_format::utf8:
            break;
    }
    // The reader checked every sequence. Should the bytes have changed since
    // (another process rewriting a mapped file), nothing is read past the
    // file's bytes nor written past the units; the run then finds the file
    // changed.
    units.resize(utf16_room(n));
    const auto readable = static_cast<std::size_t>(bytes_.data() + bytes_.size() - p);
    units.resize(decode_utf8(text, readable, units.data()));
}

std::span<const char16_t> texts_file::text_view(std::size_t k, std::u16string& room) const {
    const std::span<const std::uint8_t> text = text_bytes(k);
    if (std::endian::native == std::endian::little && encoding_ == transformation_format::utf16le &&
        reinterpret_cast<std::uintptr_t>(text.data()) % alignof(char16_t) == 0) {
        // Bytes, which anything may be read through, laid out as the units.
        return {reinterpret_cast<const char16_t*>(text.data()), text.size() / 2};
    }
    text_units(k, room);
    return room;
}

std::size_t texts_file::column_of(std::size_t k, std::size_t index) const {
    std::u16string units;
    text_units(k, units);
    std::size_t column = text_column;
    for (std::size_t i = 0; i < index && i < units.size(); ++i) {
        column += !(is_low_surrogate(units[i]) && i > 0 && is_high_surrogate(units[i - 1]));
    }
    return column;
}

}  // namespace textdump

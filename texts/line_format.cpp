#include "texts/line_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace textdump {

using line_format::digit_form;
using line_format::head_characters;
using line_format::text_column;

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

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
        const char32_t u = unit_at(at);
        if (!is_surrogate(u)) {
            return {u, 2};
        }
        if (is_high_surrogate(u) && at + 4 <= n_) {
            const char32_t low = unit_at(at + 2);
            if (is_low_surrogate(low)) {
                return {0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4};
            }
        }
        return {u, 0};
    }

    // What is wrong with the bytes at `at`, where decode found no character.
    std::string why_not_a_character(std::size_t at) const {
        if (encoding_ != transformation_format::utf8) {
            if (at + 2 > n_) {
                return "the file ends inside a UTF-16 unit";
            }
            char text[64];
            std::snprintf(text, sizeof text, "an unpaired UTF-16 surrogate %04X",
                          static_cast<unsigned>(unit_at(at)));
            return text;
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
            count += !is_low_surrogate(unit_at(i));
        }
        return count;
    }

    // The offset of the first character `c` (a CR or an LF) from `from`, or
    // size(); bytes that are not characters on the way are not looked at.
    std::size_t find(std::size_t from, char32_t c) const {
        if (from >= n_) {
            return n_;
        }
        if (encoding_ == transformation_format::utf8) {
            const void* found = std::memchr(p_ + from, static_cast<int>(c), n_ - from);
            return found == nullptr
                       ? n_
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p_);
        }
        // The unit's low byte found by the library's search, which is much
        // faster than any loop here, then taken if it starts a unit and the
        // other byte is zero.
        const bool big_endian = encoding_ == transformation_format::utf16be;
        std::size_t i = from + (big_endian ? 1 : 0);
        while (i < n_) {
            const void* found = std::memchr(p_ + i, static_cast<int>(c), n_ - i);
            if (found == nullptr) {
                break;
            }
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p_);
            const std::size_t start = big_endian ? at - 1 : at;
            if ((start - from) % 2 == 0 && start + 2 <= n_ && unit_at(start) == c) {
                return start;
            }
            i = at + 1;
        }
        return n_;
    }

    // Checks that [from, to) holds only characters: the offset of the first
    // bytes that are not one, or `to`.
    std::size_t first_bad(std::size_t from, std::size_t to) const {
        std::size_t i = from;
        if (encoding_ == transformation_format::utf8) {
            while (i < to) {
                if constexpr (std::endian::native == std::endian::little) {
                    // Plain ASCII eight bytes at a time.
                    if (i + 8 <= to && (word_at(i) & 0x8080808080808080u) == 0) {
                        i += 8;
                        continue;
                    }
                }
                const std::uint8_t lead = p_[i];
                if (lead < 0x80) {
                    ++i;
                    continue;
                }
                // The two- and three-byte forms that need no more than their
                // continuation bytes, as most letters take.
                const auto follows = [this, to](std::size_t at) {
                    return at < to && (p_[at] & 0xC0) == 0x80;
                };
                if (lead >= 0xC2 && lead <= 0xDF && follows(i + 1)) {
                    i += 2;
                    continue;
                }
                if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && follows(i + 1) &&
                    follows(i + 2)) {
                    i += 3;
                    continue;
                }
                const decoded d = decode_utf8(i);
                if (d.size == 0 || i + d.size > to) {
                    return i;
                }
                i += d.size;
            }
            return to;
        }
        // Sixteen units at a time while none of them is a surrogate.
        const bool little = encoding_ == transformation_format::utf16le;
        const std::uint64_t mask = little ? 0xF800F800F800F800u : 0x00F800F800F800F8u;
        const std::uint64_t surrogate = little ? 0xD800D800D800D800u : 0x00D800D800D800D8u;
        const auto no_surrogate = [&](std::size_t at) {
            return zero_lanes((word_at(at) & mask) ^ surrogate) == 0;
        };
        while (i < to) {
            if constexpr (std::endian::native == std::endian::little) {
                while (i + 32 <= to && no_surrogate(i) && no_surrogate(i + 8) &&
                       no_surrogate(i + 16) && no_surrogate(i + 24)) {
                    i += 32;
                }
                if (i + 8 <= to && no_surrogate(i)) {
                    i += 8;
                    continue;
                }
            }
            const decoded d = decode(i);
            if (d.size == 0 || i + d.size > to) {
                return i;
            }
            i += d.size;
        }
        return to;
    }

  private:
    // Non-zero when a 16-bit lane of `word` is zero; exact about whether
    // there is one.
    static constexpr std::uint64_t zero_lanes(std::uint64_t word) {
        return (word - 0x0001000100010001u) & ~word & 0x8000800080008000u;
    }
    std::uint64_t word_at(std::size_t at) const {
        std::uint64_t word;
        std::memcpy(&word, p_ + at, 8);
        return word;
    }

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

// The encoding by the byte-order mark; without one, a first line that starts
// with the quote as a UTF-16LE unit (22 00) is UTF-16LE, anything else UTF-8.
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
    return n >= 2 && bytes[1] == 0x00 ? transformation_format::utf16le
                                      : transformation_format::utf8;
}

// Whether the ten characters at `line` are those of `head`, one or two
// bytes each: a few word compares, no library call for each line.
bool same_head(const std::uint8_t* line, const std::uint8_t* head, std::size_t unit) {
    std::uint64_t a[3] = {};
    std::uint64_t b[3] = {};
    const std::size_t size = 10 * unit;
    std::memcpy(a, line, size);
    std::memcpy(b, head, size);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
}

std::string identifier_text(const entry_id& id) {
    const std::array<char, 6> digits = digit_form(id);
    return std::string(digits.data(), digits.size());
}

// What is wrong with the start or the end of the line [pos, end), whose
// bytes are all characters, against the ten characters `head` that must
// start it.
texts_problem head_problem(const texts_reader& reader, std::size_t pos, std::size_t end,
                           const std::array<char, head_characters>& head) {
    std::size_t at = pos;
    for (std::size_t column = 1; column < text_column; ++column) {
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
        digits += static_cast<char>(reader.code_unit(pos + (at - pos) / 10 * (1 + i)));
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
    const std::size_t unit = (at - pos) / 10;
    std::size_t last_at = end - unit;
    while (last_at > at && reader.characters(last_at, end) == 0) {
        last_at -= unit;
    }
    return {0, reader.characters(pos, last_at) + 1,
            "expected the closing '\"' at the end of the line, found " +
                describe_character(reader.decode(last_at).c)};
}

}  // namespace

std::optional<texts_file> texts_file::read(std::span<const std::uint8_t> bytes,
                                           std::span<const entry_id> ids, texts_problem& problem) {
    texts_file file;
    file.bytes_ = bytes;
    file.ids_ = ids;
    std::size_t pos = 0;
    file.encoding_ = detect_encoding(bytes, pos);
    const texts_reader reader(bytes, file.encoding_);
    const std::size_t n = reader.size();
    const std::size_t unit = file.encoding_ == transformation_format::utf8 ? 1 : 2;

    // The first carriage return tells how lines end: a text never holds one.
    const std::size_t first_cr = reader.find(pos, carriage_return);
    if (first_cr == n) {
        file.line_end_ = texts_line_end::lf;
    } else if (first_cr + 2 * unit <= n && reader.code_unit(first_cr + unit) == line_feed) {
        file.line_end_ = texts_line_end::cr_lf;
    } else {
        file.line_end_ = texts_line_end::cr;
    }
    const char32_t terminator = file.line_end_ == texts_line_end::lf ? line_feed : carriage_return;

    // Every character is checked in one pass first; the line loop then only
    // looks for line ends, and reports the bytes that are not a character
    // when it reaches their line, after any problem in an earlier line.
    const std::size_t bad = reader.first_bad(pos, n);

    file.texts_.reserve(ids.size());
    std::size_t line = 1;
    auto fail = [&](std::size_t column, std::string what) {
        problem = {line, column, std::move(what)};
        return std::nullopt;
    };
    // The ten characters before a text as they lie in the file, the
    // identifier digits filled in for each line.
    std::uint8_t head[2 * head_characters] = {};
    const std::size_t head_size = unit * head_characters;
    const std::size_t low = file.encoding_ == transformation_format::utf16be ? 1 : 0;
    std::array<char, head_characters> expected =
        line_format::line_head(ids.empty() ? entry_id{} : ids[0]);
    for (std::size_t i = 0; i < head_characters; ++i) {
        head[unit * i + low] = static_cast<std::uint8_t>(expected[i]);
    }
    for (; pos < n; ++line) {
        const std::size_t k = line - 1;
        if (k == ids.size()) {
            return fail(0, "an extra line: the table has " + std::to_string(ids.size()) +
                               (ids.size() == 1 ? " text" : " texts"));
        }
        const std::size_t end = reader.find(pos, terminator);
        if (bad < end) {
            return fail(reader.characters(pos, bad) + 1, reader.why_not_a_character(bad));
        }
        std::size_t next = end == n ? n : end + unit;
        if (file.line_end_ == texts_line_end::cr_lf && end != n) {
            if (next + unit > n || reader.code_unit(next) != line_feed) {
                return fail(reader.characters(pos, end) + 1,
                            "a carriage return without the line feed that ends every line "
                            "before it");
            }
            next += unit;
        }

        // The quote, the identifier digits, quote, comma, quote; then the
        // text and the closing quote as the line's last character.
        const std::array<char, 6> digits = digit_form(ids[k]);
        for (std::size_t i = 0; i < 6; ++i) {
            head[unit * (line_format::digits_at + i) + low] = static_cast<std::uint8_t>(digits[i]);
        }
        if (end - pos < text_column * unit ||
            reader.code_unit(end - unit) != static_cast<char32_t>(line_format::closing_quote) ||
            !same_head(bytes.data() + pos, head, unit)) {
            std::copy(digits.begin(), digits.end(), expected.begin() + line_format::digits_at);
            problem = head_problem(reader, pos, end, expected);
            problem.line = line;
            return std::nullopt;
        }
        file.texts_.push_back({pos + head_size, end - unit});
        pos = next;
    }
    if (file.texts_.size() < ids.size()) {
        const std::size_t k = file.texts_.size();
        return fail(0, "expected the line of identifier " + identifier_text(ids[k]) +
                           ", found the end of the file (the table has " +
                           std::to_string(ids.size()) + (ids.size() == 1 ? " text)" : " texts)"));
    }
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
    // The reader checked every sequence.
    units.resize(n);
    char16_t* out = units.data();
    std::size_t o = 0;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            out[o++] = lead;
            i += 1;
        } else if (lead < 0xE0) {
            out[o++] = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        } else if (lead < 0xF0) {
            out[o++] = static_cast<char16_t>((lead & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 |
                                             (p[i + 2] & 0x3F));
            i += 3;
        } else {
            const char32_t c = (lead & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 |
                               (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
            out[o++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            i += 4;
        }
    }
    units.resize(o);
}

std::size_t texts_file::column_of(std::size_t k, std::size_t index) const {
    std::u16string units;
    text_units(k, units);
    std::size_t column = text_column;
    for (std::size_t i = 0; i < index && i < units.size(); ++i) {
        column += !is_low_surrogate(units[i]);
    }
    return column;
}

}  // namespace textdump

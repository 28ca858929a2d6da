/*
 * Turns UTF-16 units, single-byte text and UTF-16LE bytes into the escaped UTF-8 of the exchange
 * formats and back, spells and reads entry names, and finds positions for messages. On the way
 * out, form_of works out a unit's bytes once, tables keep the results, and the put_ functions copy
 * them; a form of 0 marks a unit a table cannot settle, which goes to put_character or makes the
 * function return null. The put_ functions write through a bare pointer and check no room, so the
 * caller must provide it first. On the way in, decode_units decodes UTF-8 and resolves the
 * <U+XXXX> notation.
 */
#include "texts/exchange_text.h"

#include "conversion/three_byte_blocks.h"
#include "conversion/utf8_check.h"
#include "conversion/utf8_decode.h"

#include <bit>
#include <cstring>
#include <vector>

namespace textdump {

const char* format_name(texts_format format) {
    switch (format) {
        case texts_format::lines:
            return "line format";
        case texts_format::po:
            return "PO";
        case texts_format::csv:
            return "CSV";
        case texts_format::xliff:
            return "XLIFF";
    }
    // The switch names every enumerator, so only a value outside the enumeration gets here.
    return "?";
}

// The first entry takes no suffix and read_name refuses "#1", so that a name has a single
// spelling.
std::string name_text(const entry_name& name) {
    const std::array<char, 6> digits = line_format::digit_form(name.id);
    std::string text(digits.data(), digits.size());
    if (name.occurrence > 1) {
        text += '#';
        text += std::to_string(name.occurrence);
    }
    return text;
}

// Splits at the first '#', reads the number behind it, then restores lost zeros if asked, and last
// turns the six characters into three bytes. Without a '#' the occurrence stays 1.
std::optional<entry_name> read_name(std::string_view text, bool leading_zeros_lost) {
    const std::size_t hash = text.find('#');
    std::string_view digits = text.substr(0, hash);
    entry_name name;
    if (hash != std::string_view::npos) {
        const std::string_view number = text.substr(hash + 1);
        // Nine digits at most keep n below 1,000,000,000, well within 32 bits. A leading zero is
        // refused, so 000001#02 is no second spelling of 000001#2.
        if (number.empty() || number.size() > 9 || number[0] == '0') {
            return std::nullopt;
        }
        std::uint32_t n = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            n = 10 * n + static_cast<std::uint32_t>(c - '0');
        }
        if (n < 2) {
            return std::nullopt;
        }
        name.occurrence = n;
    }
    // Declared out here because `digits` may view it until the end of the function.
    std::string padded;
    // Only decimal digits are padded: 123 becomes 000123, while a short run holding one of ':' to
    // '?' is refused, as is an empty one by the length test below.
    if (digits.size() < 6 && leading_zeros_lost && !digits.empty()) {
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        padded.assign(6 - digits.size(), '0');
        padded += digits;
        digits = padded;
    }
    if (digits.size() != 6) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const char high = digits[2 * i];
        const char low = digits[2 * i + 1];
        // A digit is one of the sixteen consecutive characters '0' to '?', so subtracting '0'
        // gives 0 to 15. The pair "1?" gives 0x1F, and 000123 gives the bytes 00, 01, 23.
        if (high < '0' || high > '?' || low < '0' || low > '?') {
            return std::nullopt;
        }
        name.id[i] = static_cast<std::uint8_t>((high - '0') << 4 | (low - '0'));
    }
    return name;
}

namespace exchange_text {

namespace {

// Takes capitals only, as put_notation writes them; a notation with small letters therefore stays
// ordinary text.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

template <typename view>
int notation_in(view text) {
    // The length is tested first, so that the indexes below lie inside the text. What follows the
    // closing '>' is not looked at.
    if (text.size() < notation_size || text[0] != '<' || text[1] != 'U' || text[2] != '+' ||
        text[7] != '>') {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = 3; i < 7; ++i) {
        const int digit = hex_value(static_cast<char32_t>(text[i]));
        if (digit < 0) {
            return -1;
        }
        unit = unit << 4 | digit;
    }
    // A well-formed notation of a unit that read_as_notation does not accept also gives -1, and
    // its characters then stand for themselves.
    return read_as_notation(static_cast<char32_t>(unit)) ? unit : -1;
}

}  // namespace

int notation_at(std::u16string_view text) {
    return notation_in(text);
}
int notation_at(std::string_view text) {
    return notation_in(text);
}

// Writes exactly eight bytes, with leading zeros kept: 0x000A becomes <U+000A>.
char* put_notation(char* out, char16_t u) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out[0] = '<';
    out[1] = 'U';
    out[2] = '+';
    out[3] = digits[u >> 12];
    out[4] = digits[(u >> 8) & 0xF];
    out[5] = digits[(u >> 4) & 0xF];
    out[6] = digits[u & 0xF];
    out[7] = '>';
    return out + notation_size;
}

namespace {

// What the unit `u` is written as in a string of `format`: up to three
// bytes, first byte lowest, and their count in the top byte; 0 for the
// units that need put_character (the notation, surrogates, '<') and, when
// `line_feed_apart`, the line feed, which is left to the caller.
std::uint32_t form_of(std::uint32_t u, texts_format format, bool line_feed_apart) {
    // The count in the top byte makes even the form of unit 0 nonzero, so 0 is free to mean "no
    // form". U+00E9 is C3 A9 in UTF-8 and packs to 0x0200A9C3.
    const auto pack = [](std::uint32_t count, std::uint32_t b0, std::uint32_t b1,
                         std::uint32_t b2) { return count << 24 | b2 << 16 | b1 << 8 | b0; };
    if (format == texts_format::po && (u == '\\' || u == '"')) {
        return pack(2, '\\', u, 0);
    }
    // Must come before the PO line feed below, which would otherwise give it a form and hide it
    // from the caller.
    if (line_feed_apart && u == '\n') {
        return 0;
    }
    if (format == texts_format::po && u == '\n') {
        return pack(2, '\\', 'n', 0);
    }
    if (format == texts_format::po && u == '\t') {
        return pack(2, '\\', 't', 0);
    }
    if (format == texts_format::csv && u == '"') {
        return pack(2, '"', '"', 0);
    }
    // A surrogate's bytes depend on its neighbour, and a form is made from one unit alone;
    // put_character sees the whole text.
    if (is_surrogate(u) || u == '<' || written_as_notation(static_cast<char16_t>(u), format)) {
        return 0;
    }
    if (u < 0x80) {
        return pack(1, u, 0, 0);
    }
    if (u < 0x800) {
        return pack(2, 0xC0 | (u >> 6), 0x80 | (u & 0x3F), 0);
    }
    return pack(3, 0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F));
}

// The forms of every unit in one format.
class unit_forms {
  public:
    // `line_feed_apart`: the line feed is left to the caller too.
    explicit unit_forms(texts_format format, bool line_feed_apart = false) : forms_(0x10000) {
        // The counter is wider than a unit, since a 16-bit one would wrap to 0 and never reach
        // 0x10000. With all 65,536 forms filled, any char16_t is a valid index.
        for (std::uint32_t u = 0; u < 0x10000; ++u) {
            forms_[u] = form_of(u, format, line_feed_apart);
        }
    }
    std::uint32_t operator[](char16_t u) const { return forms_[u]; }
    const std::uint32_t* data() const { return forms_.data(); }

  private:
    std::vector<std::uint32_t> forms_;
};

// Stores a form's bytes at `out`: four bytes stored, as many kept as the
// form has, what lies past them written over next.
inline char* put_form(char* out, std::uint32_t form) {
    // The caller needs room for four bytes even where the last form has one. On a little-endian
    // machine the fourth byte stored is the count, which is never among those kept.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &form, 4);
    } else {
        out[0] = static_cast<char>(form);
        out[1] = static_cast<char>(form >> 8);
        out[2] = static_cast<char>(form >> 16);
    }
    return out + (form >> 24);
}

}  // namespace

namespace {

// Units [from, to) of `units` through a table of forms. The index and the
// table are kept in registers: neither is written where the bytes go, and
// the rare unit that needs put_character moves a copy of the index.
char* put_through(const std::uint32_t* forms, char* out, std::u16string_view units,
                  std::size_t from, std::size_t to, texts_format format) {
    const char16_t* p = units.data();
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t form = forms[p[i]];
        if (form != 0) [[likely]] {
            out = put_form(out, form);
        } else if (format == texts_format::po && p[i] == u'\n') {
            // Left out of the table only where the caller stops at a line
            // feed before the end.
            if (i + 1 < to) {
                // In put_po_line, "a\nb" ends here with null, while "a\n" is written whole with
                // its line feed as an escape.
                return nullptr;
            }
            out[0] = '\\';
            out[1] = 'n';
            out += 2;
        } else {
            // put_character takes the index by reference and may use more than one unit; the
            // loop's own step then goes on from where it left off.
            std::size_t at = i;
            out = put_character(out, units, at, format);
            i = at;
        }
    }
    return out;
}

}  // namespace

char* put_characters(char* out, std::u16string_view units, std::size_t from, std::size_t to,
                     texts_format format) {
    // Each table is built on the first call and shared by later ones; initialization of a local
    // static is thread-safe.
    static const unit_forms po_forms(texts_format::po);
    static const unit_forms csv_forms(texts_format::csv);
    const unit_forms& forms = format == texts_format::po ? po_forms : csv_forms;
    return put_through(forms.data(), out, units, from, to, format);
}

// Expects one line, with a line feed at its end at most. Null means a line feed lies earlier, and
// what was written at `out` so far is to be disregarded.
char* put_po_line(char* out, std::u16string_view units) {
    static const unit_forms forms(texts_format::po, true);
    return put_through(forms.data(), out, units, 0, units.size(), texts_format::po);
}

byte_forms forms_of_bytes(const std::array<char16_t, 256>& units, texts_format format) {
    byte_forms forms{};
    for (std::size_t b = 0; b < 256; ++b) {
        // A byte mapped to unit 0 gets no form, so put_bytes gives up on a text that holds it. For
        // PO the line feed does the same, leaving the splitting into lines to the caller.
        forms[b] = units[b] == 0 ? 0 : form_of(units[b], format, format == texts_format::po);
    }
    return forms;
}

// Gives null at the first byte without a form; the bytes already written then count for nothing.
char* put_bytes(char* out, const std::uint8_t* bytes, std::size_t n, const byte_forms& forms) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t form = forms[bytes[i]];
        if (form == 0) [[unlikely]] {
            return nullptr;
        }
        out = put_form(out, form);
    }
    return out;
}

low_unit_forms forms_of_low_units(texts_format format) {
    low_unit_forms forms{};
    for (std::uint32_t u = 0; u < forms.size(); ++u) {
        // put_utf16le looks up units below 0x800 here, so the table has to reach that far.
        forms[u] = form_of(u, format, format == texts_format::po);
    }
    return forms;
}

char* put_utf16le(char* out, const std::uint8_t* bytes, std::size_t n,
                  const low_unit_forms& forms) {
    const std::size_t units = n / 2;
    // Blocks of eight three-byte characters go whole; the units of any
    // other block one at a time.
    std::size_t end = 0;
    for (std::size_t i = 0; i < units; ++i) {
        // Blocks are tried again after every eight single units. With 20 units of which the first
        // 16 go as blocks, i becomes 16 and end 20, and the last four go singly. A surrogate pair
        // may carry i one past end, hence the >= test.
        if (i >= end) {
            std::size_t done = 0;
            out = put_three_byte_blocks(out, bytes + 2 * i, units - i, done);
            i += done;
            end = units - i < 8 ? units : i + 8;
            // The blocks may have used up the text, and the read below would then go past its last
            // unit.
            if (i >= units) {
                break;
            }
        }
        const std::uint32_t u = bytes[2 * i] | std::uint32_t{bytes[2 * i + 1]} << 8;
        // These units take three bytes without a lookup: 0x4E2D becomes E4 B8 AD.
        if (u >= 0x800 && !is_surrogate(u)) [[likely]] {
            out[0] = static_cast<char>(0xE0 | (u >> 12));
            out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (u & 0x3F));
            out += 3;
        } else if (u < 0x800) {
            const std::uint32_t form = forms[u];
            if (form == 0) {
                return nullptr;
            }
            out = put_form(out, form);
        } else {
            // At the end of the text `next` is 0, which is no low surrogate, so a lone high one
            // there gives null like any other unpaired half.
            const std::uint32_t next =
                i + 1 < units ? bytes[2 * i + 2] | std::uint32_t{bytes[2 * i + 3]} << 8 : 0;
            if (!is_high_surrogate(u) || !is_low_surrogate(next)) {
                return nullptr;
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written F0 9F 98 80.
            const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            out[0] = static_cast<char>(0xF0 | (c >> 18));
            out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
            out += 4;
            ++i;
        }
    }
    // An odd last byte is taken as a unit of its own value, at most 0xFF and so within the table.
    if (n % 2 != 0) {
        const std::uint32_t form = forms[bytes[n - 1]];
        if (form == 0) {
            return nullptr;
        }
        out = put_form(out, form);
    }
    return out;
}

char* put_text(char* out, std::u16string_view units, texts_format format) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        out = put_character(out, units, i, format);
    }
    return out;
}

void append_text(std::string& out, std::u16string_view units, texts_format format) {
    const std::size_t before = out.size();
    // Makes room for eight bytes a unit, the length of the notation, then cuts the string to what
    // was written. `end` stays valid because nothing reallocates in between.
    out.resize(before + 8 * units.size());
    char* end = put_text(out.data() + before, units, format);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// `readable` is how many bytes from `p` on may be read, which the decoder is told apart from the
// `n` that belong to the text.
std::size_t decode_units(const std::uint8_t* p, std::size_t n, std::size_t readable,
                         char16_t* out) {
    char16_t* const start = out;
    std::size_t i = 0;
    while (i < n) {
        // The notation starts with '<', which few texts hold: the bytes up
        // to the next one are decoded whole. Units never outnumber the bytes
        // they come from, so each piece's room lies within the text's.
        const void* found = std::memchr(p + i, '<', n - i);
        const std::size_t stop =
            found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p) : n;
        out += decode_utf8(byte_view(p + i, stop - i), readable - i, out);
        i = stop;
        // No '<' is left at the end; going on would add one the text does not hold.
        if (i == n) {
            break;
        }
        // The view ends at n, so a notation cut off there is not completed from readable bytes
        // behind the text.
        const int unit = notation_at(std::string_view(reinterpret_cast<const char*>(p) + i, n - i));
        if (unit >= 0) {
            *out++ = static_cast<char16_t>(unit);
            i += notation_size;
        } else {
            *out++ = u'<';
            // Passes the '<' alone, so that in "<<U+" the second one is still tested as the start
            // of a notation.
            i += 1;
        }
    }
    return static_cast<std::size_t>(out - start);
}

// Grows `units` to the most the text can need, decodes in place behind what it held, and cuts off
// the rest.
void append_units(std::u16string& units, std::string_view text) {
    const std::size_t before = units.size();
    units.resize(before + utf16_room(text.size()));
    const std::size_t added = decode_units(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size(), text.size(), units.data() + before);
    units.resize(before + added);
}

std::size_t first_not_utf8(std::string_view text) {
    return textdump::first_not_utf8(
        byte_view(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::size_t first_not_utf8(std::string_view text, bytes_passed* passed, std::size_t offset) {
    if (passed == nullptr) {
        return first_not_utf8(text);
    }
    // A piece ends before a byte that starts a character (or that no
    // character holds), so that each piece reads as it does in the whole.
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto continues = [&text](std::size_t i) {
            return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        };
        std::size_t end = std::min(text.size(), at + piece);
        // A character has at most three continuing bytes, so three steps back reach its start. If
        // C3 is the last byte of a piece and A9 would begin the next, the end moves back by one
        // and both go into the next piece.
        for (int back = 0; back < 3 && continues(end); ++back) {
            --end;
        }
        if (continues(end)) {
            // More than three bytes that continue: not UTF-8, found in the
            // rest read whole.
            end = text.size();
        }
        const std::size_t bad = first_not_utf8(text.substr(at, end - at));
        if (bad < end - at) {
            // The check counts from the start of the piece, so `at` is added to give a place in
            // the whole text.
            return at + bad;
        }
        at = end;
        // Told only after a piece has passed, with `offset` added to count from where the caller's
        // bytes begin.
        passed->passed(offset + at);
    }
    return text.size();
}

std::size_t characters_in(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Counts the bytes that do not continue a character, so the two bytes of U+00E9 count
        // once.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

std::pair<std::size_t, std::size_t> position_in(std::span<const std::uint8_t> bytes,
                                                std::size_t line, std::size_t first,
                                                std::size_t offset) {
    // `line` is the line `first` lies on, but `first` may be in its middle; going back to the
    // line's start makes the column count what stands before it too.
    std::size_t line_start = first;
    while (line_start > 0 && bytes[line_start - 1] != '\n') {
        --line_start;
    }
    for (std::size_t i = first; i < offset; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column =
        characters_in(std::string_view(reinterpret_cast<const char*>(bytes.data()) + line_start,
                                       offset - line_start)) +
        1;
    return {line, column};
}

}  // namespace exchange_text

}  // namespace textdump

#include "texts/xliff_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/entry_table.h"

namespace textdump::xliff {

// ---- Writing ---------------------------------------------------------------

namespace {

template <std::size_t n>
char* put_constant(char* out, const char (&text)[n]) {
    std::memcpy(out, text, n - 1);
    return out + n - 1;
}

// What each unit is written as in character data: up to three bytes, first
// byte lowest, and their count in the top byte; 0 for the units written
// apart (markup characters, placeholders, surrogates).
class unit_forms {
  public:
    unit_forms() : forms_(0x10000) {
        for (std::uint32_t u = 0; u < 0x10000; ++u) {
            if (u == '&' || u == '<' || u == '>' || exchange_text::is_surrogate(u) ||
                needs_placeholder(static_cast<char16_t>(u))) {
                continue;
            }
            std::uint32_t form;
            if (u < 0x80) {
                form = 1u << 24 | u;
            } else if (u < 0x800) {
                form = 2u << 24 | (0x80 | (u & 0x3F)) << 8 | (0xC0 | (u >> 6));
            } else {
                form = 3u << 24 | (0x80 | (u & 0x3F)) << 16 | (0x80 | ((u >> 6) & 0x3F)) << 8 |
                       (0xE0 | (u >> 12));
            }
            forms_[u] = form;
        }
    }
    const std::uint32_t* data() const { return forms_.data(); }

  private:
    std::vector<std::uint32_t> forms_;
};

// The most bytes a placeholder takes.
constexpr std::size_t placeholder_room = 64;

char* put_placeholder(char* out, char16_t u, std::uint32_t id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out = put_constant(out, "<ph id=\"");
    out = std::to_chars(out, out + 12, id).ptr;
    out = put_constant(out, "\" ctype=\"x-unit\">U+");
    out[0] = digits[u >> 12];
    out[1] = digits[(u >> 8) & 0xF];
    out[2] = digits[(u >> 4) & 0xF];
    out[3] = digits[u & 0xF];
    return put_constant(out + 4, "</ph>");
}

const std::uint32_t* forms_table() {
    static const unit_forms table;
    return table.data();
}

// Unit i of the `n` at `q` as character data at `p` (a surrogate pair as
// one character, stepping i past its second half); false, with nothing
// written, for a unit that needs a placeholder.
inline bool put_character(char*& p, const std::uint32_t* forms, const char16_t* q, std::size_t& i,
                          std::size_t n) {
    const char16_t u = q[i];
    const std::uint32_t form = forms[u];
    if (form != 0) [[likely]] {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &form, 4);
        } else {
            p[0] = static_cast<char>(form);
            p[1] = static_cast<char>(form >> 8);
            p[2] = static_cast<char>(form >> 16);
        }
        p += form >> 24;
    } else if (u == '&') {
        p = put_constant(p, "&amp;");
    } else if (u == '<') {
        p = put_constant(p, "&lt;");
    } else if (u == '>') {
        p = put_constant(p, "&gt;");
    } else if (exchange_text::is_high_surrogate(u) && i + 1 < n &&
               exchange_text::is_low_surrogate(q[i + 1])) {
        const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (q[i + 1] - 0xDC00);
        p[0] = static_cast<char>(0xF0 | (c >> 18));
        p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (c & 0x3F));
        p += 4;
        ++i;
    } else {
        return false;
    }
    return true;
}

// `units` as character data at `p`, which has room for six bytes a unit;
// null, with what was written left over, at a unit that needs a
// placeholder.
char* put_plain(char* p, std::u16string_view units) {
    const std::uint32_t* forms = forms_table();
    const char16_t* q = units.data();
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!put_character(p, forms, q, i, n)) {
            return nullptr;
        }
    }
    return p;
}

// `units` as character data, with a placeholder for each unit XML cannot
// hold.
void append_text(write_buffer& out, std::u16string_view units) {
    const std::uint32_t* forms = forms_table();
    const char16_t* q = units.data();
    const std::size_t n = units.size();
    std::uint32_t placeholders = 0;
    std::size_t i = 0;
    while (i < n) {
        // Room for a piece at up to six bytes a unit.
        const std::size_t stop = std::min(n, i + 8192);
        char* p = out.room(6 * (stop - i) + placeholder_room);
        for (; i < stop; ++i) {
            if (!put_character(p, forms, q, i, n)) {
                // Past the six bytes counted for this unit: room again.
                out.commit(p);
                p = out.room(6 * (stop - i) + placeholder_room);
                p = put_placeholder(p, q[i], ++placeholders);
            }
        }
        out.commit(p);
    }
}

// UTF-8 text with the markup characters escaped, and U+FFFD for each
// character XML cannot hold (a note has no placeholders).
void append_escaped(write_buffer& out, std::string_view text) {
    char* p = out.room(6 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        const bool not_a_character = b == 0xEF && i + 2 < text.size() &&
                                     static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                     (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
        if ((b < 0x20 && b != '\t' && b != '\n') || not_a_character) {
            p = put_constant(p, "\xEF\xBF\xBD");
            i += not_a_character ? 2 : 0;
        } else if (c == '&') {
            p = put_constant(p, "&amp;");
        } else if (c == '<') {
            p = put_constant(p, "&lt;");
        } else if (c == '>') {
            p = put_constant(p, "&gt;");
        } else if (c == '"') {
            p = put_constant(p, "&quot;");
        } else {
            *p++ = c;
        }
    }
    out.commit(p);
}

// Each byte of an identifier as two digits: in an id (hexadecimal) and in a
// name (':'-'?' for 0xA-0xF), first digit lowest; the name's pair 0 where a
// digit is '<' (for 0xC), which needs its escape.
struct digit_pairs {
    std::array<std::uint16_t, 256> id{};
    std::array<std::uint16_t, 256> name{};
    constexpr digit_pairs() {
        constexpr char hex[] = "0123456789abcdef";
        for (unsigned b = 0; b < 256; ++b) {
            id[b] = static_cast<std::uint16_t>(hex[b >> 4] | hex[b & 0x0F] << 8);
            if ((b >> 4) != 0xC && (b & 0x0F) != 0xC) {
                name[b] = static_cast<std::uint16_t>(line_format::digit_of(b >> 4) |
                                                     line_format::digit_of(b & 0x0F) << 8);
            }
        }
    }
};
constexpr digit_pairs pairs_of_digits;

inline char* put_pair(char* out, std::uint16_t pair) {
    out[0] = static_cast<char>(pair & 0xFF);
    out[1] = static_cast<char>(pair >> 8);
    return out + 2;
}

// The name as an attribute's value: the digit '<' (for 0xC) escaped.
char* put_name(char* out, const entry_name& name) {
    for (const std::uint8_t b : name.id) {
        const std::uint16_t pair = pairs_of_digits.name[b];
        if (pair != 0) [[likely]] {
            out = put_pair(out, pair);
            continue;
        }
        for (const unsigned nibble : {unsigned{b} >> 4, unsigned{b} & 0x0Fu}) {
            if (nibble == 0xC) {
                out = put_constant(out, "&lt;");
            } else {
                *out++ = line_format::digit_of(nibble);
            }
        }
    }
    if (name.occurrence > 1) {
        *out++ = '#';
        out = std::to_chars(out, out + 12, name.occurrence).ptr;
    }
    return out;
}

char* put_id(char* out, const entry_name& name) {
    for (const std::uint8_t b : name.id) {
        out = put_pair(out, pairs_of_digits.id[b]);
    }
    if (name.occurrence > 1) {
        *out++ = '_';
        out = std::to_chars(out, out + 12, name.occurrence).ptr;
    }
    return out;
}

bool starts_with_line_break(std::u16string_view text) {
    return !text.empty() && text.front() == u'\n';
}
bool ends_with_line_break(std::u16string_view text) {
    return !text.empty() && text.back() == u'\n';
}

void append_note(write_buffer& out, std::string_view from, std::string_view text) {
    out.append("<note from=\"");
    out.append(from);
    out.append("\">");
    append_escaped(out, text);
    out.append("</note>\n");
}

}  // namespace

std::string unit_id(const entry_name& name) {
    char text[24];
    return std::string(text, put_id(text, name));
}

std::optional<entry_name> name_of_id(std::string_view id) {
    std::string digits(id);
    for (char& c : digits) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(':' + (c - 'a'));
        } else if (c == '_') {
            c = '#';
        } else if (c == ':' || c == '#' || (c > ':' && c <= '?')) {
            return std::nullopt;  // the id form has none of these
        }
    }
    return read_name(digits);
}

void append_header(write_buffer& out, const header_fields& fields) {
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- The texts of language ";
    head += fields.letter;
    if (fields.source_letter != 0) {
        head += ", beside those of language ";
        head += fields.source_letter;
    }
    head +=
        ", for translation. resname holds each entry's identifier; maxbytes and a note give the "
        "bytes its original takes. -->\n"
        "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
        "<file original=\"texts of language ";
    head += fields.letter;
    head += "\" source-language=\"";
    if (fields.source_letter != 0) {
        head += fields.source_language != nullptr ? fields.source_language : "und";
        head += "\"";
        if (fields.language != nullptr) {
            head += " target-language=\"";
            head += fields.language;
            head += "\"";
        }
    } else {
        head += fields.language != nullptr ? fields.language : "und";
        head += "\"";
    }
    head +=
        " datatype=\"plaintext\" tool-id=\"textdump\">\n"
        "<header>\n"
        "<tool tool-id=\"textdump\" tool-name=\"textdump\" tool-version=\"";
    head += fields.version;
    head +=
        "\"/>\n"
        "</header>\n"
        "<body>\n";
    out.append(head);
}

void append_footer(write_buffer& out) {
    out.append("</body>\n</file>\n</xliff>\n");
}

namespace {

// The start tag of the unit, and the start of its source.
char* put_head(char* p, const exchange_entry& entry, bool approved) {
    p = put_constant(p, "<trans-unit id=\"");
    if (entry.obsolete) {
        p = put_constant(p, "obsolete-");
        p = std::to_chars(p, p + 24, entry.index).ptr;
    } else {
        p = put_id(p, entry.name);
    }
    p = put_constant(p, "\" resname=\"");
    p = put_name(p, entry.name);
    *p++ = '"';
    if (entry.original_bytes && *entry.original_bytes > 0) {
        p = put_constant(p, " maxbytes=\"");
        char* const bytes = p;
        p = std::to_chars(p, p + 12, *entry.original_bytes).ptr;
        const std::size_t digits = static_cast<std::size_t>(p - bytes);
        p = put_constant(p, "\" maxwidth=\"");
        if (entry.original_width == *entry.original_bytes) {
            // A single-byte set's: the same figure.
            std::memmove(p, bytes, digits);
            p += digits;
        } else {
            p = std::to_chars(p, p + 12, entry.original_width).ptr;
        }
        p = put_constant(p, "\" size-unit=\"char\"");
    }
    if (entry.obsolete) {
        p = put_constant(p, " translate=\"no\"");
    }
    if (approved) {
        p = put_constant(p, " approved=\"yes\"");
    }
    return put_constant(p, " xml:space=\"preserve\">\n<source>");
}

char* put_index_note(char* p, const exchange_entry& entry) {
    p = put_constant(p, "<note from=\"textdump\">index ");
    p = std::to_chars(p, p + 24, entry.index).ptr;
    if (entry.original_bytes) {
        p = put_constant(p, "; bytes: ");
        p = std::to_chars(p, p + 12, *entry.original_bytes).ptr;
    }
    return put_constant(p, "</note>\n");
}

}  // namespace

void append_entry(write_buffer& out, const exchange_entry& entry) {
    const bool translated = !entry.translation.empty();
    // gettext's checks want a translation to start and end with a line break
    // where its original does; the PO form marks one that does not fuzzy.
    const bool breaks_differ =
        starts_with_line_break(entry.original) != starts_with_line_break(entry.translation) ||
        ends_with_line_break(entry.original) != ends_with_line_break(entry.translation);
    const bool approved = translated && !entry.fuzzy && !breaks_differ;
    // The common unit in one piece: no notes, comments, previous original or
    // placeholder.
    if (entry.notes.empty() && entry.translator_comments.empty() && !entry.previous &&
        !entry.obsolete) {
        char* p = out.room(512 + 6 * (entry.original.size() + entry.translation.size()));
        p = put_head(p, entry, approved);
        p = put_plain(p, entry.original);
        if (p != nullptr && !translated) {
            p = put_constant(p, "</source>\n<target state=\"needs-translation\"/>\n");
        } else if (p != nullptr) {
            p = entry.fuzzy
                    ? put_constant(p, "</source>\n<target state=\"needs-review-translation\">")
                    : put_constant(p, "</source>\n<target state=\"translated\">");
            p = put_plain(p, entry.translation);
            if (p != nullptr) {
                p = put_constant(p, "</target>\n");
            }
        }
        if (p != nullptr) {
            p = put_index_note(p, entry);
            p = put_constant(p, "</trans-unit>\n");
            out.commit(p);
            return;
        }
        // A placeholder: the whole unit is written again below, over what
        // was not kept.
    }
    char* p = out.room(256);
    p = put_head(p, entry, approved);
    out.commit(p);
    append_text(out, entry.original);
    if (!translated) {
        out.append("</source>\n<target state=\"needs-translation\"/>\n");
    } else {
        out.append(entry.fuzzy ? "</source>\n<target state=\"needs-review-translation\">"
                               : "</source>\n<target state=\"translated\">");
        append_text(out, entry.translation);
        out.append("</target>\n");
    }
    if (entry.previous) {
        out.append("<alt-trans alttranstype=\"previous-version\">\n<source>");
        append_text(out, *entry.previous);
        out.append("</source>\n<target>");
        append_text(out, entry.translation);
        out.append("</target>\n</alt-trans>\n");
    }
    if (!entry.obsolete) {
        p = out.room(96);
        p = put_index_note(p, entry);
        out.commit(p);
    }
    for (const std::string& note : entry.notes) {
        append_note(out, "textdump", note);
    }
    for (const std::string& comment : entry.translator_comments) {
        append_note(out, "translator", comment);
    }
    out.append("</trans-unit>\n");
}

// ---- Straight from a row's bytes -------------------------------------------

exchange_text::byte_forms forms_of_bytes(const std::array<char16_t, 256>& units) {
    const std::uint32_t* forms = forms_table();
    exchange_text::byte_forms by_byte{};
    for (std::size_t b = 0; b < 256; ++b) {
        by_byte[b] = units[b] == 0 ? 0 : forms[units[b]];
    }
    return by_byte;
}

exchange_text::low_unit_forms forms_of_low_units() {
    const std::uint32_t* forms = forms_table();
    exchange_text::low_unit_forms low{};
    std::copy(forms, forms + low.size(), low.begin());
    return low;
}

bool holds_noncharacter(const std::uint8_t* bytes, std::size_t n) {
    // An odd last byte is a unit below 0x100.
    const std::size_t units_end = n & ~std::size_t{1};
#if defined(__SSE2__)
    if (units_end >= 16) {
        // A unit with its lowest bit set is 0xFFFF for both. Eight units a
        // look, the last eight looked at again where they overlap.
        const __m128i lowest = _mm_set1_epi16(1);
        const __m128i all = _mm_set1_epi16(-1);
        const auto holds = [&](std::size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(v, lowest), all)) != 0;
        };
        for (std::size_t i = 0; i + 16 <= units_end; i += 16) {
            if (holds(i)) {
                return true;
            }
        }
        return holds(units_end - 16);
    }
#endif
    for (std::size_t i = 0; i < units_end; i += 2) {
        if ((bytes[i] | 1) == 0xFF && bytes[i + 1] == 0xFF) {
            return true;
        }
    }
    return false;
}

char* put_plain_head(char* out, const entry_name& name, std::uint32_t bytes, std::uint32_t width) {
    char* p = put_constant(out, "<trans-unit id=\"");
    p = put_id(p, name);
    p = put_constant(p, "\" resname=\"");
    p = put_name(p, name);
    if (bytes == 0) {
        return put_constant(p, "\" xml:space=\"preserve\">\n<source>");
    }
    p = exchange_text::put_count(put_constant(p, "\" maxbytes=\""), bytes);
    p = exchange_text::put_count(put_constant(p, "\" maxwidth=\""), width);
    return put_constant(p, "\" size-unit=\"char\" xml:space=\"preserve\">\n<source>");
}

char* put_plain_tail(char* out, const exchange_text::index_digits& index, std::uint32_t bytes) {
    char* p = put_constant(out,
                           "</source>\n<target state=\"needs-translation\"/>\n<note "
                           "from=\"textdump\">index ");
    p = index.put(p);
    p = exchange_text::put_count(put_constant(p, "; bytes: "), bytes);
    return put_constant(p, "</note>\n</trans-unit>\n");
}

}  // namespace textdump::xliff

// Texts files for textinsert's tests and fuzz target: lines written in each
// encoding and line end an editor may save, and textdump's own output saved
// again in another form. Written from the file format alone, with no code of
// the program's texts file reader.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"
#include "conversion/single_byte_table.h"
#include "tests/reference/line_reader.h"
#include "texts/line_format.h"
#include "tools/data_file_builder.h"

namespace textdump::testing {

using texts_bytes = std::vector<std::uint8_t>;

// UTF-8 text as UTF-16 units.
inline std::u16string units_of(std::string_view utf8) {
    std::u16string units;
    for (char32_t c : fixture::decode_utf8(utf8)) {
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

struct texts_line {
    std::string id;       // the six identifier characters
    std::u16string text;  // may hold a line feed where the line end is not one
};

inline bool operator==(const texts_line& a, const texts_line& b) {
    return a.id == b.id && a.text == b.text;
}

// Appends UTF-16 units in `encoding`; false when UTF-8 is asked for units
// that are not well-formed UTF-16 (a surrogate without its partner).
inline bool append_units(texts_bytes& out, std::u16string_view units,
                         transformation_format encoding) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (encoding == transformation_format::utf16le) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
            continue;
        }
        if (encoding == transformation_format::utf16be) {
            out.push_back(static_cast<std::uint8_t>(u >> 8));
            out.push_back(static_cast<std::uint8_t>(u));
            continue;
        }
        char32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<std::uint8_t>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
            out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
            out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

struct texts_form {
    transformation_format encoding = transformation_format::utf16le;
    texts_line_end line_end = texts_line_end::cr;
    bool mark = true;        // the byte-order mark
    bool last_ended = true;  // the last line has its line end too
};

// A texts file of `lines` in `form`; nothing when UTF-8 cannot hold them.
inline std::optional<texts_bytes> texts_file_of(const std::vector<texts_line>& lines,
                                                const texts_form& form) {
    texts_bytes out;
    if (form.mark) {
        append_units(out, u"\uFEFF", form.encoding);
    }
    const std::u16string end = form.line_end == texts_line_end::cr      ? u"\r"
                               : form.line_end == texts_line_end::cr_lf ? u"\r\n"
                                                                        : u"\n";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::u16string line = u"\"";
        line.append(lines[k].id.begin(), lines[k].id.end());
        line += u"\",\"";
        line += lines[k].text;
        line += u"\"";
        if (k + 1 < lines.size() || form.last_ended) {
            line += end;
        }
        if (!append_units(out, line, form.encoding)) {
            return std::nullopt;
        }
    }
    return out;
}

// The lines of textdump's output (UTF-16LE, CR-ended lines, a mark or not).
// Its texts hold no CR unit, since the text reader turns every CR byte into a
// blank, so each CR unit ends a line.
inline std::vector<texts_line> lines_of_dump(const std::vector<std::uint8_t>& dump) {
    const bool byte_order_mark = dump.size() >= 2 && dump[0] == 0xFF && dump[1] == 0xFE;
    std::vector<texts_line> lines;
    for (reference::dump_line& line : reference::read_dump_lines(dump, byte_order_mark)
                                          .value_or(std::vector<reference::dump_line>{})) {
        lines.push_back({std::move(line.id), std::move(line.text)});
    }
    return lines;
}

// The characters a single-byte or double-byte text can hold, found from the
// forward tables and the converters' rules: every cell that is not zero of a
// byte the text reader passes (0x0A and 0x0D read as blanks), and the line
// feed. Code page 936 adds printable ASCII and the control characters that
// the converter writes for a lead that makes no pair.
inline std::vector<char16_t> held_characters(character_set set) {
    std::vector<char16_t> held = {u'\n'};
    if (set == character_set::single_byte) {
        for (unsigned c = 0x01; c <= 0xFF; ++c) {
            const auto b = static_cast<std::uint8_t>(c);
            const std::uint16_t unit =
                single_byte_covers(b) ? single_byte_table[single_byte_index(b)] : b;
            if (c != 0x0A && c != 0x0D && unit != 0) {
                held.push_back(static_cast<char16_t>(unit));
            }
        }
        return held;
    }
    for (unsigned c = 0x01; c <= 0x80; ++c) {
        if (c != 0x0A && c != 0x0D) {
            held.push_back(static_cast<char16_t>(c));
        }
    }
    for (const std::uint16_t unit : double_byte_table) {
        if (unit != 0) {
            held.push_back(static_cast<char16_t>(unit));
        }
    }
    return held;
}

// A random text of `length` characters that `set` holds; line feeds only
// when `line_feeds`. Raw copy units have no byte 0x00, 0x0A or 0x0D (nor a
// surrogate), except a last one below U+0100 or a last line feed.
template <typename random_engine>
std::u16string random_held_text(random_engine& random, character_set set, std::size_t length,
                                bool line_feeds) {
    std::u16string text;
    auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    if (set == character_set::raw_copy) {
        auto bad = [](unsigned b) { return b == 0x00 || b == 0x0A || b == 0x0D; };
        while (text.size() < length) {
            const auto low = static_cast<unsigned>(below(256));
            const auto high = static_cast<unsigned>(below(256));
            if (!bad(low) && !bad(high) && (high < 0xD8 || high > 0xDF)) {
                text.push_back(static_cast<char16_t>(high << 8 | low));
            }
        }
        if (length > 0 && below(4) == 0) {
            text.back() =
                line_feeds && below(2) == 0 ? u'\n' : static_cast<char16_t>(u'!' + below(90));
        }
        return text;
    }
    static const std::vector<char16_t> single_byte = held_characters(character_set::single_byte);
    static const std::vector<char16_t> double_byte = held_characters(character_set::double_byte);
    const std::vector<char16_t>& held =
        set == character_set::single_byte ? single_byte : double_byte;
    while (text.size() < length) {
        const char16_t c = held[below(held.size())];
        if (c != u'\n' || line_feeds) {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace textdump::testing

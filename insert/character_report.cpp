#include "insert/character_report.h"

#include <cstdio>

#include "conversion/convert_text.h"
#include "dump/text_reader.h"

namespace textdump {

namespace {

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Why a raw-copy row cannot hold the unit `u` where it stands.
std::string raw_copy_reason(char16_t u) {
    const unsigned low = u & 0xFFu;
    const unsigned high = u >> 8;
    char text[160];
    if (u == 0x000A) {
        return "a line break can only end a text there, since its unit 000A holds a zero byte, "
               "which ends a text";
    }
    if (low == 0 || high == 0) {
        std::snprintf(text, sizeof text,
                      "its unit %04X holds a zero byte, which ends a text (only a text's last "
                      "character may be below U+0100)",
                      static_cast<unsigned>(u));
    } else {
        std::snprintf(text, sizeof text,
                      "its unit %04X holds the line-break byte 0x%02X, which reads as a blank",
                      static_cast<unsigned>(u), low == 0x0A || low == 0x0D ? low : high);
    }
    return text;
}

}  // namespace

void character_report::find_all(std::size_t k, unit_view units, std::uint8_t* room,
                                std::size_t first_bad) {
    const character_set set = character_set_of(row_.mode);
    std::size_t bad = first_bad;
    while (bad < units.size()) {
        // Report the whole character, a surrogate pair as one.
        std::size_t start = bad;
        if (is_low_surrogate(units[bad]) && bad > 0 && is_high_surrogate(units[bad - 1])) {
            start = bad - 1;
        }
        std::size_t end = start + 1;
        char32_t c = units[start];
        if (is_high_surrogate(units[start]) && end < units.size() && is_low_surrogate(units[end])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[end] - 0xDC00);
            ++end;
        }
        report(k, start, c, units[bad]);
        const encoded rest = encode_text(units.subspan(end), room, set);
        bad = end + rest.read;
    }
}

void character_report::finish() {
    if (count_ > listed_characters) {
        err_.print(
            "textinsert: texts file '%s': %llu more characters that language %c cannot hold\n",
            texts_name_.c_str(), count_of(count_ - listed_characters), row_.letter);
    }
}

void character_report::report(std::size_t k, std::size_t start, char32_t c, char16_t unit) {
    if (++count_ > listed_characters) {
        return;
    }
    std::string why;
    if (character_set_of(row_.mode) == character_set::raw_copy) {
        why = describe_character(c) + " cannot be stored in language " + row_.letter +
              "'s texts: " + raw_copy_reason(unit);
    } else {
        why = describe_character(c) + " is not in the character set of language " + row_.letter;
    }
    err_.print("textinsert: texts file '%s', line %llu, column %llu: %s\n", texts_name_.c_str(),
               count_of(lines_.line_of(k, start)), count_of(lines_.column_of(k, start)),
               why.c_str());
}

}  // namespace textdump

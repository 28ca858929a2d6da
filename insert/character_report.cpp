#include "insert/character_report.h"

#include <cstdio>

#include "conversion/convert_text.h"
#include "dump/text_reader.h"
#include "format/entry_table.h"
#include "texts/text_entry.h"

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

// The first unit of `units` from `from` on that `set` cannot hold where it
// stands, or units.size(). An encoder decides each unit by that unit alone
// and by whether it ends the text, so a window of the units that stops short
// of the text's end decides all of its units but the last, which the next
// window starts with. The windows double in length from two units: finding a
// unit that lies g units on takes about 2g units encoded, however long the
// rest of the text is (some encoders look at every unit they are given
// before encoding any).
std::size_t next_unheld(unit_view units, std::size_t from, std::uint8_t* room, character_set set) {
    std::size_t window = 2;
    for (;;) {
        if (units.size() - from <= window) {
            return from + encode_text(units.subspan(from), room, set).read;
        }
        const std::size_t read = encode_text(units.subspan(from, window), room, set).read;
        if (read < window - 1) {
            return from + read;
        }
        from += window - 1;
        window *= 2;
    }
}

// The columns of one line's characters, counted on from the last one asked
// for: a line's reports ask in order, so the line is counted once.
class column_counter {
  public:
    explicit column_counter(unit_view units) : units_(units) {}

    // The column of the character that starts at unit `index`.
    std::size_t column_of(std::size_t index) {
        for (; at_ < index; ++at_) {
            column_ +=
                !(is_low_surrogate(units_[at_]) && at_ > 0 && is_high_surrogate(units_[at_ - 1]));
        }
        return column_;
    }

  private:
    unit_view units_;
    std::size_t at_ = 0;
    std::size_t column_ = line_format::text_column;
};

}  // namespace

void character_report::find_all(std::size_t k, unit_view units, std::uint8_t* room,
                                std::size_t first_bad) {
    const character_set set = character_set_of(row_.mode);
    column_counter columns(units);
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
        if (++count_ <= listed_characters) {
            // A line of the line format holds its text alone, counted on;
            // an exchange file knows where its texts lie.
            const bool line_format = lines_ == nullptr || lines_->lines() != nullptr;
            const std::size_t column =
                line_format ? columns.column_of(start) : lines_->column_of(k, start);
            report(k, start, column, c, units[bad]);
        }
        bad = next_unheld(units, end, room, set);
    }
}

void character_report::finish() {
    if (count_ > listed_characters) {
        err_.print(
            "textinsert: texts file '%s': %llu more characters that language %c cannot hold\n",
            texts_name_.c_str(), count_of(count_ - listed_characters), row_.letter);
    }
}

void character_report::report(std::size_t k, std::size_t start, std::size_t column, char32_t c,
                              char16_t unit) {
    std::string why;
    if (character_set_of(row_.mode) == character_set::raw_copy) {
        why = describe_character(c) + " cannot be stored in language " + row_.letter +
              "'s texts: " + raw_copy_reason(unit);
    } else {
        why = describe_character(c) + " is not in the character set of language " + row_.letter;
    }
    err_.print("textinsert: texts file '%s', line %llu, column %llu: %s\n", texts_name_.c_str(),
               count_of(lines_ != nullptr ? lines_->line_of(k, start) : k + 1), count_of(column),
               why.c_str());
}

}  // namespace textdump

#include "insert/old_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"
#include "dump/text_reader.h"

namespace textdump {

namespace {

// A byte the text reader's rule changes or that ends a text.
bool is_reader_byte(std::uint8_t b) {
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

}  // namespace

bool same_units(const std::uint8_t* bytes, std::size_t size, unit_view units) {
    if (size != 2 * units.size()) {
        return false;
    }
    if constexpr (std::endian::native == std::endian::little) {
        return size == 0 || std::memcmp(bytes, units.data(), size) == 0;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        if ((bytes[2 * i] | bytes[2 * i + 1] << 8) != units[i]) {
            return false;
        }
    }
    return true;
}

old_text_check::old_text_check(character_set set, old_text_view view)
    : set_(set), view_(view), shower_(set) {
    for (std::size_t b = 1; b < plain_unit_.size(); ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (byte == 0x0A || byte == 0x0D) {
            continue;
        }
        if (set == character_set::single_byte) {
            plain_unit_[b] = single_byte_covers(byte)
                                 ? static_cast<char16_t>(single_byte_table[single_byte_index(byte)])
                                 : static_cast<char16_t>(byte);
        }
    }
}

bool old_text_check::dumps_as(const std::uint8_t* text, std::int32_t length, unit_view units) {
    if (length <= 0) {
        return units.empty();
    }
    const auto n = static_cast<std::size_t>(length);
    // No character set gives more units than bytes.
    if (units.size() > n) {
        return false;
    }

    // The first unit, where the first bytes plainly give it (no byte the
    // reader's rule changes, so in either view): a text edited mostly
    // differs there already.
    if (set_ == character_set::single_byte) {
        const char16_t first = plain_unit_[text[0]];
        if (first != 0 && (units.empty() || units[0] != first)) {
            return false;
        }
    } else if (set_ == character_set::raw_copy && n >= 2 && !is_reader_byte(text[0]) &&
               !is_reader_byte(text[1])) {
        const auto first = static_cast<char16_t>(text[0] | text[1] << 8);
        if (units.empty() || units[0] != first) {
            return false;
        }
    }
    if (room_.size() < decode_room(n)) {
        room_.resize(decode_room(n));
    }
    // An edited text mostly differs from the old one early on: the units of
    // the first bytes are the first units of the whole text (a lead byte that
    // the prefix cuts from its trail byte gives nothing), so a difference
    // there settles it without decoding the rest. Without a line break
    // among them, both views read them alike.
    constexpr std::size_t prefix = 8;
    if (n > 2 * prefix) {
        const decoded first = convert_text(byte_view(text, prefix), room_.data(), set_);
        const std::size_t seen = std::min(first.kept, 2 * units.size());
        if (!first.reader_byte && (first.kept > 2 * units.size() ||
                                   !same_units(room_.data(), seen, units.first(seen / 2)))) {
            return false;
        }
    }
    if (view_ == old_text_view::shown) {
        shower_.show(text, n, shown_);
        return shown_.size() == units.size() &&
               std::equal(shown_.begin(), shown_.end(), units.begin());
    }
    decoded done = convert_text(byte_view(text, n), room_.data(), set_);
    if (done.reader_byte) {
        work_.assign(text, text + n);
        const prepared_text prepared = apply_reader_rule(work_);
        done = convert_text(byte_view(work_.data(), prepared.length), room_.data(), set_);
    }
    return same_units(room_.data(), done.kept, units);
}

}  // namespace textdump

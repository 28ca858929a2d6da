#include "dump/shown_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "conversion/convert_text.h"
#include "dump/text_reader.h"

namespace textdump {

namespace {

// The units of `kept` bytes at `bytes`, low byte first, into `units`.
void take_units(const std::uint8_t* bytes, std::size_t kept, std::u16string& units) {
    units.resize(kept / 2);
    if constexpr (std::endian::native == std::endian::little) {
        if (kept > 0) {
            std::memcpy(units.data(), bytes, kept);
        }
    } else {
        for (std::size_t i = 0; i < kept / 2; ++i) {
            units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
    }
}

bool cut_short(const decoded& done) {
    // The ending zero pair is the last two bytes; a zero unit before it cut
    // the text short.
    return done.kept + 2 < done.written;
}

}  // namespace

text_notes text_shower::show(const std::uint8_t* text, std::size_t n, std::u16string& units) {
    text_notes notes;
    if (n == 0) {
        units.clear();
        return notes;
    }
    // Most texts decode straight into `units`, whose bytes are the units
    // low byte first where the machine is little-endian.
    if constexpr (std::endian::native == std::endian::little) {
        units.resize(decode_room(n) / 2 + 1);
        const decoded done =
            convert_text(byte_view(text, n), reinterpret_cast<std::uint8_t*>(units.data()), set_);
        if (!done.reader_byte) {
            units.resize(done.kept / 2);
            notes.cut = cut_short(done);
            return notes;
        }
    }
    // Grown only: a vector's growth fills what it adds.
    if (room_.size() < decode_room(n)) {
        room_.resize(decode_room(n));
    }
    decoded done = convert_text(byte_view(text, n), room_.data(), set_);
    if (!done.reader_byte) {
        take_units(room_.data(), done.kept, units);
        notes.cut = cut_short(done);
        return notes;
    }
    // The text as the dump reads it: line breaks as blanks, up to a zero
    // byte.
    work_.assign(text, text + n);
    const prepared_text prepared = apply_reader_rule(work_);
    notes.zero_byte = prepared.length < n;
    done = convert_text(byte_view(work_.data(), prepared.length), room_.data(), set_);
    take_units(room_.data(), done.kept, units);
    notes.cut = cut_short(done);
    if (std::memchr(text, 0x0A, prepared.length) == nullptr &&
        std::memchr(text, 0x0D, prepared.length) == nullptr) {
        return notes;
    }
    // The same with the line breaks as '!' (0x0A) and '#' (0x0D) instead:
    // where the blank of a line break is a character of its own, the '!' or
    // '#' is one too, and the line break shows there.
    for (std::size_t i = 0; i < prepared.length; ++i) {
        if (text[i] == 0x0A) {
            work_[i] = '!';
        } else if (text[i] == 0x0D) {
            work_[i] = '#';
        }
    }
    if (other_room_.size() < decode_room(prepared.length)) {
        other_room_.resize(decode_room(prepared.length));
    }
    const decoded other =
        convert_text(byte_view(work_.data(), prepared.length), other_room_.data(), set_);
    const std::size_t common = std::min(done.kept, other.kept) / 2;
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned unit = other_room_[2 * i] | other_room_[2 * i + 1] << 8;
        if (units[i] == u' ' && (unit == '!' || unit == '#')) {
            units[i] = u'\n';
            notes.carriage_return = notes.carriage_return || unit == '#';
        }
    }
    return notes;
}

}  // namespace textdump

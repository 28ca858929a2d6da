// Plain encoders, one per family, a unit at a time, written from what the
// reference decoder gives rather than from the program's tables: for each
// unit, the first byte form in a fixed search order that the reference
// decoder turns into that unit and that the text reader passes as it
// stands. The tests check the program's encoders against them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "format/language_table.h"
#include "tests/reference/reference.h"

namespace textdump::reference {

// A byte the text reader acts on: 0x00 ends a text, 0x0A and 0x0D read as
// blanks.
inline bool reader_byte(unsigned b) {
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

// The one unit the reference decoder makes of `form`, or -1 when it makes
// none or more than one.
inline long only_unit(const bytes& form, std::uint8_t mode) {
    const bytes units = reference_convert(form, mode);
    if (units.size() != 4) {  // the unit and the zero pair
        return -1;
    }
    return units[0] | units[1] << 8;
}

// The byte form of every unit in `mode` (1 or 2), searched in order: single
// bytes from 0x01 up, then, for the double-byte set, pairs by lead and then
// trail byte. The first form found for a unit is kept. A line feed is the
// line-break byte 0x0A.
inline const std::array<bytes, 0x10000>& forms_of(std::uint8_t mode) {
    static const auto search = [](std::uint8_t m) {
        std::array<bytes, 0x10000> forms{};
        auto offer = [&](const bytes& form, long unit) {
            if (unit > 0 && forms[static_cast<std::size_t>(unit)].empty()) {
                forms[static_cast<std::size_t>(unit)] = form;
            }
        };
        for (unsigned b = 0x01; b <= 0xFF; ++b) {
            if (reader_byte(b)) {
                continue;
            }
            const bytes form = {static_cast<std::uint8_t>(b)};
            if (m == mode_single_byte) {
                offer(form, only_unit(form, m));
            } else {
                // A single byte of the double-byte set shows as itself when
                // the byte after it makes no pair with it; a blank makes
                // none with a byte up to 0x80.
                const bytes followed = {static_cast<std::uint8_t>(b), 0x20};
                const bytes units = reference_convert(followed, m);
                if (b <= 0x80 && units.size() == 6 && units[2] == 0x20 && units[3] == 0) {
                    offer(form, units[0] | units[1] << 8);
                }
            }
        }
        if (m == mode_double_byte) {
            for (unsigned lead = 0x81; lead <= 0xFF; ++lead) {
                for (unsigned trail = 0x01; trail <= 0xFF; ++trail) {
                    if (reader_byte(trail)) {
                        continue;
                    }
                    // A pair is one unit however the text goes on: a blank
                    // after it shows as a blank.
                    const bytes form = {static_cast<std::uint8_t>(lead),
                                        static_cast<std::uint8_t>(trail)};
                    const bytes units = reference_convert(bytes{form[0], form[1], 0x20}, m);
                    if (units.size() == 6 && units[2] == 0x20 && units[3] == 0) {
                        offer(form, units[0] | units[1] << 8);
                    }
                }
            }
        }
        forms[0x000A] = {0x0A};
        return forms;
    };
    static const std::array<bytes, 0x10000> single = search(mode_single_byte);
    static const std::array<bytes, 0x10000> pairs = search(mode_double_byte);
    return mode == mode_single_byte ? single : pairs;
}

// The bytes of `units` in the set of `mode`, or the index of the first unit
// the set cannot hold in its place.
struct reference_encoding {
    bytes out;
    std::size_t read = 0;  // units encoded
};

inline reference_encoding reference_encode(std::u16string_view units, std::uint8_t mode) {
    reference_encoding result;
    bytes& out = result.out;
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned u = units[i];
        const bool last = i + 1 == n;
        if (mode == mode_raw_copy) {
            const unsigned low = u & 0xFF;
            const unsigned high = u >> 8;
            if (last && high == 0 && (low == 0x0A || !reader_byte(low))) {
                // An odd last byte: the decoder adds the zero high byte.
                out.push_back(static_cast<std::uint8_t>(low));
            } else if (!reader_byte(low) && !reader_byte(high)) {
                out.push_back(static_cast<std::uint8_t>(low));
                out.push_back(static_cast<std::uint8_t>(high));
            } else {
                return result;
            }
        } else {
            const bytes& form = forms_of(mode)[u];
            if (form.empty()) {
                return result;
            }
            out.insert(out.end(), form.begin(), form.end());
        }
        result.read = i + 1;
    }
    // A last single byte that the decoder would drop at the end of a text
    // is kept by a byte after it that shows nothing. The text is read back
    // as the reader sees it, a line break as a blank.
    if (mode == mode_double_byte && n > 0 && result.read == n) {
        bytes as_read = out;
        for (std::uint8_t& b : as_read) {
            b = b == 0x0A ? 0x20 : b;
        }
        if (reference_convert(as_read, mode).size() < 2 * n + 2) {
            out.push_back(0x80);
        }
    }
    return result;
}

}  // namespace textdump::reference

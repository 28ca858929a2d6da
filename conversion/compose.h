// Canonical composition of the characters the character sets hold: a letter
// typed as a base and combining marks (as some keyboards and platforms write
// Vietnamese, "Đ u U+031B o U+031B U+0300 n g" for "Đường") becomes the one
// character the set has for it, before the encoder looks for it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "conversion/convert_text.h"

namespace textdump {

// Composes `units` in place and returns their new length, never more than
// before. Canonical composition as NFC does it: each run of a starter and the
// combining marks after it has its starter decomposed, its marks put in the
// canonical order of their combining classes, and each mark composed into the
// starter unless an earlier mark left in the run has the same or a higher
// class. Only the pairs of conversion/composition_table.h that make a
// character of `character_set`, or a step towards one, compose; a mark that
// composes into nothing the set holds stays where it is, and the encoder
// reports it. A run whose composition would be longer than the run stays as
// typed: it has a mark left either way. The raw copy holds every unit as it
// stands and composes nothing. A text with no mark of the table returns at
// once.
std::size_t compose_units(std::span<char16_t> units, text_encoding character_set);

// The same on a string, cut to its new length.
void compose_units(std::u16string& units, text_encoding character_set);

}  // namespace textdump

// Canonical composition of the characters the character sets hold: a letter
// typed as a base and combining marks (as some keyboards and platforms write
// Vietnamese, "Đ u U+031B o U+031B U+0300 n g" for "Đường") becomes the one
// character the set has for it, before the encoder looks for it.
//
// Composition as NFC does it, run by run: a run is a starter (a character of
// combining class 0) and the marks after it. The starter is taken apart, the
// marks are put in the canonical order of their combining classes (marks of
// one class keep the order they were typed in), and each mark composes into
// the starter unless a mark left before it has the same or a higher class.
// Only the pairs of conversion/composition_table.h that make a character of
// the set, or a step towards one, compose; a mark that composes into nothing
// the set holds stays, and the encoder reports it. Two runs stay as typed: one
// in which nothing composes, and one whose composition would leave a mark of
// the starter's own (ố and a horn: NFC makes ơ, circumflex, acute), where the
// user typed one letter and is better shown the marks typed after it. Neither
// can be encoded either way, since no set holds a combining mark. Marks at the
// very start of a text have no starter and stay too. The raw copy holds every
// unit as it stands and composes nothing.
#pragma once

#include <string>

#include "conversion/character_set.h"

namespace textdump {

// Composes `units` for `set`; returns whether anything changed. The result is
// never longer, and a text that holds no mark of the table's pairs is left as
// it is at once.
bool compose_units(std::u16string& units, character_set set);

// The same composition, but every unit that is left keeps the place it was
// typed at, each composed letter stands at its starter's place, and `filler`
// stands where a unit was taken into a letter: the result has the typed
// length, so that an index into it is an index into the text as typed.
bool compose_in_typed_places(std::u16string& units, character_set set, char16_t filler);

}  // namespace textdump

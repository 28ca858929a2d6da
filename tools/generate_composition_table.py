#!/usr/bin/env python3
"""Generates conversion/composition_table.h, the pairs of a letter and a
combining mark that make each accented character the two character sets hold,
from the sources of the sets' own tables and Python's unicodedata.

    python3 tools/generate_composition_table.py conversion/composition_table.h
    python3 tools/generate_composition_table.py --check conversion/composition_table.h

The first form writes the table; the second writes nothing and fails when the
file differs from what the generator makes.

The characters of the 8-bit Vietnamese set come from tools/single_byte_table.txt
and those of code page 936 from Python's cp936 codec with the corrections of
tools/generate_double_byte_table.py, both loaded through those generators. Each
held character with a canonical decomposition of two code points (a character
and a combining mark) gives the pair that composes it, and so does every
character along the way down to its base letter, held or not: ừ needs
ư + U+0300 and u + U+031B. So does every other character that a text may hold
where NFC, with more marks after it, makes a held one (none in this data):
composition takes the letter before a run of marks apart by the table alone.

The canonical combining class of every code point Unicode gives one is written
too, as runs of one class: NFC puts marks typed in another order into the order
of their classes, and a mark blocks a later one of the same or a lower class,
whether or not a set holds anything made with it.

The properties the composition relies on are checked, and data that breaks one
stops the generator with status 1 before anything is written: every pair is a
starter and a mark of a non-zero class that NFC composes into the character,
every unit of a pair is in the Basic Multilingual Plane, no set holds a
combining mark on its own, and no set holds a Hangul syllable (whose
decomposition unicodedata does not list).
"""

import argparse
import itertools
import os
import sys
import unicodedata

import generate_double_byte_table
import generate_single_byte_table
import generated_file

# The command that makes the committed file, named at its top.
COMMAND = "python3 tools/generate_composition_table.py conversion/composition_table.h"

# The character sets, each with the bit that marks its pairs in the table.
SETS = (("single_byte", 1), ("double_byte", 2))

# Marks closer together than this share one range of the quick test for a
# text with no mark at all.
RANGE_GAP = 0x40


class GenerationError(Exception):
    """The sets' data or Unicode's breaks a property the composition relies on."""


def single_byte_characters(data=generate_single_byte_table.DATA):
    """The units the 8-bit Vietnamese set holds: its table's letters and the
    bytes outside the table, which keep their own codes."""
    table, _ = generate_single_byte_table.generate(data)
    kept = [byte for byte in range(1, 0x100) if not 0x5E <= byte <= 0x60 and byte < 0x7B]
    return {unit for unit in table if unit != 0} | set(kept)


def double_byte_characters(decode=None):
    """The units code page 936 holds: ASCII and the double-byte table's."""
    table, _ = generate_double_byte_table.generate(decode)
    return {unit for unit in table if unit != 0} | set(range(1, 0x80))


def name_of(unit):
    return f"U+{unit:04X} {unicodedata.name(chr(unit), '(no name)')}"


def canonical_pair(unit):
    """The two code points of `unit`'s canonical decomposition; None when it
    has none or only a compatibility one."""
    fields = unicodedata.decomposition(chr(unit)).split()
    if not fields or fields[0].startswith("<"):
        return None
    if len(fields) == 1:
        return "singleton"
    if len(fields) != 2:
        raise GenerationError(f"{name_of(unit)}: canonical decomposition of {len(fields)} code points")
    return int(fields[0], 16), int(fields[1], 16)


def add_chain(pairs, unit, set_name):
    """Adds to `pairs` the pair that composes `unit` and each pair down to its
    base letter."""
    pair = canonical_pair(unit)
    composed = unit
    while pair is not None:
        first, second = pair
        for part in (first, second):
            if part > 0xFFFF:
                raise GenerationError(
                    f"{set_name}: {name_of(composed)} decomposes into {name_of(part)}, "
                    "outside the Basic Multilingual Plane"
                )
        if unicodedata.combining(chr(first)) != 0:
            raise GenerationError(
                f"{set_name}: {name_of(composed)} starts with the mark {name_of(first)}"
            )
        if unicodedata.combining(chr(second)) == 0:
            raise GenerationError(
                f"{set_name}: {name_of(composed)} decomposes into {name_of(first)} and "
                f"{name_of(second)}, a character of combining class 0"
            )
        if unicodedata.normalize("NFC", chr(first) + chr(second)) != chr(composed):
            raise GenerationError(
                f"{set_name}: NFC does not compose {name_of(first)} and {name_of(second)} "
                f"into {name_of(composed)}"
            )
        if unicodedata.normalize("NFD", chr(composed)) != unicodedata.normalize(
            "NFD", chr(first)
        ) + chr(second):
            raise GenerationError(
                f"{set_name}: the mark {name_of(second)} is not the last of "
                f"{name_of(composed)}'s full decomposition"
            )
        if pairs.get((first, second), composed) != composed:
            raise GenerationError(f"{set_name}: two characters from {first:04X} {second:04X}")
        pairs[(first, second)] = composed
        pair = canonical_pair(first)
        if pair == "singleton" or (
            pair is not None and unicodedata.normalize("NFC", chr(first)) != chr(first)
        ):
            raise GenerationError(
                f"{set_name}: {name_of(composed)} is made from {name_of(first)}, "
                "which NFC does not keep"
            )
        composed = first


def marks_left(whole, part):
    """The marks of `whole`'s full decomposition that are not in `part`'s,
    when both have one base and `part`'s marks are among `whole`'s; else None."""
    if whole[0] != part[0]:
        return None
    rest = list(whole[1:])
    for mark in part[1:]:
        if mark not in rest:
            return None
        rest.remove(mark)
    return rest


def composing_starters(held, composed):
    """The characters outside `composed` that NFC, with marks after them,
    composes into a character of `held`: composition must be able to take
    them apart."""
    targets = {}
    for unit in held:
        char = chr(unit)
        decomposed = unicodedata.normalize("NFD", char)
        if len(decomposed) > 1 and unicodedata.normalize("NFC", char) == char:
            targets.setdefault(decomposed[0], []).append((char, decomposed))
    found = []
    for unit in range(0x110000):
        char = chr(unit)
        if unit in composed or 0xD800 <= unit <= 0xDFFF:
            continue
        fields = unicodedata.decomposition(char)
        if not fields or fields.startswith("<") or unicodedata.normalize("NFC", char) != char:
            continue
        decomposed = unicodedata.normalize("NFD", char)
        for target, whole in targets.get(decomposed[0], ()):
            rest = marks_left(whole, decomposed)
            if rest and any(
                unicodedata.normalize("NFC", char + "".join(marks)) == target
                for marks in itertools.permutations(rest)
            ):
                found.append(unit)
                break
    return found


def pairs_of_set(held, set_name):
    """The pairs {(first, second): composed} that compose every character in
    `held` with a canonical decomposition, and the characters left out because
    NFC never makes them (singletons and composition exclusions)."""
    pairs = {}
    left_out = []
    for unit in sorted(held):
        if unit > 0xFFFF:
            raise GenerationError(f"{set_name}: {name_of(unit)} is not in the Basic Multilingual Plane")
        if unicodedata.combining(chr(unit)):
            # A mark held on its own would be encodable uncomposed; composing
            # it away could then turn an encodable text into one that is not.
            raise GenerationError(
                f"{set_name}: holds the combining mark {name_of(unit)} on its own"
            )
        if 0xAC00 <= unit <= 0xD7A3:
            raise GenerationError(
                f"{set_name}: holds the Hangul syllable {name_of(unit)}, "
                "whose composition is not by pairs listed in unicodedata"
            )
        pair = canonical_pair(unit)
        if pair is None:
            continue
        if pair == "singleton" or unicodedata.normalize("NFC", chr(unit)) != chr(unit):
            # NFC turns these into other characters: no composition yields them.
            if unicodedata.normalize("NFC", chr(unit)) == chr(unit):
                raise GenerationError(f"{set_name}: {name_of(unit)} is a singleton NFC keeps")
            left_out.append(unit)
            continue
        add_chain(pairs, unit, set_name)
    for unit in composing_starters(held, set(pairs.values())):
        if unit > 0xFFFF:
            raise GenerationError(
                f"{set_name}: {name_of(unit)} composes into a held character and is not in "
                "the Basic Multilingual Plane"
            )
        add_chain(pairs, unit, set_name)
    # The whole of each held character, decomposed and composed again by
    # these pairs alone, gives the character back.
    for unit in held:
        decomposed = unicodedata.normalize("NFD", chr(unit))
        if decomposed == chr(unit) or unit in left_out:
            continue
        if compose_by_pairs(decomposed, pairs) != chr(unit):
            raise GenerationError(f"{set_name}: the pairs do not make {name_of(unit)}")
    return pairs, left_out


def compose_by_pairs(text, pairs):
    """`text` (a base and its marks in canonical order) composed left to right
    by `pairs`, as NFC does where no mark is blocked."""
    result = ord(text[0])
    rest = []
    for mark in text[1:]:
        composed = pairs.get((result, ord(mark)))
        if composed is None or rest:
            rest.append(mark)
        else:
            result = composed
    return chr(result) + "".join(rest)


def combining_class_runs():
    """Every code point of a non-zero canonical combining class, as runs
    [first, last, class] of consecutive code points of one class."""
    runs = []
    for unit in range(0x110000):
        ccc = unicodedata.combining(chr(unit))
        if ccc == 0:
            continue
        if runs and runs[-1][1] == unit - 1 and runs[-1][2] == ccc:
            runs[-1][1] = unit
        else:
            runs.append([unit, unit, ccc])
    return [tuple(run) for run in runs]


def generate_table(characters_by_set):
    """The table's pairs [(first, second, composed, set bits)], the runs of
    combining classes [(first, last, class)], the ranges of the pairs' marks
    and what each set contributed, from the held units of each set."""
    bits = {}
    report = {}
    for set_name, bit in SETS:
        pairs, left_out = pairs_of_set(characters_by_set[set_name], set_name)
        if not pairs:
            raise GenerationError(f"{set_name}: no character to compose")
        for key, composed in pairs.items():
            entry = bits.setdefault(key, [composed, 0])
            if entry[0] != composed:
                raise GenerationError(f"{key[0]:04X} {key[1]:04X} composes differently by set")
            entry[1] |= bit
        report[set_name] = (len(pairs), left_out)
    table = sorted((first, second, composed, bit) for (first, second), (composed, bit) in bits.items())
    composed_units = [composed for _, _, composed, _ in table]
    if len(set(composed_units)) != len(composed_units):
        raise GenerationError("a character is composed by two pairs")
    marks = sorted({second for _, second, _, _ in table})
    classes = combining_class_runs()
    ranges = []
    for mark in marks:
        if ranges and mark - ranges[-1][1] <= RANGE_GAP:
            ranges[-1][1] = mark
        else:
            ranges.append([mark, mark])
    return table, classes, ranges, report


def render(table, classes, ranges):
    by_composed = sorted(range(len(table)), key=lambda i: table[i][2])
    lines = [
        f"// Generated by `{COMMAND}`",
        "// from tools/single_byte_table.txt, Python's cp936 codec as",
        "// tools/generate_double_byte_table.py corrects it, and Python's unicodedata",
        f"// (Unicode {unicodedata.unidata_version}).",
        "// Do not edit; change the sources and run the generator again.",
        "//",
        "// The pairs of a character and a combining mark whose canonical composition",
        "// is a character one of the sets holds, or a step towards one.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace textdump {",
        "",
        "// The bits of composition_pair::sets.",
        "inline constexpr std::uint8_t composes_in_single_byte = 1;",
        "inline constexpr std::uint8_t composes_in_double_byte = 2;",
        "",
        "struct composition_pair {",
        "    std::uint16_t first;     // a starter",
        "    std::uint16_t second;    // a mark that composes with it",
        "    std::uint16_t composed;  // what the two make",
        "    std::uint8_t sets;       // the character sets that compose them",
        "};",
        "",
        "struct combining_class_run {",
        "    std::uint32_t first;",
        "    std::uint32_t last;",
        "    std::uint8_t combining_class;  // never 0",
        "};",
        "",
        "struct composition_mark_range {",
        "    std::uint16_t first;",
        "    std::uint16_t last;",
        "};",
        "",
        f"inline constexpr std::size_t composition_pair_count = {len(table)};",
        f"inline constexpr std::size_t combining_class_run_count = {len(classes)};",
        "",
        "// clang-format off",
        "// By first, then second.",
        "inline constexpr std::array<composition_pair, composition_pair_count> composition_pairs{{",
    ]
    lines += [
        f"    {{0x{first:04X}, 0x{second:04X}, 0x{composed:04X}, {bit}}},  // {chr(composed)}"
        for first, second, composed, bit in table
    ]
    lines += [
        "}};",
        "",
        "// The indexes of composition_pairs by composed.",
        "inline constexpr std::array<std::uint16_t, composition_pair_count> composition_by_composed{{",
    ]
    per_line = 12
    for start in range(0, len(by_composed), per_line):
        lines.append("    " + ", ".join(str(i) for i in by_composed[start : start + per_line]) + ",")
    lines += [
        "}};",
        "",
        "// The canonical combining class of every code point that has one other than",
        "// 0, by runs of one class in order of code point. Every other code point is",
        "// a starter.",
        "inline constexpr std::array<combining_class_run, combining_class_run_count>",
        "    combining_class_runs{{",
    ]
    lines += [
        f"    {{0x{first:04X}, 0x{last:04X}, {ccc}}},"
        for first, last, ccc in classes
    ]
    lines += [
        "}};",
        "",
        "// Ranges that hold every mark of the pairs, for the quick test of a text",
        "// in which nothing composes.",
        f"inline constexpr std::array<composition_mark_range, {len(ranges)}> composition_mark_ranges{{{{",
    ]
    lines += [f"    {{0x{first:04X}, 0x{last:04X}}}," for first, last in ranges]
    lines += [
        "}};",
        "// clang-format on",
        "",
        "}  // namespace textdump",
        "",
    ]
    return "\n".join(lines)


def generate(characters_by_set=None, data=generate_single_byte_table.DATA):
    """The table's parts and its source text, from the held units of each set
    or, by default, from the sets' sources (`data`: the single-byte data file)."""
    if characters_by_set is None:
        characters_by_set = {
            "single_byte": single_byte_characters(data),
            "double_byte": double_byte_characters(),
        }
    table, classes, ranges, report = generate_table(characters_by_set)
    return (table, classes, ranges, report), render(table, classes, ranges)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the table's header, conversion/composition_table.h")
    parser.add_argument(
        "--check",
        action="store_true",
        help="write nothing; fail when the file differs from the generated table",
    )
    parser.add_argument(
        "--report", action="store_true", help="show the pairs of each set and what is left out"
    )
    parser.add_argument(
        "--data",
        default=generate_single_byte_table.DATA,
        help="the single-byte set's data file, tools/single_byte_table.txt",
    )
    args = parser.parse_args(argv)

    try:
        (table, _, _, report), text = generate(data=args.data)
    except (
        GenerationError,
        generate_single_byte_table.GenerationError,
        generate_double_byte_table.GenerationError,
        OSError,
        UnicodeDecodeError,
    ) as error:
        print(f"generate_composition_table: {error}; nothing written", file=sys.stderr)
        return 1

    if args.report:
        for set_name, (count, left_out) in report.items():
            print(f"{set_name}: {count} pairs; left out (NFC never makes them): "
                  + (" ".join(f"U+{unit:04X}" for unit in left_out) or "none"))
        print(f"table: {len(table)} pairs")
    if args.check:
        return generated_file.check(args.output, text, "generate_composition_table", COMMAND)
    return generated_file.write(args.output, text)


if __name__ == "__main__":
    sys.exit(main())

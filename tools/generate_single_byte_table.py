#!/usr/bin/env python3
"""Generates conversion/single_byte_table.h, the 8-bit Vietnamese character
set as UTF-16 units, from the data file tools/single_byte_table.txt.

    python3 tools/generate_single_byte_table.py conversion/single_byte_table.h
    python3 tools/generate_single_byte_table.py --check conversion/single_byte_table.h

The first form writes the table; the second writes nothing and fails when the
file differs from what the generator makes. The data file lists each byte the
set covers (0x5E-0x60 and 0x7B-0xFF) with its letter, typed both as the
character and as its code point.

Every line is checked (the character and the code point agree, the character
is one Latin letter, the byte is covered and listed once), and so are the
table's defining properties (136 cells, zero at exactly 0x5F and 0x8E, exactly
the four known pairs of bytes that share a letter); data that breaks any of
them is not written and the generator exits with status 1.
"""

import argparse
import os
import re
import sys
import unicodedata

import generated_file

# Bytes the table covers, in table order: entries 0-2 are 0x5E-0x60, entries
# 3-135 are 0x7B-0xFF.
COVERED = list(range(0x5E, 0x60 + 1)) + list(range(0x7B, 0xFF + 1))
CELLS = 136

# Bytes with no character. Their unit 0000 ends a text's output, so a text
# that holds one shows only what comes before it.
ZERO_BYTES = (0x5F, 0x8E)

# Pairs of bytes that the set gives the same letter; no other letter has two.
DUPLICATES = ((0x7F, 0x80), (0xCA, 0xCF), (0xDB, 0xDC), (0xDD, 0xDE))

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "single_byte_table.txt")

# The command that makes the committed file, named at its top.
COMMAND = "python3 tools/generate_single_byte_table.py conversion/single_byte_table.h"

LINE = re.compile(r"^0x([0-9A-Fa-f]{2})\s+(\S+)\s+U\+([0-9A-Fa-f]{4,6})$")


class GenerationError(Exception):
    """The data file or the table breaks a property of the table."""


def index_of(byte):
    """The table index of a covered byte."""
    return byte - 0x5E if byte <= 0x60 else byte - 0x78


def parse(text, name="data"):
    """The table's units from the data file's text, one per covered byte."""
    units = {}
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{name}:{number}"
        match = LINE.match(line)
        if not match:
            raise GenerationError(f"{where}: '{raw.strip()}' is not 'byte character code point'")
        byte, character, unit = int(match[1], 16), match[2], int(match[3], 16)
        if byte not in COVERED:
            raise GenerationError(
                f"{where}: byte 0x{byte:02X} is not covered by the table (0x5E-0x60, 0x7B-0xFF)"
            )
        if byte in units:
            raise GenerationError(f"{where}: byte 0x{byte:02X} is listed twice")
        if character == "-":
            if unit != 0:
                raise GenerationError(f"{where}: 0x{byte:02X} has no character but U+{unit:04X}")
        else:
            if len(character) != 1:
                # A letter typed decomposed (base letter and combining marks)
                # is more than one code point.
                raise GenerationError(
                    f"{where}: 0x{byte:02X}: '{character}' is {len(character)} code points, "
                    "not one character"
                )
            if ord(character) != unit:
                raise GenerationError(
                    f"{where}: 0x{byte:02X}: '{character}' is U+{ord(character):04X}, "
                    f"not U+{unit:04X}"
                )
            letter = unicodedata.name(character, "")
            if not letter.startswith(("LATIN CAPITAL LETTER", "LATIN SMALL LETTER")):
                raise GenerationError(
                    f"{where}: 0x{byte:02X}: U+{unit:04X} {letter or '(no name)'} "
                    "is not a Latin letter"
                )
            if unit < 0x80:
                # Plain letters keep their own bytes; a covered byte gives
                # one that plain ASCII lacks.
                raise GenerationError(
                    f"{where}: 0x{byte:02X}: U+{unit:04X} is a plain ASCII letter"
                )
            if unit > 0xFFFF:
                raise GenerationError(f"{where}: 0x{byte:02X}: U+{unit:04X} is not one UTF-16 unit")
        units[byte] = unit
    missing = [byte for byte in COVERED if byte not in units]
    if missing:
        raise GenerationError(
            f"{name}: byte{'s' if len(missing) > 1 else ''} "
            + ", ".join(f"0x{byte:02X}" for byte in missing)
            + " not listed"
        )
    return [units[byte] for byte in COVERED]


def check(table):
    """Raises GenerationError unless `table` has the table's defining properties."""
    if len(table) != CELLS or len(COVERED) != CELLS:
        raise GenerationError(f"{len(table)} cells, expected {CELLS}")
    zero = tuple(byte for byte in COVERED if table[index_of(byte)] == 0)
    if zero != ZERO_BYTES:
        raise GenerationError(
            "zero at " + ", ".join(f"0x{byte:02X}" for byte in zero) + ", expected 0x5F and 0x8E"
        )
    bytes_of = {}
    for byte in COVERED:
        unit = table[index_of(byte)]
        if unit != 0:
            bytes_of.setdefault(unit, []).append(byte)
    shared = tuple(tuple(found) for found in bytes_of.values() if len(found) > 1)
    if sorted(shared) != sorted(DUPLICATES):
        raise GenerationError(
            "letters on more than one byte: "
            + "; ".join(
                f"U+{table[index_of(found[0])]:04X} at " + ", ".join(f"0x{b:02X}" for b in found)
                for found in sorted(shared)
            )
            + "; expected exactly 0x7F/0x80, 0xCA/0xCF, 0xDB/0xDC, 0xDD/0xDE"
        )


def render(table):
    def cell(byte):
        unit = table[index_of(byte)]
        if unit == 0:
            shown = "no character: ends the text's output"
        else:
            shown = chr(unit)
            for first, second in DUPLICATES:
                if byte in (first, second):
                    shown += f", also at 0x{second if byte == first else first:02X}"
        return f"    0x{unit:04X},  // 0x{byte:02X} {shown}"

    lines = [
        f"// Generated by `{COMMAND}`",
        "// from the letters by byte in tools/single_byte_table.txt.",
        "// Do not edit; change the data file and run the generator again.",
        "//",
        "// The 8-bit Vietnamese character set: bytes 0x5E-0x60 and 0x7B-0xFF stand",
        "// for letters; every other byte keeps its own code.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace textdump {",
        "",
        f"inline constexpr std::size_t single_byte_table_size = {CELLS};",
        "",
        "// Whether byte `c` has a cell in the table; every other byte keeps its code.",
        "constexpr bool single_byte_covers(std::uint8_t c) {",
        "    return (c >= 0x5E && c <= 0x60) || c >= 0x7B;",
        "}",
        "",
        "// The index of the cell of a covered byte `c`: entries 0-2 are the bytes",
        "// 0x5E-0x60, entries 3-135 the bytes 0x7B-0xFF.",
        "constexpr std::size_t single_byte_index(std::uint8_t c) {",
        "    return c <= 0x60 ? std::size_t{c} - 0x5E : std::size_t{c} - 0x78;",
        "}",
        "",
        "// The unit of each covered byte. 0x5F and 0x8E have no character and hold 0.",
        "// clang-format off",
        "inline constexpr std::array<std::uint16_t, single_byte_table_size> single_byte_table{{",
    ]
    lines += [cell(byte) for byte in COVERED]
    lines += [
        "}};",
        "// clang-format on",
        "",
        "// The unit of any byte `c`: its cell's for a covered byte, its own code for",
        "// any other.",
        "constexpr std::uint16_t single_byte_unit(std::uint8_t c) {",
        "    return single_byte_covers(c) ? single_byte_table[single_byte_index(c)] : c;",
        "}",
        "",
        "}  // namespace textdump",
        "",
    ]
    return "\n".join(lines)


def generate(data=DATA):
    """The checked table and its source text, from the data file at `data`."""
    with open(data, encoding="utf-8") as file:
        table = parse(file.read(), os.path.basename(data))
    check(table)
    return table, render(table)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the table's header, conversion/single_byte_table.h")
    parser.add_argument(
        "--check",
        action="store_true",
        help="write nothing; fail when the file differs from the generated table",
    )
    parser.add_argument("--data", default=DATA, help="the data file, tools/single_byte_table.txt")
    args = parser.parse_args(argv)

    try:
        _, text = generate(args.data)
    except (GenerationError, OSError, UnicodeDecodeError) as error:
        print(f"generate_single_byte_table: {error}; nothing written", file=sys.stderr)
        return 1

    if args.check:
        return generated_file.check(args.output, text, "generate_single_byte_table", COMMAND)
    return generated_file.write(args.output, text)


if __name__ == "__main__":
    sys.exit(main())

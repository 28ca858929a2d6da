#!/usr/bin/env python3
"""Generates conversion/double_byte_table.cpp, the code page 936 (GBK)
double-byte characters as UTF-16 units, from Python's standard cp936 codec.

    python3 tools/generate_double_byte_table.py conversion/double_byte_table.cpp
    python3 tools/generate_double_byte_table.py --check conversion/double_byte_table.cpp

The first form writes the table; the second writes nothing and fails when the
file differs from what the generator makes. The table has one row per lead byte
0x81-0xFE and one column per trail byte 0x40-0xFF; the cell of (lead, trail)
holds the character's UTF-16 unit, or 0 where code page 936 assigns nothing.

The codec's values are corrected by the list CORRECTIONS below. Before writing,
the table's defining properties are checked (cell count, mapped-cell count,
every correction in place, every empty area zero); a table that breaks any of
them is not written and the generator exits with status 1.
"""

import argparse
import sys

import generated_file

FIRST_LEAD, LAST_LEAD = 0x81, 0xFE
FIRST_TRAIL, LAST_TRAIL = 0x40, 0xFF
ROWS = LAST_LEAD - FIRST_LEAD + 1  # 126
COLUMNS = LAST_TRAIL - FIRST_TRAIL + 1  # 192
CELLS = ROWS * COLUMNS  # 24192

# Cells that hold a character: the whole GBK repertoire, including the 95
# private-use cells below.
MAPPED_CELLS = 21886

CODEC = "cp936"

# The command that makes the committed file, named at its top.
COMMAND = "python3 tools/generate_double_byte_table.py conversion/double_byte_table.cpp"


class GenerationError(Exception):
    """The codec's data or the corrected table breaks a property of the table."""


def index_of(code):
    """The table index of the two-byte code 0xLLTT."""
    lead, trail = code >> 8, code & 0xFF
    return (lead - FIRST_LEAD) * COLUMNS + (trail - FIRST_TRAIL)


def code_of(index):
    return ((FIRST_LEAD + index // COLUMNS) << 8) | (FIRST_TRAIL + index % COLUMNS)


def code_range(first, last):
    """Codes first..last within one lead byte."""
    assert first >> 8 == last >> 8 and first <= last
    return range(first, last + 1)


def rectangle(leads, trails):
    return [(lead << 8) | trail for lead in leads for trail in trails]


def is_private_use(unit):
    return 0xE000 <= unit <= 0xF8FF


# --- Cells that hold 0 ---------------------------------------------------

# No GBK character has trail byte 0x7F or 0xFF.
ZERO_TRAILS = rectangle(range(FIRST_LEAD, LAST_LEAD + 1), (0x7F, 0xFF))

# The user-defined areas of code page 936. Converters that map them give them
# private-use values (U+E000 on); the texts never use them, so they hold 0.
USER_DEFINED = (
    rectangle(range(0xAA, 0xAF + 1), range(0xA1, 0xFE + 1))
    + rectangle(range(0xF8, 0xFE + 1), range(0xA1, 0xFE + 1))
    + rectangle(range(0xA1, 0xA7 + 1), range(0x40, 0xA0 + 1))
)

# Cells inside the symbol rows and at the end of row 0xD7 that GBK leaves
# unassigned (160 cells). Some converters give them private-use values too.
UNASSIGNED = [
    code
    for first, last in (
        (0xA2AB, 0xA2B0), (0xA2E3, 0xA2E4), (0xA2EF, 0xA2F0), (0xA2FD, 0xA2FE),
        (0xA4F4, 0xA4FE), (0xA5F7, 0xA5FE), (0xA6B9, 0xA6C0), (0xA6D9, 0xA6DF),
        (0xA6EC, 0xA6ED), (0xA6F3, 0xA6F3), (0xA6F6, 0xA6FE), (0xA7C2, 0xA7D0),
        (0xA7F2, 0xA7FE), (0xA896, 0xA8A0), (0xA8C1, 0xA8C4), (0xA8EA, 0xA8FE),
        (0xA958, 0xA958), (0xA95B, 0xA95B), (0xA95D, 0xA95F), (0xA997, 0xA9A3),
        (0xA9F0, 0xA9FE), (0xD7FA, 0xD7FE),
    )
    for code in code_range(first, last)
]

ZERO_CELLS = frozenset(ZERO_TRAILS) | frozenset(USER_DEFINED) | frozenset(UNASSIGNED)

# --- Corrections to the codec ----------------------------------------------


def private_use_run(first_code, last_code, first_unit):
    return [(code, first_unit + k) for k, code in enumerate(code_range(first_code, last_code))]


# Each correction: a name, why it is made, the codec's value that it expects to
# replace at each cell (None: the codec gives no character there) and the
# cells' values in the table. A codec that gives anything else at a corrected
# cell is not the code page these corrections were made for, and stops the
# generator.
CORRECTIONS = [
    (
        "dash swap",
        "The texts follow the GB 2312 reading of 0xA1AA as U+2015 HORIZONTAL BAR; "
        "code page 936 converters give U+2014 EM DASH there and put U+2015 at 0xA844, "
        "so the two cells trade values.",
        [(0xA1AA, 0x2014, 0x2015), (0xA844, 0x2015, 0x2014)],
    ),
    (
        "middle dot",
        "0xA1A4 is U+00B7 MIDDLE DOT, as code page 936 has it, not the U+30FB "
        "KATAKANA MIDDLE DOT of GB 2312 tables; pinned so a codec that gives the "
        "latter is caught.",
        [(0xA1A4, 0x00B7, 0x00B7)],
    ),
    (
        "private-use characters",
        "95 GBK characters had no standard code point when code page 936 was made "
        "and hold private-use values; the codec gives no character for them.",
        [
            (code, None, unit)
            for code, unit in (
                private_use_run(0xA8BC, 0xA8BC, 0xE7C7)
                + private_use_run(0xA8BF, 0xA8BF, 0xE7C8)
                + private_use_run(0xA989, 0xA995, 0xE7E7)
                + private_use_run(0xFE50, 0xFE7E, 0xE815)
                + private_use_run(0xFE80, 0xFEA0, 0xE844)
            )
        ],
    ),
]

PRIVATE_USE_CELLS = 95


def decode_codec(decode):
    """The codec's unit for every cell, 0 where it gives no character.

    `decode` turns two bytes into a str or raises UnicodeDecodeError."""
    table = [0] * CELLS
    for index in range(CELLS):
        code = code_of(index)
        try:
            text = decode(bytes((code >> 8, code & 0xFF)))
        except UnicodeDecodeError:
            continue
        if len(text) != 1 or not 0 < ord(text) <= 0xFFFF or 0xD800 <= ord(text) <= 0xDFFF:
            raise GenerationError(
                f"{code:04X}: the codec gives {text!r}, not one character of the "
                "Basic Multilingual Plane"
            )
        table[index] = ord(text)
    return table


def correct(codec):
    """The table: the codec's values with CORRECTIONS applied and the empty
    areas cleared."""
    table = list(codec)
    for name, _, cells in CORRECTIONS:
        for code, codec_unit, unit in cells:
            got = codec[index_of(code)]
            if got != (codec_unit or 0) and got != unit:
                raise GenerationError(
                    f"{name}: the codec gives U+{got:04X} at {code:04X}, expected "
                    + (f"U+{codec_unit:04X}" if codec_unit else "no character")
                )
            table[index_of(code)] = unit
    # A converter may give private-use values to the user-defined and
    # unassigned cells; the table holds 0 there. A standard character in one
    # of them would mean the codec is not code page 936.
    for code in sorted(ZERO_CELLS):
        unit = table[index_of(code)]
        if unit != 0 and not is_private_use(unit):
            raise GenerationError(f"{code:04X}: the codec gives U+{unit:04X} to a cell that holds 0")
        table[index_of(code)] = 0
    return table


def check(table):
    """Raises GenerationError unless `table` has the table's defining properties."""
    if len(table) != CELLS:
        raise GenerationError(f"{len(table)} cells, expected {CELLS}")
    for index, unit in enumerate(table):
        if not 0 <= unit <= 0xFFFF or 0xD800 <= unit <= 0xDFFF:
            raise GenerationError(f"{code_of(index):04X}: U+{unit:04X} is not a UTF-16 unit on its own")
    if len(ZERO_CELLS) != CELLS - MAPPED_CELLS:
        raise GenerationError(f"{len(ZERO_CELLS)} empty cells listed, expected {CELLS - MAPPED_CELLS}")
    if len(UNASSIGNED) != 160 or len(set(UNASSIGNED)) != 160:
        raise GenerationError(f"{len(UNASSIGNED)} unassigned cells listed, expected 160")
    mapped = sum(1 for unit in table if unit != 0)
    if mapped != MAPPED_CELLS:
        raise GenerationError(f"{mapped} cells hold a character, expected {MAPPED_CELLS}")
    for code in sorted(ZERO_CELLS):
        if table[index_of(code)] != 0:
            raise GenerationError(f"{code:04X} holds U+{table[index_of(code)]:04X}, expected 0")
    for name, _, cells in CORRECTIONS:
        for code, _, unit in cells:
            if table[index_of(code)] != unit:
                raise GenerationError(
                    f"{name}: {code:04X} holds U+{table[index_of(code)]:04X}, expected U+{unit:04X}"
                )
    private_use = [code_of(i) for i, unit in enumerate(table) if is_private_use(unit)]
    if len(private_use) != PRIVATE_USE_CELLS:
        raise GenerationError(
            f"{len(private_use)} cells hold private-use values, expected {PRIVATE_USE_CELLS}"
        )
    # Code page 936 gives each character one code; a unit in two cells means a
    # correction copied a value instead of moving it.
    seen = {}
    for index, unit in enumerate(table):
        if unit != 0:
            if unit in seen:
                raise GenerationError(
                    f"U+{unit:04X} is in {seen[unit]:04X} and {code_of(index):04X}"
                )
            seen[unit] = code_of(index)


def render(table):
    lines = [
        f"// Generated by `{COMMAND}`",
        f"// from Python's standard {CODEC} codec, with the corrections listed in that script.",
        "// Do not edit; change the generator and run it again.",
        "//",
        "// Code page 936 (GBK) double-byte characters as UTF-16 units: one row per",
        "// lead byte 0x81-0xFE, one column per trail byte 0x40-0xFF, 0 where the code",
        "// page assigns nothing. Each line starts with the code of its first cell.",
        '#include "conversion/double_byte_table.h"',
        "",
        "namespace textdump {",
        "",
        "// clang-format off",
        "const std::array<std::uint16_t, double_byte_table_size> double_byte_table{{",
    ]
    per_line = 8
    for row in range(ROWS):
        lead = FIRST_LEAD + row
        lines.append(f"    // lead 0x{lead:02X}")
        for start in range(0, COLUMNS, per_line):
            index = row * COLUMNS + start
            cells = ", ".join(f"0x{unit:04X}" for unit in table[index : index + per_line])
            lines.append(f"    /* {code_of(index):04X} */ {cells},")
    lines += [
        "}};",
        "// clang-format on",
        "",
        "}  // namespace textdump",
        "",
    ]
    return "\n".join(lines)


def generate(decode=None):
    """The checked table and its source text."""
    if decode is None:
        decode = lambda data: data.decode(CODEC)
    table = correct(decode_codec(decode))
    check(table)
    return table, render(table)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the table's source file, conversion/double_byte_table.cpp")
    parser.add_argument(
        "--check",
        action="store_true",
        help="write nothing; fail when the file differs from the generated table",
    )
    args = parser.parse_args(argv)

    try:
        _, text = generate()
    except GenerationError as error:
        print(f"generate_double_byte_table: {error}; nothing written", file=sys.stderr)
        return 1

    if args.check:
        return generated_file.check(args.output, text, "generate_double_byte_table", COMMAND)
    return generated_file.write(args.output, text)


if __name__ == "__main__":
    sys.exit(main())

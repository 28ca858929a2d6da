"""The composition table's pairs give what NFC gives for every character the
sets hold, typed in any canonically equivalent form; the generator refuses
data that breaks what the composition relies on, and writes nothing then."""

import itertools
import os
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import generate_composition_table as generator  # noqa: E402
import generate_single_byte_table  # noqa: E402

(TABLE, CLASSES, RANGES, REPORT), TEXT = generator.generate()
HELD = {
    "single_byte": generator.single_byte_characters(),
    "double_byte": generator.double_byte_characters(),
}
BITS = dict(generator.SETS)


def pairs_for(set_name):
    return {(f, s): c for f, s, c, bits in TABLE if bits & BITS[set_name]}


def compose(text, pairs):
    """Canonical composition of a run as conversion/compose.cpp does it, by
    `pairs` alone: the starter taken apart by the pairs, the marks put in the
    order of their classes, and each composed into the starter unless a mark
    left before it has a class as high."""
    made_from = {composed: key for key, composed in pairs.items()}
    starter = ord(text[0])
    marks = []
    while starter in made_from:
        starter, mark = made_from[starter]
        marks.insert(0, mark)
    marks += [ord(char) for char in text[1:]]
    marks.sort(key=lambda mark: unicodedata.combining(chr(mark)))
    left = []
    for mark in marks:
        ccc = unicodedata.combining(chr(mark))
        composed = pairs.get((starter, mark))
        if composed is None or (left and unicodedata.combining(chr(left[-1])) >= ccc):
            left.append(mark)
        else:
            starter = composed
    return "".join(map(chr, [starter] + left))


def equivalent_forms(char):
    """Every form of `char` as one character (the base, or the base composed
    with some of the marks) and the rest of its marks, in every order that
    NFC makes `char` of."""
    decomposed = unicodedata.normalize("NFD", char)
    base, marks = decomposed[0], decomposed[1:]
    forms = set()
    for count in range(len(marks)):
        for chosen in itertools.combinations(range(len(marks)), count):
            head = unicodedata.normalize("NFC", base + "".join(marks[i] for i in chosen))
            if len(head) != 1:
                continue
            rest = [marks[i] for i in range(len(marks)) if i not in chosen]
            for order in itertools.permutations(rest):
                form = head + "".join(order)
                if unicodedata.normalize("NFC", form) == char:
                    forms.add(form)
    return forms


class pairs_test(unittest.TestCase):
    def test_every_pair_is_what_nfc_composes(self):
        for first, second, composed, _ in TABLE:
            self.assertEqual(
                unicodedata.normalize("NFC", chr(first) + chr(second)), chr(composed),
                f"{first:04X} {second:04X}",
            )
            self.assertLessEqual(max(first, second, composed), 0xFFFF)

    def test_the_classes_are_unicodes(self):
        written = {}
        for first, last, ccc in CLASSES:
            self.assertGreater(ccc, 0)
            for unit in range(first, last + 1):
                written[unit] = ccc
        self.assertEqual(CLASSES, sorted(CLASSES))
        every = {u: unicodedata.combining(chr(u)) for u in range(0x110000)}
        self.assertEqual(written, {u: ccc for u, ccc in every.items() if ccc})
        self.assertIn((0x031B, 0x031B, 216), CLASSES)
        for _, mark, _, _ in TABLE:
            self.assertTrue(any(first <= mark <= last for first, last in RANGES), f"{mark:04X}")

    def test_every_held_composite_in_every_equivalent_form(self):
        for set_name, held in HELD.items():
            pairs = pairs_for(set_name)
            reached = 0
            for unit in sorted(held):
                char = chr(unit)
                if unicodedata.normalize("NFD", char) == char:
                    continue
                if unicodedata.normalize("NFC", char) != char:
                    # Singletons and exclusions: NFC never makes them.
                    self.assertIn(unit, REPORT[set_name][1])
                    continue
                reached += 1
                for form in equivalent_forms(char):
                    self.assertEqual(unicodedata.normalize("NFC", form), char)
                    self.assertEqual(compose(form, pairs), char, f"{set_name}: {form!a}")
            self.assertEqual(reached, REPORT[set_name][0] - intermediates(set_name))

    def test_the_vietnamese_set_and_code_page_936(self):
        # Figures of this data: every Vietnamese step is a letter of the set;
        # code page 936 holds nine compatibility ideographs NFC replaces.
        self.assertEqual(REPORT["single_byte"][0], 128)
        self.assertEqual(REPORT["double_byte"][0], 88)
        self.assertEqual(len(REPORT["double_byte"][1]), 9)
        self.assertTrue(all(0xF900 <= unit <= 0xFAFF for unit in REPORT["double_byte"][1]))
        vietnamese = pairs_for("single_byte")
        self.assertEqual(vietnamese[(0x0075, 0x031B)], 0x01B0)  # ư
        self.assertEqual(vietnamese[(0x01B0, 0x0300)], 0x1EEB)  # ừ
        self.assertNotIn((0x0075, 0x031B), pairs_for("double_byte"))


def intermediates(set_name):
    """Composed steps of the set's pairs that the set does not hold."""
    return sum(1 for c in pairs_for(set_name).values() if c not in HELD[set_name])


class generator_test(unittest.TestCase):
    def test_data_that_breaks_the_composition_stops_the_generator(self):
        cases = [
            ("a combining mark held", 0x0301, "combining mark U+0301"),
            ("a Hangul syllable", 0xAC00, "Hangul syllable U+AC00"),
            ("outside the plane", 0x20000, "U+20000"),
            ("a pair ending in a starter", 0x0B48, "combining class 0"),
        ]
        for what, unit, message in cases:
            with self.subTest(what):
                held = dict(HELD)
                held["double_byte"] = HELD["double_byte"] | {unit}
                with self.assertRaises(generator.GenerationError) as raised:
                    generator.generate(held)
                self.assertIn(message, str(raised.exception))

    def test_a_letter_that_composes_into_a_held_one_is_taken_apart(self):
        # With ậ held, â and a dot below make it, but code page 936 has no â:
        # its pair joins the table so that â can be taken apart.
        self.assertNotIn(0x00E2, HELD["double_byte"])
        held = dict(HELD)
        held["double_byte"] = HELD["double_byte"] | {0x1EAD}
        (table, _, _, _), _ = generator.generate(held)
        pairs = {(f, s): c for f, s, c, bits in table if bits & BITS["double_byte"]}
        self.assertEqual(pairs[(0x0061, 0x0302)], 0x00E2)
        self.assertEqual(pairs[(0x1EA1, 0x0302)], 0x1EAD)
        self.assertEqual(compose("\u00E2\u0323", pairs), "\u1EAD")

    def test_what_nfc_never_makes_is_left_out(self):
        # U+212B ANGSTROM SIGN is a singleton for Å, U+0958 an exclusion.
        held = dict(HELD)
        held["single_byte"] = HELD["single_byte"] | {0x212B, 0x0958}
        (table, _, _, report), _ = generator.generate(held)
        self.assertEqual(report["single_byte"][1], [0x0958, 0x212B])
        self.assertFalse(any(c in (0x212B, 0x0958) for _, _, c, _ in table))

    def test_nothing_is_written_when_the_data_is_wrong(self):
        with open(generate_single_byte_table.DATA, encoding="utf-8") as file:
            data = file.read().replace("0x82 â U+00E2", "0x82 â U+00E3")
        with tempfile.TemporaryDirectory() as directory:
            data_path = os.path.join(directory, "data.txt")
            with open(data_path, "w", encoding="utf-8") as file:
                file.write(data)
            path = os.path.join(directory, "table.h")
            with open(path, "w") as file:
                file.write("old\n")
            self.assertEqual(generator.main(["--data", data_path, path]), 1)
            with open(path) as file:
                self.assertEqual(file.read(), "old\n")

    def test_check_fails_on_a_changed_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "table.h")
            self.assertEqual(generator.main([path]), 0)
            with open(path, encoding="utf-8", newline="") as file:
                text = file.read()
            self.assertEqual(text, TEXT)
            self.assertTrue(text.startswith("// Generated by `" + generator.COMMAND + "`"))
            self.assertEqual(generator.main(["--check", path]), 0)
            changed = text.replace("{0x0041, 0x0300, 0x00C0, 1}", "{0x0041, 0x0300, 0x00C1, 1}")
            self.assertNotEqual(changed, text)
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(changed)
            self.assertEqual(generator.main(["--check", path]), 1)


if __name__ == "__main__":
    unittest.main()

"""The single-byte table generator refuses data files that break the table's
properties, and writes nothing then."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import generate_single_byte_table as generator  # noqa: E402

with open(generator.DATA, encoding="utf-8") as data_file:
    DATA = data_file.read()


def data_with(old, new):
    """The committed data file with one line changed (new None: removed)."""
    lines = DATA.splitlines(keepends=True)
    found = [k for k, line in enumerate(lines) if line.startswith(old)]
    assert len(found) == 1, old
    if new is None:
        del lines[found[0]]
    else:
        lines[found[0]] = new + "\n"
    return "".join(lines)


def table_of(text):
    table = generator.parse(text, "data")
    generator.check(table)
    return table


class generator_test(unittest.TestCase):
    def test_the_committed_data_makes_a_table(self):
        table = table_of(DATA)
        self.assertEqual(len(table), 136)

    def test_faulty_data_stops_the_generator(self):
        # What, the line changed (by the start of the line it replaces; None:
        # a line added), the new line (None: removed), what the refusal says.
        cases = [
            # A line that does not hold what it says.
            ("a wrong code point", "0x90 ", "0x90 ỏ U+0100", "is U+1ECF, not U+0100"),
            ("a wrong character", "0x90 ", "0x90 ó U+1ECF", "is U+00F3, not U+1ECF"),
            ("a letter typed decomposed", "0x90 ", "0x90 o\u0309 U+1ECF", "2 code points"),
            ("a line without its character", "0x90 ", "0x90 U+1ECF", "'0x90 U+1ECF' is not"),
            ("a character for no character", "0x5F ", "0x5F - U+00C4", "0x5F has no character"),
            # Characters that cannot be letters of the set.
            ("a non-letter", "0x90 ", "0x90 ½ U+00BD", "VULGAR FRACTION ONE HALF is not"),
            ("a combining mark", "0x90 ", "0x90 \u0309 U+0309", "not a Latin letter"),
            ("a Greek letter", "0x90 ", "0x90 ο U+03BF", "not a Latin letter"),
            ("a plain ASCII letter", "0x7B ", "0x7B a U+0061", "plain ASCII"),
            # Bytes.
            ("a byte listed twice", None, "0x90 ỏ U+1ECF", "0x90 is listed twice"),
            ("a byte missing", "0x90 ", None, "0x90 not listed"),
            ("a byte the table does not cover", None, "0x7A ả U+1EA3", "0x7A is not covered"),
            ("a byte past 0xFF", "0xFF ", "0x100 Ỵ U+1EF4", "'0x100 Ỵ U+1EF4' is not"),
            # The table's defining properties.
            ("a character at 0x5F", "0x5F ", "0x5F Ä U+00C4", "zero at 0x8E,"),
            ("a third byte without one", "0x90 ", "0x90 - U+0000", "zero at 0x5F, 0x8E, 0x90"),
            ("a fifth letter on two bytes", "0x90 ", "0x90 ọ U+1ECD", "U+1ECD at 0x90, 0x98"),
            ("a known pair broken", "0x80 ", "0x80 Ẩ U+1EA8", "expected exactly 0x7F/0x80"),
        ]
        for what, old, new, message in cases:
            with self.subTest(what):
                text = DATA + new + "\n" if old is None else data_with(old, new)
                with self.assertRaises(generator.GenerationError) as raised:
                    table_of(text)
                self.assertIn(message, str(raised.exception))

    def test_nothing_is_written_when_the_data_is_wrong(self):
        with tempfile.TemporaryDirectory() as directory:
            data = os.path.join(directory, "data.txt")
            with open(data, "w", encoding="utf-8") as file:
                file.write(data_with("0x90 ", "0x90 ỏ U+0100"))
            path = os.path.join(directory, "table.h")
            with open(path, "w") as file:
                file.write("old\n")
            self.assertEqual(generator.main(["--data", data, path]), 1)
            with open(path) as file:
                self.assertEqual(file.read(), "old\n")
            self.assertEqual(sorted(os.listdir(directory)), ["data.txt", "table.h"])

    def test_check_fails_on_a_changed_file_and_leaves_it(self):
        _, text = generator.generate()
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "table.h")
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(text)
            self.assertEqual(generator.main(["--check", path]), 0)
            changed = text.replace("0x00C1,  // 0x5E", "0x00C2,  // 0x5E", 1)
            self.assertNotEqual(changed, text)
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(changed)
            self.assertEqual(generator.main(["--check", path]), 1)
            with open(path, encoding="utf-8", newline="") as file:
                self.assertEqual(file.read(), changed)

    def test_writes_the_same_file_every_run(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "table.h")
            self.assertEqual(generator.main([path]), 0)
            with open(path, encoding="utf-8", newline="") as file:
                first = file.read()
            self.assertEqual(generator.main([path]), 0)
            with open(path, encoding="utf-8", newline="") as file:
                self.assertEqual(file.read(), first)
            self.assertTrue(first.startswith("// Generated by `" + generator.COMMAND + "`"))


if __name__ == "__main__":
    unittest.main()

"""The word list generator writes every word in the set's bytes as the
table decodes them back, and refuses lists with words the set cannot hold."""

import codecs
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import generate_single_byte_table as single_byte  # noqa: E402
import generate_vietnamese_words as generator  # noqa: E402

with open(single_byte.DATA, encoding="utf-8") as data_file:
    TABLE = single_byte.parse(data_file.read())
with open(generator.DATA, encoding="utf-8") as words_file:
    WORDS = words_file.read()


def decoded(data):
    """The letters the set's table gives for `data`, as the program decodes."""
    out = ""
    for byte in data:
        out += chr(TABLE[single_byte.index_of(byte)]) if byte in single_byte.COVERED else chr(byte)
    return out


class generator_test(unittest.TestCase):
    def test_every_word_decodes_back_from_its_bytes(self):
        words = generator.parse(WORDS, TABLE)
        self.assertGreater(len(words), 300)
        for word, marked, plain in words:
            with self.subTest(word):
                self.assertEqual(decoded(marked), word)
                # None of the bytes the text reader acts on, nor a zero cell.
                self.assertFalse(set(marked) & {0x00, 0x0A, 0x0D, 0x5F, 0x8E})
                self.assertTrue(plain.isascii() and plain.isalpha())
                self.assertEqual(len(plain), len(word))
                # The header's literals hold exactly these bytes.
                for data in (marked, plain.encode()):
                    text = generator.literal(data)
                    self.assertEqual(codecs.escape_decode(text[1:-1].encode())[0], data)

    def test_the_words_are_mostly_marked(self):
        # Prose made of them has letters the table covers: not an ASCII list.
        words = generator.parse(WORDS, TABLE)
        marked = [w for w, b, _ in words if any(c in single_byte.COVERED for c in b)]
        self.assertGreater(len(marked), len(words) // 2)

    def test_faulty_lists_stop_the_generator(self):
        cases = [
            ("a letter the set lacks", "Éo", "a letter the set lacks"),
            ("a letter of another language", "straße", "a letter the set lacks"),
            ("a word with a hyphen", "ki-lô", "not a letter"),
            ("a letter typed decomposed", "kho\u0309e", "not in composed form"),
            ("a word listed twice", "và", "listed already"),
        ]
        for what, word, message in cases:
            with self.subTest(what):
                with self.assertRaises(generator.GenerationError) as raised:
                    generator.parse(WORDS + word + "\n", TABLE)
                self.assertIn(message, str(raised.exception))
        with self.assertRaises(generator.GenerationError):
            generator.parse("# only a comment\n", TABLE)


if __name__ == "__main__":
    unittest.main()

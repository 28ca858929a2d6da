// Deterministic texts and whole data files for measuring speed: realistic
// texts of each kind a row may hold, and the largest tables the data file's
// 24-bit pointers allow. The same seed gives the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/language_table.h"
#include "tools/data_file_builder.h"

namespace textdump::workload {

using fixture::bytes;

// splitmix64: small, fast and fully specified, unlike the standard
// distributions, whose results differ between libraries.
class random_source {
  public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // A number in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + below(high - low + 1);
    }

  private:
    std::uint64_t state_;
};

// Each generator writes exactly `length` bytes and never a zero byte, a line
// break (0x0A, 0x0D) or a byte whose unit is zero, so the text reader passes
// the text whole and silently to the converter.

// Vietnamese words in the 8-bit set: ASCII consonants around one vowel byte,
// most of them 0x7B-0xFF. The five bytes that code page 1252 leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) are left out too, so the same
// bytes also convert with iconv from CP1252 as well as from ISO-8859-1.
bytes vietnamese_text(random_source& random, std::size_t length);

// Vietnamese prose in the 8-bit set: words of tools/vietnamese_words.txt
// between blanks, a comma or a full stop now and then, the most common words
// taken most often, as prose uses them. About 24 % of the bytes are
// letters the set's table covers. Unlike vietnamese_text, it holds the bytes
// that code page 1252 leaves unassigned, such as 0x9D (ủ) and 0x8D (ể), which
// common words need: iconv converts it from ISO-8859-1 only.
bytes vietnamese_prose(random_source& random, std::size_t length);

// The same prose without its marks: ASCII only, none of the bytes covered.
bytes ascii_prose(random_source& random, std::size_t length);

// Letters of the set (as vietnamese_text takes them) at random, each byte
// one of them with a chance of `percent` in 100, else an ASCII letter or,
// one time in five, a blank.
bytes covered_share_text(random_source& random, std::size_t length, unsigned percent);

// What a single-byte row's texts are, by the share of their bytes that the
// set's table covers.
enum class single_byte_texts : std::uint8_t {
    syllables,  // vietnamese_text, about 16 %
    ascii,      // ascii_prose, 0 %
    prose,      // vietnamese_prose, about 24 %
    dense,      // covered_share_text at 60 %
    letters,    // covered_share_text at 100 %
};

// The name of each kind, as make_workload takes it: "syllables", "ascii",
// "prose", "dense", "letters".
const char* single_byte_texts_name(single_byte_texts kind);

bytes single_byte_text(random_source& random, single_byte_texts kind, std::size_t length);

// Code page 936 text. Mixed: ASCII words between runs of Chinese characters,
// about half the bytes of each. Otherwise Chinese characters only, and
// `length` must be even. The characters are GB2312 ideographs with one in
// ten from the GBK extension rows 0x81-0xA0 (trail bytes 0x40-0xFE).
bytes gbk_text(random_source& random, std::size_t length, bool mixed);

// UTF-16LE Chinese text as row S stores it: ideographs and full-width
// punctuation whose two bytes are both non-zero. `length` must be even.
bytes utf16_cjk_text(random_source& random, std::size_t length);

// The text a row of `mode` holds: Vietnamese of `kind` for single-byte,
// mixed code page 936 for double-byte, UTF-16LE for every other mode.
bytes text_for_mode(random_source& random, std::uint8_t mode, std::size_t length,
                    single_byte_texts kind = single_byte_texts::syllables);

struct data_file_workload {
    fixture::data_file file;
    // The texts alone, one after the other with nothing between them: what
    // iconv converts for comparison.
    bytes texts;
};

// The lengths of a workload's texts, in bytes.
struct text_lengths {
    std::uint32_t low = 26;
    std::uint32_t high = 38;
};

// A data file with `entries` texts of 26-38 bytes, or `lengths` (even lengths
// for a raw copy row), in `row`'s table; a single-byte row's texts are of
// `kind`. The texts lie after the end of the table, so that a large table
// never overlaps them. Throws std::invalid_argument when the texts do not
// fit the 24-bit pointers.
data_file_workload make_data_file(const language_row& row, std::size_t entries,
                                  std::uint64_t seed = 1, text_lengths lengths = {},
                                  single_byte_texts kind = single_byte_texts::syllables);

}  // namespace textdump::workload

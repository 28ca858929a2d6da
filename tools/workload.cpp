/*
 * Makes pseudo-random texts in the encodings a language row can call for and lays them out as a
 * complete data file. make_data_file draws a length for each entry, has text_for_mode pick the
 * generator for the row's mode, and hands the finished entries to put_table. One random_source,
 * seeded once, is passed by reference through every generator, so adding, dropping or reordering a
 * draw changes all the text that follows it. The generators return exactly the length asked for,
 * and those that build from whole words or syllables overshoot and then cut.
 */
#include "tools/workload.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "format/language_table.h"
#include "tools/vietnamese_words.h"

namespace textdump::workload {

namespace {

constexpr std::array<std::string_view, 24> onsets = {"",   "b",  "c", "ch", "d",  "g",  "gi", "h",
                                                     "k",  "kh", "l", "m",  "n",  "ng", "nh", "ph",
                                                     "qu", "r",  "s", "t",  "th", "tr", "v",  "x"};
constexpr std::array<std::string_view, 9> codas = {"", "c", "ch", "m", "n", "ng", "nh", "p", "t"};
constexpr std::string_view plain_vowels = "aeiouy";

// The bytes of the set that stand for letters, less the two that map to
// zero (0x5F, 0x8E) and the five that code page 1252 does not assign.
std::vector<std::uint8_t> make_letter_bytes() {
    std::vector<std::uint8_t> letters;
    // Two stretches are kept, 0x5E to 0x60 and 0x7B to 0xFF, 136 bytes in all; the seven
    // exclusions leave 129.
    for (unsigned c = 0x5E; c <= 0xFF; ++c) {
        const bool in_set = c <= 0x60 || c >= 0x7B;
        const bool left_out =
            c == 0x5F || c == 0x8E || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        if (in_set && !left_out) {
            letters.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return letters;
}

void append(bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The words by rank: word r (from 0) is taken with a weight of 1/(r + 8),
// as words are used in prose, where the most common makes a few in a
// hundred; in fixed point, so that every machine picks the same words.
class word_ranks {
  public:
    word_ranks() {
        std::uint64_t total = 0;
        for (std::size_t r = 0; r < std::size(vietnamese_words); ++r) {
            // The running sums start 2097152, 3961287, so word 0 owns the draws below 2097152 and
            // word 1 those from there up to 3961287.
            total += (std::uint64_t{1} << 24) / (r + 8);
            ends_.push_back(total);
        }
    }
    const vietnamese_word& pick(random_source& random) const {
        const std::uint64_t at = random.next() % ends_.back();
        // upper_bound finds the first sum greater than the draw, so a draw equal to a sum belongs
        // to the next word. The draw is below the last sum, so the search never runs off the end.
        // The word list must not be empty, or there would be no last sum to divide by.
        const auto found = std::upper_bound(ends_.begin(), ends_.end(), at);
        return vietnamese_words[found - ends_.begin()];
    }

  private:
    std::vector<std::uint64_t> ends_;  // the running sums of the weights
};

bytes prose(random_source& random, std::size_t length, bool marked) {
    // Built on the first call and shared by the marked and plain forms. Both forms make the same
    // draws for each word, so equal seeds give the same words in the same order for as long as
    // both texts run.
    static const word_ranks ranks;
    bytes out;
    out.reserve(length + 16);
    std::uint32_t words_before_mark = random.between(4, 14);
    while (out.size() < length) {
        const vietnamese_word& word = ranks.pick(random);
        append(out, marked ? word.marked : word.plain);
        if (--words_before_mark == 0) {
            out.push_back(random.below(3) == 0 ? '.' : ',');
            words_before_mark = random.between(4, 14);
        }
        out.push_back(' ');
    }
    // The last word may be cut in the middle. Each round adds at least a space, so the loop ends,
    // and a length of 0 gives an empty text.
    out.resize(length);
    return out;
}

// One Chinese character in code page 936, two bytes.
void append_gbk_character(random_source& random, bytes& out) {
    std::uint32_t lead;
    std::uint32_t trail;
    if (random.below(10) == 0) {
        // GBK extension rows: every trail byte 0x40-0xFE but 0x7F is assigned.
        lead = random.between(0x81, 0xA0);
        do {
            trail = random.between(0x40, 0xFE);
        } while (trail == 0x7F);
    } else {
        // GB2312 ideographs; D7FA-D7FE are unassigned.
        do {
            // Both bytes are drawn again after a miss, which keeps the assigned pairs equally
            // likely. Redrawing the trail alone would favour the 89 characters of row D7 over
            // those in rows of 94.
            lead = random.between(0xB0, 0xF7);
            trail = random.between(0xA1, 0xFE);
        } while (lead == 0xD7 && trail >= 0xFA);
    }
    out.push_back(static_cast<std::uint8_t>(lead));
    out.push_back(static_cast<std::uint8_t>(trail));
}

void append_gbk_punctuation(random_source& random, bytes& out) {
    // Full-width comma A3AC or ideographic full stop A1A3.
    if (random.below(2) == 0) {
        append(out, "\xA3\xAC");
    } else {
        append(out, "\xA1\xA3");
    }
}

void append_ascii_word(random_source& random, bytes& out) {
    const std::uint32_t letters = random.between(2, 7);
    for (std::uint32_t i = 0; i < letters; ++i) {
        out.push_back(static_cast<std::uint8_t>('a' + random.below(26)));
    }
}

void require_even(std::size_t length) {
    if (length % 2 != 0) {
        throw std::invalid_argument("a text of two-byte characters only needs an even length");
    }
}

}  // namespace

std::uint64_t random_source::next() {
    // Only this addition changes the state; the mixing below works on a copy. The arithmetic wraps
    // at 64 bits, and as the step is odd, the state takes every 64-bit value before it repeats.
    // Another constant here or below would change every generated text.
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

bytes vietnamese_text(random_source& random, std::size_t length) {
    static const std::vector<std::uint8_t> letter_bytes = make_letter_bytes();
    bytes out;
    out.reserve(length + 16);
    while (out.size() < length) {
        // A syllable is an onset, one vowel byte and a coda, then perhaps a mark, and a space.
        // That is at most 7 bytes, so the text passes the wanted length by no more than 6 and
        // stays within the reserved room.
        append(out, onsets[random.below(onsets.size())]);
        // Most syllables carry a marked vowel, which the set codes above 0x7A.
        if (random.below(4) == 0) {
            out.push_back(static_cast<std::uint8_t>(plain_vowels[random.below(6)]));
        } else {
            out.push_back(
                letter_bytes[random.below(static_cast<std::uint32_t>(letter_bytes.size()))]);
        }
        append(out, codas[random.below(codas.size())]);
        if (random.below(8) == 0) {
            out.push_back(random.below(2) == 0 ? ',' : '.');
        }
        out.push_back(' ');
    }
    out.resize(length);
    return out;
}

bytes vietnamese_prose(random_source& random, std::size_t length) {
    return prose(random, length, true);
}

bytes ascii_prose(random_source& random, std::size_t length) {
    return prose(random, length, false);
}

bytes covered_share_text(random_source& random, std::size_t length, unsigned percent) {
    static const std::vector<std::uint8_t> letter_bytes = make_letter_bytes();
    bytes out(length);
    for (std::uint8_t& b : out) {
        // Each byte is decided on its own, so nothing has to be cut. At 60 percent, about 60 bytes
        // in 100 are letters of the set, 8 are spaces and 32 are plain lowercase; at 100 percent
        // there are no spaces at all.
        if (random.below(100) < percent) {
            b = letter_bytes[random.below(static_cast<std::uint32_t>(letter_bytes.size()))];
        } else if (random.below(5) == 0) {
            b = ' ';
        } else {
            b = static_cast<std::uint8_t>('a' + random.below(26));
        }
    }
    return out;
}

// make_workload compares its --texts= argument with these strings, so changing one changes what
// the command line accepts. The default kind leaves the switch and takes the final return.
const char* single_byte_texts_name(single_byte_texts kind) {
    switch (kind) {
        case single_byte_texts::ascii:
            return "ascii";
        case single_byte_texts::prose:
            return "prose";
        case single_byte_texts::dense:
            return "dense";
        case single_byte_texts::letters:
            return "letters";
        case single_byte_texts::syllables:
            break;
    }
    return "syllables";
}

bytes single_byte_text(random_source& random, single_byte_texts kind, std::size_t length) {
    switch (kind) {
        case single_byte_texts::ascii:
            return ascii_prose(random, length);
        case single_byte_texts::prose:
            return vietnamese_prose(random, length);
        case single_byte_texts::dense:
            return covered_share_text(random, length, 60);
        case single_byte_texts::letters:
            return covered_share_text(random, length, 100);
        case single_byte_texts::syllables:
            break;
    }
    return vietnamese_text(random, length);
}

bytes gbk_text(random_source& random, std::size_t length, bool mixed) {
    // Without ASCII words the text grows by whole pairs, so an odd length could never be filled.
    // With an even length at least one pair fits in each round, which keeps the loop moving.
    if (!mixed) {
        require_even(length);
    }
    bytes out;
    out.reserve(length + 16);
    // Two-byte characters are only put where they fit whole; ASCII words may
    // be cut at the end.
    const auto fits_pair = [&] { return out.size() + 2 <= length; };
    while (out.size() < length) {
        if (mixed) {
            append_ascii_word(random, out);
            out.push_back(' ');
        }
        const std::uint32_t run = random.between(2, 6);
        for (std::uint32_t i = 0; i < run && fits_pair(); ++i) {
            append_gbk_character(random, out);
        }
        if (random.below(4) == 0 && fits_pair()) {
            append_gbk_punctuation(random, out);
        }
        // For a mixed text of 7 bytes, a three-letter word, a space and one pair make 6; no second
        // pair fits, and this letter fills the last byte.
        if (out.size() + 1 == length) {
            out.push_back('a');  // only a mixed text can be one byte short
        }
    }
    out.resize(length);
    return out;
}

bytes utf16_cjk_text(random_source& random, std::size_t length) {
    require_even(length);
    bytes out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint32_t unit;
        if (random.below(12) == 0) {
            unit = random.below(2) == 0 ? 0xFF0C : 0x3002;  // full-width comma, full stop
        } else {
            do {
                // A unit whose low byte is 00, 0A or 0D is drawn again, so 0x4E0A never appears.
                // The high bytes run from 4E to 9F and the two punctuation marks hold none of the
                // three values, so no byte of the text has one of them.
                unit = random.between(0x4E00, 0x9FA5);
            } while ((unit & 0xFF) == 0x00 || (unit & 0xFF) == 0x0A || (unit & 0xFF) == 0x0D);
        }
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

bytes text_for_mode(random_source& random, std::uint8_t mode, std::size_t length,
                    single_byte_texts kind) {
    switch (mode) {
        case mode_single_byte:
            return single_byte_text(random, kind, length);
        case mode_double_byte:
            return gbk_text(random, length, true);
        // Every other mode gets two-byte units, so the length must be even here or utf16_cjk_text
        // throws.
        default:
            return utf16_cjk_text(random, length);
    }
}

data_file_workload make_data_file(const language_row& row, std::size_t entries, std::uint64_t seed,
                                  text_lengths lengths, single_byte_texts kind) {
    random_source random(seed);
    // This must match the default case of text_for_mode, which is the one that refuses odd
    // lengths.
    const bool two_byte_units = row.mode != mode_single_byte && row.mode != mode_double_byte;
    std::vector<fixture::text_entry> table;
    table.reserve(entries);
    data_file_workload result;
    for (std::size_t k = 0; k < entries; ++k) {
        std::size_t length = random.between(lengths.low, lengths.high);
        if (two_byte_units) {
            // Rounds down to even, 27 to 26, so a text can be one byte shorter than lengths.low
            // when that is odd.
            length &= ~std::size_t{1};
        }
        // Identifiers count from 1, high byte first, so the first entry does not share the zero
        // identifier of the two closing entries. Entry 299999 gets 300000, stored as 04 93 E0.
        const std::uint32_t id = static_cast<std::uint32_t>(k + 1);
        table.push_back({{static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                          static_cast<std::uint8_t>(id)},
                         text_for_mode(random, row.mode, length, kind)});
        // The texts are joined here without the skipped byte that put_table sets after each one.
        result.texts.insert(result.texts.end(), table.back().text.begin(), table.back().text.end());
    }
    // The entries, the one whose pointer ends the last text and the zero one.
    const std::uint64_t table_end = std::uint64_t{row.table_offset} + 21 * (entries + 2);
    // Pointers count from text_base, so this one makes the texts start right where the table ends.
    // With 3 entries at offset 1000 the table ends at 1105, and a text_base of 500 gives 605. When
    // text_base lies at or past the table's end, the pointer is 1, because a zero pointer ends the
    // walk.
    const std::uint64_t first_pointer = table_end > row.text_base ? table_end - row.text_base : 1;
    // This checks only where the texts start, before the value is narrowed to 32 bits; put_table
    // checks where they end. Both throw std::invalid_argument, which make_workload reports.
    if (first_pointer > 0xFFFFFF) {
        throw std::invalid_argument("the table leaves no room for texts within 24-bit pointers");
    }
    result.file.put_table(row.table_offset, row.text_base, table,
                          static_cast<std::uint32_t>(first_pointer));
    return result;
}

}  // namespace textdump::workload

// The converters and the text reader take several bytes at a time where they
// can: blocks of eight, runs of printable bytes, a word-wide search for line
// breaks, zero bytes and zero units, and texts read in place from the file.
// Here they are checked against the byte-at-a-time versions on random texts
// of every length up to 80 bytes, made of the bytes where those shortcuts
// could go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "conversion/convert_text.h"
#include "dump/text_reader.h"
#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/reference/reference.h"
#include "tests/walk_fixture.h"
#include "tools/workload.h"

namespace textdump {
namespace {

using reference::reference_convert;
using reference::reference_emitted;
using reference::reference_read_text;
using testing::bytes;

// A fixed sequence of random numbers (a 64-bit linear congruential
// generator), the same on every platform.
class random_bytes {
  public:
    std::uint32_t below(std::uint32_t n) {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 33) % n;
    }

    // Mostly the bytes at the edges of the byte classes: zero, line breaks,
    // the ends of the printable range, the single-byte table's ranges and its
    // two zero cells, leads below, at and above the double-byte table.
    bytes text(std::size_t length) {
        static constexpr std::uint8_t edges[] = {0x00, 0x0A, 0x0D, 0x1F, 0x20, 0x41, 0x5D, 0x5E,
                                                 0x5F, 0x60, 0x61, 0x7A, 0x7B, 0x7E, 0x7F, 0x80,
                                                 0x81, 0x8E, 0xA1, 0xB0, 0xD7, 0xFE, 0xFF};
        bytes out(length);
        for (std::uint8_t& b : out) {
            b = below(3) == 0 ? static_cast<std::uint8_t>(below(256)) : edges[below(sizeof edges)];
        }
        return out;
    }

  private:
    std::uint64_t state_ = 0x2545F4914F6CDD1Du;
};

std::string case_name(std::uint8_t mode, const bytes& text) {
    return "mode " + std::to_string(mode) + ", bytes " + testing::hex(text, 0, text.size());
}

constexpr std::uint8_t modes[] = {mode_raw_copy, mode_single_byte, mode_double_byte};

bool holds_reader_byte(const bytes& text) {
    return std::any_of(text.begin(), text.end(),
                       [](std::uint8_t b) { return b == 0x00 || b == 0x0A || b == 0x0D; });
}

// Each converter, into exactly the room it may use, so that the sanitizers
// catch a write beyond it: either it refuses a text that holds a zero byte or
// a line break, exactly then, or it writes what the reference writes.
TEST(ConverterReference, ConvertersAgreeWithByteAtATimeVersions) {
    random_bytes random;
    for (int round = 0; round < 300; ++round) {
        for (std::size_t length = 0; length <= 80; ++length) {
            bytes text = random.text(length);
            // Half of the texts hold none of the reader's bytes.
            if (round % 2 == 0) {
                for (std::uint8_t& b : text) {
                    b = b == 0x00 || b == 0x0A || b == 0x0D ? 0x41 : b;
                }
            }
            const bool holds = holds_reader_byte(text);
            for (std::uint8_t mode : modes) {
                bytes out(decode_room(length), 0xEE);
                const decoded done = convert_text(text, out.data(), character_set_of(mode));
                ASSERT_EQ(holds, done.reader_byte) << case_name(mode, text);
                if (holds) {
                    continue;
                }
                const bytes expected = reference_convert(text, mode);
                ASSERT_PRED_FORMAT2(
                    testing::same_bytes, expected,
                    bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done.written)))
                    << case_name(mode, text);
                ASSERT_EQ(reference_emitted(expected).size(), done.kept) << case_name(mode, text);
            }
        }
    }
}

TEST(ConverterReference, TextReaderAgreesWithAByteAtATimeVersion) {
    random_bytes random;
    for (int round = 0; round < 100; ++round) {
        // Texts at the end of the file as well as inside it, so that some
        // run past its end.
        const bytes file = random.text(96);
        const input_file input(file);
        for (std::uint8_t mode : modes) {
            // One reader for many texts, as a walk uses it.
            output_sink output;
            console_stream notices;
            text_reader reader(input, output, notices, character_set_of(mode));
            for (std::int32_t length = -1; length <= 70; ++length) {
                const std::uint64_t offset = random.below(96);
                const std::size_t before = output.memory().size();
                const std::size_t notices_before = notices.memory().size();
                reader.read_and_emit_text(offset, length, round);
                output.flush();
                const reference::reader_result expected =
                    reference_read_text(file, offset, length, mode, round);
                const std::string name = case_name(mode, file) + " offset " +
                                         std::to_string(offset) + " length " +
                                         std::to_string(length);
                ASSERT_PRED_FORMAT2(
                    testing::same_bytes, expected.kept,
                    bytes(output.memory().begin() + static_cast<std::ptrdiff_t>(before),
                          output.memory().end()))
                    << name;
                ASSERT_EQ(expected.notices, notices.memory().substr(notices_before)) << name;
            }
        }
    }
}

// A text whose units do not fit the output's buffer is converted apart and
// copied; near that size, the same bytes must come out either way.
TEST(ConverterReference, TextsNearAndBeyondTheOutputBufferAgree) {
    random_bytes random;
    const std::int32_t fits = static_cast<std::int32_t>((output_sink::capacity - 18) / 2);
    for (const std::int32_t length : {fits - 1, fits, fits + 1, 3 * fits}) {
        bytes file = random.text(static_cast<std::size_t>(length) + 8);
        // No zero byte, which would cut the text short.
        for (std::uint8_t& b : file) {
            b = b == 0 ? 0x01 : b;
        }
        const input_file input(file);
        for (std::uint8_t mode : modes) {
            output_sink output;
            console_stream notices;
            text_reader reader(input, output, notices, character_set_of(mode));
            reader.read_and_emit_text(8, length, 0);
            output.close();
            const reference::reader_result expected = reference_read_text(file, 8, length, mode, 0);
            const std::string name =
                "mode " + std::to_string(mode) + " length " + std::to_string(length);
            ASSERT_PRED_FORMAT2(testing::same_bytes, expected.kept, output.memory()) << name;
            ASSERT_EQ(expected.notices, notices.memory()) << name;
        }
    }
}

// Whole tables of realistic texts, as the benchmarks walk them, for each
// character set, and for the single-byte set at each share of covered bytes:
// the lines and notices are the reference walk's.
TEST(ConverterReference, WorkloadTablesWalkAsTheReferenceDoes) {
    using workload::single_byte_texts;
    const language_row v = *find_language(language_table, 'V');
    const struct {
        language_row row;
        single_byte_texts kind;
    } cases[] = {
        {language_table[0], single_byte_texts::syllables},
        {language_table[1], single_byte_texts::syllables},
        {{'G', mode_double_byte, 0x1234, 0x40000}, single_byte_texts::syllables},
        {v, single_byte_texts::ascii},
        {v, single_byte_texts::prose},
        {v, single_byte_texts::dense},
        {v, single_byte_texts::letters},
    };
    for (const auto& [row, kind] : cases) {
        SCOPED_TRACE(std::string(1, row.letter) + ", " + workload::single_byte_texts_name(kind));
        const workload::data_file_workload w = workload::make_data_file(row, 20000, 1, {}, kind);
        const auto expected =
            reference::walk_reference(w.file.contents(), row, row.letter, ~std::uint64_t{0});
        ASSERT_TRUE(expected.has_value());
        const testing::walk_output out = testing::run_walk(w.file.contents(), row, row.letter);
        ASSERT_PRED_FORMAT2(testing::same_bytes, expected->output, out.output);
        std::string notices;
        for (const std::string& notice : expected->notices) {
            notices += notice + "\n";
        }
        EXPECT_EQ(notices, out.notices);
        EXPECT_EQ(out.result.record_total, 20000);
    }
}

}  // namespace
}  // namespace textdump

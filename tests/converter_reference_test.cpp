// The converters and the text reader take several bytes at a time where they
// can: blocks of eight, runs of printable bytes, a word-wide search for line
// breaks, zero bytes and zero units, and texts read in place from the file.
// Here they are checked against byte-at-a-time versions written straight from
// the algorithms, on random texts of every length up to 80 bytes, made of the
// bytes where those shortcuts could go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"
#include "conversion/single_byte_table.h"
#include "conversion/text_reader.h"
#include "tests/byte_assert.h"

namespace textdump {
namespace {

using testing::bytes;

void put_unit(bytes& out, std::uint16_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

// Each reference returns the whole unit buffer, zero pair included.
bytes reference_raw_copy(const bytes& text) {
    bytes out = text;
    if (out.size() % 2 != 0) {
        out.push_back(0);
    }
    out.insert(out.end(), {0, 0});
    return out;
}

bytes reference_single_byte(const bytes& text) {
    bytes out;
    for (std::uint8_t c : text) {
        if (c >= 0x5E && c <= 0x60) {
            put_unit(out, single_byte_table[c - 0x5E]);
        } else if (c >= 0x7B) {
            put_unit(out, single_byte_table[c - 0x78]);
        } else {
            put_unit(out, c);
        }
    }
    put_unit(out, 0);
    return out;
}

bytes reference_double_byte(const bytes& text) {
    bytes out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = text[i];
        if (c >= 0x20 && c <= 0x7E) {
            put_unit(out, c);
            i += 1;
        } else if (i == n - 1) {
            i += 1;
        } else {
            const long index = long{c} * 192 + long{text[i + 1]} - 0x6100;
            if (index >= 0 && index < 24192) {
                put_unit(out, double_byte_table[static_cast<std::size_t>(index)]);
                i += 2;
            } else {
                put_unit(out, c);
                i += 1;
            }
        }
    }
    put_unit(out, 0);
    return out;
}

bytes reference_units(const bytes& text, std::uint8_t mode) {
    switch (mode) {
        case mode_single_byte:
            return reference_single_byte(text);
        case mode_double_byte:
            return reference_double_byte(text);
        default:
            return reference_raw_copy(text);
    }
}

// The units up to the first zero pair.
bytes reference_emitted(const bytes& units) {
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        if (units[i] == 0 && units[i + 1] == 0) {
            return bytes(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return units;
}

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

constexpr std::uint8_t modes[] = {22, mode_single_byte, mode_double_byte};

TEST(ConverterReference, ConvertersAgreeWithByteAtATimeVersions) {
    random_bytes random;
    unit_buffer units;  // reused, as the text reader reuses it
    for (int round = 0; round < 300; ++round) {
        for (std::size_t length = 0; length <= 80; ++length) {
            bytes text = random.text(length);
            // The converters never see a zero byte.
            for (std::uint8_t& b : text) {
                b = b == 0 ? 0x01 : b;
            }
            for (std::uint8_t mode : modes) {
                const bytes expected = reference_units(text, mode);
                const std::size_t emitted_by_converter = convert_text(text, units, mode);
                ASSERT_PRED_FORMAT2(testing::same_bytes, expected, units) << case_name(mode, text);
                const bytes emitted(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(
                                                                       emitted_size(units)));
                ASSERT_PRED_FORMAT2(testing::same_bytes, reference_emitted(expected), emitted)
                    << case_name(mode, text);
                // What the converter says it emits, which the text reader writes.
                ASSERT_EQ(emitted.size(), emitted_by_converter) << case_name(mode, text);
            }
        }
    }
}

// On a text as it lies in the file, a converter either gives up, exactly
// when the text holds a zero byte or a line break, or converts it as on any
// other text.
TEST(ConverterReference, ConvertingInPlaceGivesUpExactlyOnZeroBytesAndLineBreaks) {
    random_bytes random;
    bytes out;
    for (int round = 0; round < 300; ++round) {
        for (std::size_t length = 0; length <= 80; ++length) {
            bytes text = random.text(length);
            // Half of the texts hold none of those bytes.
            if (round % 2 == 0) {
                for (std::uint8_t& b : text) {
                    b = b == 0x00 || b == 0x0A || b == 0x0D ? 0x41 : b;
                }
            }
            const bool holds = std::any_of(text.begin(), text.end(), [](std::uint8_t b) {
                return b == 0x00 || b == 0x0A || b == 0x0D;
            });
            for (std::uint8_t mode : modes) {
                out.assign(conversion_room(length), 0xEE);
                conversion done{};
                const bool converted = convert_text_in_place(text, out.data(), mode, done);
                ASSERT_EQ(!holds, converted) << case_name(mode, text);
                if (!converted) {
                    continue;
                }
                const bytes expected = reference_units(text, mode);
                ASSERT_PRED_FORMAT2(
                    testing::same_bytes, expected,
                    bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done.filled)))
                    << case_name(mode, text);
                ASSERT_EQ(reference_emitted(expected).size(), done.emitted)
                    << case_name(mode, text);
            }
        }
    }
}

// What read_and_emit_text writes and reports, by the same algorithm one byte
// at a time.
struct reader_result {
    bytes emitted;
    std::string notices;
};

reader_result reference_reader(const bytes& file, std::uint64_t offset, std::int32_t length,
                               std::uint8_t mode, std::int32_t record_total) {
    reader_result result;
    if (length <= 0) {
        return result;
    }
    bytes text;
    for (std::int32_t i = 0; i < length; ++i) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(i);
        std::uint8_t b = at < file.size() ? file[at] : 0xFF;
        if (b == 0x0A || b == 0x0D) {
            result.notices += std::to_string(record_total) + " Character replaced\n";
            b = 0x20;
        }
        text.push_back(b);
    }
    std::size_t zero = 0;
    while (zero < text.size() && text[zero] != 0) {
        ++zero;
    }
    const bytes units = reference_units(bytes(text.begin(), text.begin() + zero), mode);
    result.emitted = reference_emitted(units);
    if (result.emitted.size() + 2 < units.size()) {
        result.notices += std::to_string(record_total) + " Text cut at unmapped character\n";
    }
    return result;
}

TEST(ConverterReference, TextReaderAgreesWithAByteAtATimeVersion) {
    random_bytes random;
    text_state state;
    for (int round = 0; round < 100; ++round) {
        // Texts at the end of the file as well as inside it, so that some
        // run past its end.
        const bytes file = random.text(96);
        for (std::int32_t length = -1; length <= 70; ++length) {
            const std::uint64_t offset = random.below(96);
            for (std::uint8_t mode : modes) {
                const input_file input(file);
                output_sink output;
                console_stream notices;
                read_and_emit_text(input, offset, length, output, mode, round, state, notices);
                output.close();
                const reader_result expected = reference_reader(file, offset, length, mode, round);
                const std::string name = case_name(mode, file) + " offset " +
                                         std::to_string(offset) + " length " +
                                         std::to_string(length);
                ASSERT_PRED_FORMAT2(testing::same_bytes, expected.emitted, output.memory()) << name;
                ASSERT_EQ(expected.notices, notices.memory()) << name;
            }
        }
    }
}

// A text whose units do not fit the output's buffer is converted apart and
// copied; near that size, the same bytes must come out either way.
TEST(ConverterReference, TextsNearAndBeyondTheOutputBufferAgree) {
    random_bytes random;
    text_state state;
    const std::int32_t fits = static_cast<std::int32_t>((output_sink::capacity - 18) / 2);
    for (const std::int32_t length : {fits - 1, fits, fits + 1, 3 * fits}) {
        bytes file = random.text(static_cast<std::size_t>(length) + 8);
        // No zero byte, which would cut the text short.
        for (std::uint8_t& b : file) {
            b = b == 0 ? 0x01 : b;
        }
        for (std::uint8_t mode : modes) {
            const input_file input(file);
            output_sink output;
            console_stream notices;
            read_and_emit_text(input, 8, length, output, mode, 0, state, notices);
            output.close();
            const reader_result expected = reference_reader(file, 8, length, mode, 0);
            const std::string name =
                "mode " + std::to_string(mode) + " length " + std::to_string(length);
            ASSERT_PRED_FORMAT2(testing::same_bytes, expected.emitted, output.memory()) << name;
            ASSERT_EQ(expected.notices, notices.memory()) << name;
        }
    }
}

}  // namespace
}  // namespace textdump

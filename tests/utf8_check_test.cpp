// The UTF-8 check's vector path against its plain one, on every sequence of
// up to three bytes that starts with a byte past ASCII, on four-byte
// sequences around every boundary of the rules, at the edges of its 32-byte
// blocks and at the end of the input; and the plain check against the rules
// themselves.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/utf8_check.h"
#include "conversion/vector_paths.h"

namespace textdump {
namespace {

using bytes = std::vector<std::uint8_t>;

std::size_t plain(const bytes& text) {
    return vector_paths::first_not_utf8_plain(text);
}

TEST(Utf8Check, ThePlainCheckFollowsTheRules) {
    const struct {
        bytes text;
        std::size_t first_bad;
    } cases[] = {
        {{}, 0},
        {{0x41, 0xC3, 0xA9, 0xE1, 0xBA, 0xA1, 0xF0, 0x9D, 0x84, 0x9E}, 10},
        {{0x41, 0xC0, 0x80}, 1},                          // overlong
        {{0xE0, 0x9F, 0xBF}, 0},                          // overlong three bytes
        {{0xED, 0xA0, 0x80}, 0},                          // a surrogate
        {{0xF4, 0x90, 0x80, 0x80}, 0},                    // past U+10FFFF
        {{0xF0, 0x8F, 0xBF, 0xBF}, 0},                    // overlong four bytes
        {{0x41, 0x42, 0xE1, 0xBA}, 2},                    // cut short at the end
        {{0x41, 0x80}, 1},                                // a lone continuation byte
        {{0xC3, 0x41}, 0},                                // a lead without its continuation
        {{0xF5, 0x80, 0x80, 0x80}, 0},                    // no such lead
        {{0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, 7},  // U+FFFF and U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(c.text), c.first_bad);
    }
}

class Utf8CheckVector : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vector_path_supported(vector_path::avx2)) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
    }

    // `sequence` in ASCII at `at` of a 64-byte input, checked both ways.
    void expect_agree(const bytes& sequence, std::size_t at) {
        bytes text(64, 'a');
        text.resize(std::max(text.size(), at + sequence.size()));
        std::copy(sequence.begin(), sequence.end(), text.begin() + static_cast<long>(at));
        const bool valid = plain(text) == text.size();
        if (vector_paths::is_utf8_avx2(text) != valid) {
            ADD_FAILURE() << "disagree at " << at << " on " << std::hex
                          << static_cast<int>(sequence[0]) << " "
                          << (sequence.size() > 1 ? static_cast<int>(sequence[1]) : -1) << " "
                          << (sequence.size() > 2 ? static_cast<int>(sequence[2]) : -1) << " "
                          << (sequence.size() > 3 ? static_cast<int>(sequence[3]) : -1);
            ++failures_;
        }
    }
    int failures_ = 0;
};

TEST_F(Utf8CheckVector, AgreesOnEverySequenceOfOneAndTwoBytes) {
    for (unsigned a = 0x80; a < 0x100 && failures_ < 10; ++a) {
        for (const std::size_t at : {0, 31, 63}) {
            expect_agree({static_cast<std::uint8_t>(a)}, at);
        }
        for (unsigned b = 0; b < 0x100; ++b) {
            for (const std::size_t at : {0, 31, 62}) {
                expect_agree({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)}, at);
            }
        }
    }
}

TEST_F(Utf8CheckVector, AgreesOnThreeAndFourByteSequencesAroundEveryRule) {
    // Second and third bytes around the continuation range and the limits
    // within it.
    std::vector<std::uint8_t> around;
    for (unsigned b = 0x70; b <= 0xCF; ++b) {
        around.push_back(static_cast<std::uint8_t>(b));
    }
    for (unsigned a = 0xC0; a < 0x100 && failures_ < 10; ++a) {
        for (const std::uint8_t b : around) {
            for (const std::uint8_t c : around) {
                for (const std::size_t at : {30, 61}) {
                    expect_agree({static_cast<std::uint8_t>(a), b, c}, at);
                }
            }
        }
    }
    const std::uint8_t edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF0};
    for (unsigned a = 0xE0; a < 0x100; ++a) {
        for (const std::uint8_t b : edges) {
            for (const std::uint8_t c : edges) {
                for (const std::uint8_t d : edges) {
                    for (const std::size_t at : {29, 30, 31, 60}) {
                        expect_agree({static_cast<std::uint8_t>(a), b, c, d}, at);
                    }
                }
            }
        }
    }
}

TEST_F(Utf8CheckVector, AgreesOnLongTextsWithOneByteChanged) {
    std::mt19937 random(3);
    const std::string letters[] = {"a", "é", "ấ", "中", "𝄞", " ", "\n", "\""};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t length = random() % 300;
        while (text.size() < length) {
            text += letters[random() % std::size(letters)];
        }
        bytes b(text.begin(), text.end());
        if (!b.empty() && round % 2 == 0) {
            b[random() % b.size()] = static_cast<std::uint8_t>(random());
        }
        EXPECT_EQ(vector_paths::is_utf8_avx2(b), plain(b) == b.size()) << round;
        EXPECT_EQ(first_not_utf8(b), plain(b));
    }
}

}  // namespace
}  // namespace textdump

// The UTF-8 decoder's paths against units worked out from the characters
// themselves: characters of every length at every place around the 32-byte
// blocks, random UTF-8 of every mix of lengths, Vietnamese and Chinese
// prose. Each text lies at the end of a buffer of its own, followed by as
// many readable bytes as the case gives (continuation bytes and four-byte
// leads, which must not count as the text's), and is decoded into exactly
// the room it may need, so that with AddressSanitizer a read or a write
// past either stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/convert_text.h"
#include "conversion/utf8.h"
#include "conversion/utf8_decode.h"
#include "conversion/vector_paths.h"
#include "tools/workload.h"

namespace textdump {
namespace {

using bytes = std::vector<std::uint8_t>;
using workload::random_source;

// A text as characters, its UTF-8 and its UTF-16 units.
struct sample {
    std::string utf8;
    std::u16string units;

    void add(char32_t c) {
        append_utf8(utf8, c);
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
};

// The decoders to check: the plain one, and the AVX2 one where the
// processor has it.
struct decoder {
    const char* name;
    std::size_t (*decode)(byte_view, std::size_t, char16_t*);
};

std::size_t plain(byte_view text, std::size_t, char16_t* out) {
    return vector_paths::decode_utf8_plain(text, out);
}

std::vector<decoder> decoders() {
    std::vector<decoder> out{{"plain", plain}};
#if defined(__x86_64__)
    if (vector_path_supported(vector_path::avx2)) {
        out.push_back({"avx2", vector_paths::decode_utf8_avx2});
    } else {
        std::printf("This processor lacks AVX2; the avx2 decoder is not checked.\n");
    }
#endif
    return out;
}

// `text` decoded by `d` from the end of a buffer that holds `after` more
// bytes after it, into exactly utf16_room units.
std::u16string decode_at(const decoder& d, const std::string& text, const bytes& after) {
    bytes in(text.begin(), text.end());
    in.insert(in.end(), after.begin(), after.end());
    std::vector<char16_t> out(utf16_room(text.size()));
    const std::size_t written = d.decode(byte_view(in.data(), text.size()), in.size(), out.data());
    EXPECT_LE(written, text.size());
    return std::u16string(out.data(), std::min(written, out.size()));
}

// What may lie after a text: nothing, or bytes that would be taken for part
// of a character if they were read as the text's.
const bytes afters[] = {{}, bytes(40, 0x80), bytes(40, 0xF0), bytes(3, 0xBF), bytes(31, 'a')};

void expect_decoded(const sample& s, const std::string& what) {
    for (const decoder& d : decoders()) {
        for (const bytes& after : afters) {
            ASSERT_EQ(s.units, decode_at(d, s.utf8, after))
                << d.name << ", " << what << ", " << s.utf8.size() << " bytes, " << after.size()
                << " readable after";
        }
    }
}

std::string code(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

constexpr char32_t one_of_each[] = {U'a', U'\u00E9', U'\u1EA5', U'\u4E2D', U'\U0001D11E'};

TEST(Utf8Decode, EachCharacterAtEachPlaceAroundTheBlocks) {
    // ASCII, then one character, then ASCII: the character starts at every
    // place up to and past the second block, and the text ends at every
    // place after it.
    for (const char32_t c : one_of_each) {
        for (std::size_t before = 0; before < 70; ++before) {
            for (const std::size_t tail : {0u, 1u, 2u, 5u, 31u, 33u}) {
                sample s;
                for (std::size_t k = 0; k < before; ++k) {
                    s.add(U'a' + static_cast<char32_t>(k % 26));
                }
                s.add(c);
                for (std::size_t k = 0; k < tail; ++k) {
                    s.add(U'0' + static_cast<char32_t>(k % 10));
                }
                expect_decoded(s, code(c) + " after " + std::to_string(before));
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(Utf8Decode, RunsOfOneLengthAndTheEdgesOfEachLength) {
    // The smallest and largest character of each length, and runs of one
    // kind crossing several blocks.
    const char32_t edges[] = {0x01,   0x7F,   0x80,    0x7FF,    0x800,  0xD7FF,
                              0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x1EA5, 0x4E2D};
    for (const char32_t c : edges) {
        for (const std::size_t count : {1u, 10u, 11u, 16u, 17u, 32u, 33u, 100u}) {
            sample s;
            for (std::size_t k = 0; k < count; ++k) {
                s.add(c);
            }
            expect_decoded(s, std::to_string(count) + " of " + code(c));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(Utf8Decode, RandomTextsOfEveryMixOfLengths) {
    random_source random(21);
    // Shares in percent of one-, two-, three- and four-byte characters.
    const unsigned mixes[][4] = {{100, 0, 0, 0},   {80, 15, 5, 0}, {60, 20, 20, 0}, {40, 30, 30, 0},
                                 {20, 40, 40, 0},  {0, 50, 50, 0}, {0, 0, 100, 0},  {0, 100, 0, 0},
                                 {70, 10, 10, 10}, {0, 0, 90, 10}, {25, 25, 25, 25}};
    for (const auto& mix : mixes) {
        for (std::size_t characters = 0; characters <= 200; ++characters) {
            sample s;
            for (std::size_t k = 0; k < characters; ++k) {
                const unsigned roll = random.below(100);
                if (roll < mix[0]) {
                    s.add(random.between(0x01, 0x7F));
                } else if (roll < mix[0] + mix[1]) {
                    s.add(random.between(0x80, 0x7FF));
                } else if (roll < mix[0] + mix[1] + mix[2]) {
                    const char32_t c = random.between(0x800, 0xFFFF - 0x800);
                    s.add(c >= 0xD800 ? c + 0x800 : c);
                } else {
                    s.add(random.between(0x10000, 0x10FFFF));
                }
            }
            expect_decoded(s, "mix " + std::to_string(mix[0]) + "/" + std::to_string(mix[1]) + "/" +
                                  std::to_string(mix[2]) + "/" + std::to_string(mix[3]));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Vietnamese prose of `length` bytes in the 8-bit set, as characters.
sample vietnamese(random_source& random, std::size_t length) {
    const bytes set_bytes = workload::vietnamese_prose(random, length);
    bytes units(decode_room(set_bytes.size()));
    const decoded done = convert_text(set_bytes, units.data(), character_set::single_byte);
    sample s;
    for (std::size_t k = 0; k + 1 < done.written; k += 2) {
        s.add(static_cast<char32_t>(units[k] | units[k + 1] << 8));
    }
    return s;
}

TEST(Utf8Decode, VietnameseAndChineseProse) {
    random_source random(22);
    for (const std::size_t length : {5u, 40u, 63u, 64u, 65u, 200u, 1000u, 4097u}) {
        for (int round = 0; round < 20; ++round) {
            expect_decoded(vietnamese(random, length), "Vietnamese");
            sample chinese;
            for (std::size_t k = 0; k < length / 3; ++k) {
                // Now and then a full stop or a blank, as Chinese prose has.
                chinese.add(random.below(12) == 0   ? U'\u3002'
                            : random.below(20) == 0 ? U' '
                                                    : random.between(0x4E00, 0x9FFF));
            }
            expect_decoded(chinese, "Chinese");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(Utf8Decode, BytesThatAreNotUtf8AreNeitherOverreadNorOverwritten) {
    // Every path stays within the text's bytes and the room, and gives no
    // more units than bytes; the plain one ends at a cut sequence.
    random_source random(23);
    for (const decoder& d : decoders()) {
        for (std::size_t length = 0; length <= 130; ++length) {
            for (int round = 0; round < 20; ++round) {
                std::string text(length, '\0');
                for (char& b : text) {
                    b = static_cast<char>(round % 2 == 0 ? random.below(256)
                                                         : 0x80 + random.below(128));
                }
                decode_at(d, text, {});
                decode_at(d, text, bytes(32, 0xBF));
            }
        }
    }
    const decoder plain_decoder{"plain", plain};
    EXPECT_EQ(u"ab", decode_at(plain_decoder, "ab\xE1\xBA", {}));
    EXPECT_EQ(u"a\u00E9", decode_at(plain_decoder, "a\xC3\xA9\xF0\x9D\x84", {0x9E}));
}

TEST(Utf8Decode, TheActivePathGivesThePlainUnits) {
    const std::string text =
        "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9D\x84\x9E";
    for (const vector_path path : all_vector_paths) {
        const vector_path start_up = active_vector_path();
        if (!force_vector_path(path)) {
            continue;
        }
        std::vector<char16_t> out(utf16_room(text.size()));
        const std::size_t written =
            decode_utf8(byte_view(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        text.size(), out.data());
        force_vector_path(start_up);
        EXPECT_EQ(u"Ti\u1EBFng Vi\u1EC7t \u4E2D\u6587 \U0001D11E",
                  std::u16string(out.data(), written))
            << vector_path_name(path);
    }
}

}  // namespace
}  // namespace textdump

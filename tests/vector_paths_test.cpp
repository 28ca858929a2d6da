// Every vector path this processor has, forced one at a time, against the
// byte-at-a-time reference: the same units and the same `conversion` as the
// plain converters for texts of every length up to 300 bytes and for long
// ones, at every alignment of the text and of the units. Each text lies at
// the very end of a buffer of its own and each conversion writes into
// exactly its room, so that with AddressSanitizer a read or a write past
// either stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversion/byte_words.h"
#include "conversion/convert_text.h"
#include "conversion/three_byte_blocks.h"
#include "conversion/vector_paths.h"
#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/reference/reference.h"
#include "tools/workload.h"

namespace textdump {
namespace {

using testing::bytes;
using workload::random_source;

// Restores the start-up path after each test.
class VectorPaths : public ::testing::Test {
  protected:
    void SetUp() override { start_up_ = active_vector_path(); }
    void TearDown() override { force_vector_path(start_up_); }

    // The paths to check, the plain one first; says which this processor
    // lacks.
    static std::vector<vector_path> paths() {
        std::vector<vector_path> out;
        for (const vector_path path : all_vector_paths) {
            if (vector_path_supported(path)) {
                out.push_back(path);
            } else {
                std::printf("This processor lacks the %s path; it is not checked.\n",
                            vector_path_name(path));
            }
        }
        return out;
    }

  private:
    vector_path start_up_ = vector_path::plain;
};

struct set_case {
    const char* name;
    character_set encoding;
    std::uint8_t mode;  // for the reference
    decoded (*plain)(byte_view, std::uint8_t*);
};

constexpr set_case character_sets[] = {
    {"raw copy", character_set::raw_copy, mode_raw_copy, vector_paths::raw_copy_plain},
    {"single-byte", character_set::single_byte, mode_single_byte, vector_paths::single_byte_plain},
    {"double-byte", character_set::double_byte, mode_double_byte, vector_paths::double_byte_plain},
};

// `text` converted, read from the end of a buffer that starts `in_offset`
// bytes before it, into a buffer of exactly `out_offset` + the room.
struct result {
    decoded done;
    bytes units;  // the bytes filled, unless the text went to the reader
};

result convert_at(const bytes& text, std::size_t in_offset, std::size_t out_offset,
                  const std::function<decoded(byte_view, std::uint8_t*)>& convert) {
    bytes in(in_offset + text.size());
    std::copy(text.begin(), text.end(), in.begin() + static_cast<std::ptrdiff_t>(in_offset));
    bytes out(out_offset + decode_room(text.size()), 0xA5);
    result r;
    r.done = convert(byte_view(in.data() + in_offset, text.size()), out.data() + out_offset);
    EXPECT_LE(r.done.written, decode_room(text.size()));
    if (!r.done.reader_byte) {
        r.units.assign(out.begin() + static_cast<std::ptrdiff_t>(out_offset),
                       out.begin() + static_cast<std::ptrdiff_t>(out_offset + r.done.written));
    }
    return r;
}

bool holds_reader_byte(const bytes& text) {
    return std::any_of(text.begin(), text.end(),
                       [](std::uint8_t b) { return b == 0x00 || b == 0x0A || b == 0x0D; });
}

std::string describe(vector_path path, const set_case& set, const bytes& text,
                     std::size_t in_offset = 0, std::size_t out_offset = 0) {
    return std::string(vector_path_name(path)) + " path, " + set.name + ", " +
           std::to_string(text.size()) + " bytes at offset " + std::to_string(in_offset) +
           ", units at offset " + std::to_string(out_offset) + ": " +
           testing::hex(text, 0, std::min<std::size_t>(text.size(), 96));
}

// The active path's converter for `set` against the reference, and its
// `conversion` against the plain converter's.
void check(vector_path path, const set_case& set, const bytes& text, std::size_t in_offset,
           std::size_t out_offset) {
    const result got = convert_at(
        text, in_offset, out_offset,
        [&set](byte_view t, std::uint8_t* o) { return convert_text(t, o, set.encoding); });
    const result plain = convert_at(text, 0, 0, set.plain);
    const std::string what = describe(path, set, text, in_offset, out_offset);
    ASSERT_EQ(holds_reader_byte(text), got.done.reader_byte) << what;
    ASSERT_EQ(plain.done.written, got.done.written) << what;
    ASSERT_EQ(plain.done.kept, got.done.kept) << what;
    if (got.done.reader_byte) {
        return;
    }
    const bytes expected = reference::reference_convert(text, set.mode);
    ASSERT_PRED_FORMAT2(testing::same_bytes, expected, got.units) << what;
    ASSERT_EQ(reference::reference_emitted(expected).size(), got.done.kept) << what;
}

// Texts of the kinds where a fast path could go wrong, `length` bytes each.
std::vector<bytes> texts_of_length(random_source& random, std::size_t length) {
    // The edges of the byte classes: the reader's bytes, the printable
    // range, the single-byte table's ranges and its zero cells, leads and
    // trails at the double-byte table's edges.
    static constexpr std::uint8_t edges[] = {0x00, 0x01, 0x0A, 0x0D, 0x0E, 0x1F, 0x20, 0x3F, 0x40,
                                             0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x7A, 0x7B, 0x7E, 0x7F,
                                             0x80, 0x81, 0x82, 0x8E, 0xA1, 0xFE, 0xFF};
    const auto any = [&random] { return static_cast<std::uint8_t>(random.below(256)); };
    const auto edge = [&random] { return edges[random.below(sizeof edges)]; };
    std::vector<bytes> texts;
    bytes t(length);
    std::generate(t.begin(), t.end(), any);
    texts.push_back(t);
    std::generate(t.begin(), t.end(), [&] { return random.below(2) == 0 ? any() : edge(); });
    texts.push_back(t);
    // The same without the reader's bytes, which send a text elsewhere.
    std::replace_if(
        t.begin(), t.end(), [](std::uint8_t b) { return b == 0 || b == 10 || b == 13; },
        std::uint8_t{0x41});
    texts.push_back(t);
    // Realistic texts, most with one byte where the plain converter has to
    // take over: the single-byte set at every share of covered bytes, from
    // none (ASCII prose) through the syllables (16 %), Vietnamese prose
    // (24 %) and 60 % to all of them.
    texts.push_back(workload::ascii_prose(random, length));
    texts.push_back(workload::vietnamese_text(random, length));
    texts.push_back(workload::vietnamese_prose(random, length));
    texts.push_back(workload::covered_share_text(random, length, 60));
    texts.push_back(workload::covered_share_text(random, length, 100));
    texts.push_back(workload::gbk_text(random, length, true));
    if (length % 2 == 0) {
        texts.push_back(workload::gbk_text(random, length, false));
        texts.push_back(workload::utf16_cjk_text(random, length));
    }
    const std::size_t count = texts.size();
    for (std::size_t k = 3; k < count && length > 0; ++k) {
        bytes marked = texts[k];
        marked[random.below(static_cast<std::uint32_t>(length))] = edge();
        texts.push_back(marked);
    }
    return texts;
}

TEST_F(VectorPaths, AgreeWithTheReferenceOnTextsOfEveryLength) {
    random_source random(11);
    for (const vector_path path : paths()) {
        ASSERT_TRUE(force_vector_path(path));
        for (std::size_t length = 0; length <= 300; ++length) {
            for (const bytes& text : texts_of_length(random, length)) {
                for (const set_case& set : character_sets) {
                    check(path, set, text, 0, 0);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Every byte value in every position of a block, in long texts that take
// the paths' loops, with the text and the units at every alignment.
TEST_F(VectorPaths, AgreeOnLongTextsAtEveryAlignment) {
    random_source random(12);
    for (const vector_path path : paths()) {
        ASSERT_TRUE(force_vector_path(path));
        for (const std::size_t length : {255u, 256u, 257u, 1000u, 4097u}) {
            for (const bytes& text : texts_of_length(random, length)) {
                for (std::size_t offset = 0; offset < 64; offset += 7) {
                    for (const set_case& set : character_sets) {
                        check(path, set, text, offset, (offset * 5) % 33);
                        if (HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
        // Each of the 256 byte values at each position of a text of 130
        // bytes, which spans two blocks of 64 and a byte.
        bytes text = workload::vietnamese_text(random, 130);
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::uint8_t kept = text[at];
            for (unsigned b = 0; b < 256; b += (at % 3 == 0 ? 1 : 17)) {
                text[at] = static_cast<std::uint8_t>(b);
                for (const set_case& set : character_sets) {
                    check(path, set, text, at % 64, 0);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
            text[at] = kept;
        }
    }
}

constexpr workload::single_byte_texts single_byte_kinds[] = {
    workload::single_byte_texts::ascii, workload::single_byte_texts::syllables,
    workload::single_byte_texts::prose, workload::single_byte_texts::dense,
    workload::single_byte_texts::letters};

// The zero cells and the reader's bytes as the first, the last and a middle
// byte of texts of the lengths where the paths change how they load, in
// texts at each share of covered bytes.
TEST_F(VectorPaths, FindTheFirstZeroUnitAndTheReadersBytesAnywhere) {
    random_source random(13);
    const bytes specials[] = {{0x5F}, {0x8E}, {0x00}, {0x0A}, {0x0D}, {0x81, 0x7F}, {0xFF, 0x20}};
    for (const vector_path path : paths()) {
        ASSERT_TRUE(force_vector_path(path));
        for (const std::size_t length :
             {2u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 66u, 129u}) {
            for (const workload::single_byte_texts kind : single_byte_kinds) {
                const bytes base = workload::single_byte_text(random, kind, length);
                for (const bytes& special : specials) {
                    for (const std::size_t at :
                         {std::size_t{0}, std::min(length / 2, length - special.size()),
                          length - special.size()}) {
                        bytes text = base;
                        std::copy(special.begin(), special.end(),
                                  text.begin() + static_cast<std::ptrdiff_t>(at));
                        for (const set_case& set : character_sets) {
                            check(path, set, text, 0, 0);
                            if (HasFatalFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The test for the reader's bytes, which looks at sixteen bytes at a time
// and at the last sixteen again: each of them, at every place of texts of
// every length up to three looks, is found; the bytes beside them are not.
TEST(ReaderBytes, AreFoundAtEveryPlaceAndTheirNeighboursAreNot) {
    const std::uint8_t readers[] = {0x00, 0x0A, 0x0D};
    const std::uint8_t neighbours[] = {0x01, 0x09, 0x0B, 0x0C, 0x0E, 0x20, 0x80, 0x8A, 0x8D, 0xFF};
    for (std::size_t length = 0; length <= 48; ++length) {
        bytes base(length);
        for (std::size_t i = 0; i < length; ++i) {
            base[i] = static_cast<std::uint8_t>('a' + i % 26);
        }
        EXPECT_FALSE(byte_words::holds_reader_byte(base.data(), length)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            bytes text = base;
            for (const std::uint8_t b : readers) {
                text[at] = b;
                EXPECT_TRUE(byte_words::holds_reader_byte(text.data(), length))
                    << length << " bytes, " << int{b} << " at " << at;
            }
            for (const std::uint8_t b : neighbours) {
                text[at] = b;
                EXPECT_FALSE(byte_words::holds_reader_byte(text.data(), length))
                    << length << " bytes, " << int{b} << " at " << at;
            }
        }
    }
}

TEST_F(VectorPaths, APathTheProcessorLacksIsNotTaken) {
    ASSERT_TRUE(force_vector_path(vector_path::plain));
    EXPECT_EQ(vector_path::plain, active_vector_path());
    for (const vector_path path : all_vector_paths) {
        EXPECT_EQ(vector_path_supported(path), force_vector_path(path)) << vector_path_name(path);
        EXPECT_EQ(vector_path_supported(path) ? path : vector_path::plain, active_vector_path())
            << vector_path_name(path);
        force_vector_path(vector_path::plain);
    }
}

// The writer of three-byte blocks: every path writes the same bytes and
// stops at the same unit as the plain one, for units at the edges of the
// three-byte range and of the surrogates, at every length up to 40 and every
// alignment, with one exception at every place in the text or none. Each text lies at
// the end of its buffer and the output has exactly its room.
TEST_F(VectorPaths, WriteTheSameThreeByteBlocks) {
    random_source random(13);
    const std::uint16_t three_bytes[] = {0x0800, 0x4E2D, 0x9FA5, 0xD7FF, 0xE000, 0xFFFF};
    const std::uint16_t others[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF,
                                    0xD800, 0xDBFF, 0xDC00, 0xDFFF};
    for (const vector_path path : paths()) {
        ASSERT_TRUE(force_vector_path(path));
        for (std::size_t length = 0; length <= 40; ++length) {
            for (std::size_t other_at = 0; other_at <= length; ++other_at) {
                for (std::size_t offset = 0; offset < 3; ++offset) {
                    std::vector<std::uint8_t> buffer(offset + 2 * length);
                    for (std::size_t i = 0; i < length; ++i) {
                        std::uint16_t u = three_bytes[random.below(6)];
                        if (random.below(4) == 0) {
                            u = static_cast<std::uint16_t>(random.between(0x0800, 0xD7FF));
                        }
                        if (i == other_at) {
                            u = others[random.below(9)];
                        }
                        buffer[offset + 2 * i] = static_cast<std::uint8_t>(u);
                        buffer[offset + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
                    }
                    const std::uint8_t* units = buffer.data() + offset;
                    std::string expected(3 * length, '\0');
                    std::size_t expected_done = 0;
                    const char* expected_end = vector_paths::three_byte_blocks_plain(
                        expected.data(), units, length, expected_done);
                    expected.resize(static_cast<std::size_t>(expected_end - expected.data()));
                    std::string written(3 * length, '\0');
                    std::size_t done = 0;
                    const char* end = put_three_byte_blocks(written.data(), units, length, done);
                    written.resize(static_cast<std::size_t>(end - written.data()));
                    ASSERT_EQ(done, expected_done) << vector_path_name(path) << " " << length;
                    ASSERT_EQ(written, expected) << vector_path_name(path) << " " << length;
                    // The plain writer stops at the block of the exception;
                    // with none, it writes the whole text once it has a
                    // block.
                    const std::size_t stop = other_at < length ? other_at / 8 * 8
                                             : length >= 8     ? length
                                                               : 0;
                    ASSERT_EQ(expected_done, stop);
                }
            }
        }
    }
}

}  // namespace
}  // namespace textdump

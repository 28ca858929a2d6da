// read_and_emit_text: line breaks, zero bytes, long texts and the notices.
#include <gtest/gtest.h>

#include "conversion/text_reader.h"
#include "tests/byte_assert.h"

namespace textdump {
namespace {

using testing::bytes;

struct reader_output {
    bytes emitted;
    std::string notices;
};

reader_output read_text(const bytes& file, std::uint64_t offset, std::int32_t length,
                        std::uint8_t mode, std::int32_t record_total, text_state& state) {
    const input_file input(file);
    output_sink output;
    console_stream notices;
    read_and_emit_text(input, offset, length, output, mode, record_total, state, notices);
    output.close();
    return {output.memory(), notices.memory()};
}

reader_output read_text(const bytes& file, std::int32_t length, std::uint8_t mode,
                        std::int32_t record_total = 0) {
    text_state state;
    return read_text(file, 0, length, mode, record_total, state);
}

TEST(ReadAndEmitText, LineBreaksBecomeBlanksWithANoticeEach) {
    const reader_output out = read_text({0x41, 0x0D, 0x42, 0x0A}, 4, mode_single_byte, 7);
    EXPECT_BYTES(testing::utf16("A B "), out.emitted);
    EXPECT_EQ(out.notices, "7 Character replaced\n7 Character replaced\n");
}

TEST(ReadAndEmitText, RawCopyPairsTheReplacedBlank) {
    const reader_output out = read_text({0x0D, 0x4E}, 2, 22, 3);
    EXPECT_BYTES((bytes{0x20, 0x4E}), out.emitted);
    EXPECT_EQ(out.notices, "3 Character replaced\n");
}

TEST(ReadAndEmitText, AZeroByteEndsTheTextButLineBreaksAfterItAreStillReported) {
    const reader_output out = read_text({0x41, 0x00, 0x42, 0x0A}, 4, 22, 0);
    EXPECT_BYTES((bytes{0x41, 0x00}), out.emitted);
    EXPECT_EQ(out.notices, "0 Character replaced\n");
}

TEST(ReadAndEmitText, LengthZeroOrLessWritesNothing) {
    for (std::int32_t length : {0, -1, -16777215}) {
        SCOPED_TRACE(length);
        const reader_output out = read_text({0x41, 0x0D}, length, 22);
        EXPECT_TRUE(out.emitted.empty());
        EXPECT_EQ(out.notices, "");
    }
}

TEST(ReadAndEmitText, BytesPastTheEndOfTheFileRead0xFF) {
    // Two bytes in the file, four asked for.
    const reader_output raw = read_text({0x41, 0x42}, 4, 22);
    EXPECT_BYTES((bytes{0x41, 0x42, 0xFF, 0xFF}), raw.emitted);
    const reader_output single = read_text({0x41}, 2, mode_single_byte);
    EXPECT_BYTES((bytes{0x41, 0x00, 0xF4, 0x1E}), single.emitted);
}

// The fixed buffers of the format would hold 255 text bytes and 127 units;
// longer texts convert whole.
TEST(ReadAndEmitText, LongTextsConvertWhole) {
    for (std::int32_t length : {127, 128, 255, 256, 5000}) {
        SCOPED_TRACE(length);
        bytes text(static_cast<std::size_t>(length), 0x84);
        text.back() = 0x61;
        const reader_output out = read_text(text, length, mode_single_byte);
        ASSERT_EQ(out.emitted.size(), 2u * static_cast<std::size_t>(length));
        EXPECT_BYTES((bytes{0xE0, 0x00}), bytes(out.emitted.begin(), out.emitted.begin() + 2));
        EXPECT_BYTES((bytes{0x61, 0x00}), bytes(out.emitted.end() - 2, out.emitted.end()));

        const reader_output raw = read_text(text, length, 22);
        EXPECT_EQ(raw.emitted.size(), static_cast<std::size_t>(length + (length & 1)));
    }
}

TEST(ReadAndEmitText, AShorterTextAfterALongerOneShowsNothingOfIt) {
    const bytes file = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x41};
    text_state state;
    for (std::uint8_t mode : {std::uint8_t{22}, mode_single_byte}) {
        SCOPED_TRACE(static_cast<int>(mode));
        read_text(file, 0, 6, mode, 0, state);
        const reader_output out = read_text(file, 6, 1, mode, 1, state);
        EXPECT_BYTES((bytes{0x41, 0x00}), out.emitted);
    }
}

TEST(ReadAndEmitText, ATextCutByAZeroUnitIsReportedOnceAfterItsLineBreaks) {
    const reader_output out = read_text({0x41, 0x5F, 0x42, 0x0A, 0x8E}, 5, mode_single_byte, 4);
    EXPECT_BYTES((bytes{0x41, 0x00}), out.emitted);
    EXPECT_EQ(out.notices, "4 Character replaced\n4 Text cut at unmapped character\n");
}

TEST(ReadAndEmitText, AZeroByteIsNotACutAtAnUnmappedCharacter) {
    const reader_output out = read_text({0x41, 0x00, 0x5F}, 3, mode_single_byte);
    EXPECT_BYTES((bytes{0x41, 0x00}), out.emitted);
    EXPECT_EQ(out.notices, "");
}

}  // namespace
}  // namespace textdump

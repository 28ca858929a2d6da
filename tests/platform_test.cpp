// The input file and the output sink on real files: both are binary on every
// platform, so bytes that a text-mode stream would translate or stop at go
// through as they are.
#include <gtest/gtest.h>

#include "platform/input_file.h"
#include "platform/output_sink.h"
#include "tests/byte_assert.h"
#include "tests/scratch_dir.h"

namespace textdump {
namespace {

using testing::bytes;

// Every byte value, then the pairs a text mode acts on: CR LF, a lone LF in
// the unit U+4E0A (0A 4E), and 0x1A, the end of a text-mode file.
bytes every_byte() {
    bytes all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<std::uint8_t>(b));
    }
    all.insert(all.end(), {0x0D, 0x0A, 0x0A, 0x4E, 0x1A, 0x41});
    return all;
}

using PlatformFiles = testing::scratch_dir_test;

TEST_F(PlatformFiles, TheOutputFileHoldsExactlyTheBytesPut) {
    const std::filesystem::path name = path("out.bin");
    std::string error;
    std::optional<output_sink> sink = output_sink::create(name.native(), error);
    ASSERT_TRUE(sink.has_value()) << error;
    const bytes all = every_byte();
    sink->put(all.data(), all.size());
    for (const std::uint8_t b : all) {
        sink->put(b);
    }
    ASSERT_TRUE(sink->close()) << sink->error();

    EXPECT_BYTES(testing::concat({all, all}), testing::read_file(name));
}

TEST_F(PlatformFiles, TheInputFileReadsEveryByteAndEndsOnlyAtItsSize) {
    const std::filesystem::path name = path("in.bin");
    const bytes all = every_byte();
    testing::write_file(name, all);
    std::string error;
    const std::optional<input_file> input = input_file::open(name.native(), error);
    ASSERT_TRUE(input.has_value()) << error;
    ASSERT_EQ(input->size(), all.size());
    bytes read(all.size() + 2);
    input->read_at(0, read.size(), read.data());
    bytes expected = all;
    expected.insert(expected.end(), {0xFF, 0xFF});
    EXPECT_BYTES(expected, read);
    EXPECT_EQ(input->byte_at(0x1A), 0x1A);
    EXPECT_EQ(input->byte_at(all.size()), end_of_file);
}

}  // namespace
}  // namespace textdump

// The input file and the output sink on real files: both are binary on every
// platform, so bytes that a text-mode stream would translate or stop at go
// through as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/input_file.h"
#include "platform/output_sink.h"
#include "tests/byte_assert.h"

namespace textdump {
namespace {

namespace fs = std::filesystem;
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

class PlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("textdump-platform-" + std::to_string(seed()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
};

TEST_F(PlatformFiles, TheOutputFileHoldsExactlyTheBytesPut) {
    const fs::path name = dir_ / "out.bin";
    std::string error;
    std::optional<output_sink> sink = output_sink::create(name.native(), error);
    ASSERT_TRUE(sink.has_value()) << error;
    const bytes all = every_byte();
    sink->put(all.data(), all.size());
    for (const std::uint8_t b : all) {
        sink->put(b);
    }
    ASSERT_TRUE(sink->close()) << sink->error();

    std::ifstream file(name, std::ios::binary);
    const bytes written(std::istreambuf_iterator<char>(file), {});
    EXPECT_BYTES(testing::concat({all, all}), written);
}

TEST_F(PlatformFiles, TheInputFileReadsEveryByteAndEndsOnlyAtItsSize) {
    const fs::path name = dir_ / "in.bin";
    const bytes all = every_byte();
    {
        std::ofstream file(name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(all.data()),
                   static_cast<std::streamsize>(all.size()));
    }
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

// The input file and the output sink on real files: both are binary on every
// platform, so bytes that a text-mode stream would translate or stop at go
// through as they are.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/large_memory.h"
#include "platform/output_sink.h"
#include "tests/byte_assert.h"
#include "tests/sanitizers.h"
#include "tests/scratch_dir.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace textdump {
namespace {

using testing::bytes;

// A bound no file read here comes near.
constexpr std::uint64_t any_size = std::uint64_t{1} << 40;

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
    const std::optional<input_file> input =
        input_file::open(name.native(), error, any_size, "a file");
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

// Pages given back read again as the file has them: inside a range, at its
// unaligned edges, at the end of the file, and for a file held in memory.
TEST_F(PlatformFiles, AReleasedRangeOfAnInputReadsBackAsTheFile) {
    const std::filesystem::path name = path("in.bin");
    bytes all;
    for (std::size_t i = 0; i < 5 * 4096 + 100; ++i) {
        all.push_back(static_cast<std::uint8_t>(i * 7 + i / 4096));
    }
    testing::write_file(name, all);
    std::string error;
    const std::optional<input_file> mapped =
        input_file::open(name.native(), error, any_size, "a file");
    ASSERT_TRUE(mapped.has_value()) << error;
    const input_file held(all);
    for (const input_file* input : {&*mapped, &held}) {
        const std::uint64_t ranges[][2] = {
            {100, 2 * 4096}, {4096, 4096}, {3 * 4096 + 5, 2 * 4096 + 95}, {0, all.size() + 10}};
        for (const auto& range : ranges) {
            bytes before(all.size());
            input->read_at(0, before.size(), before.data());
            ASSERT_EQ(all, before);
            input->release(range[0], range[1]);
            bytes after(all.size());
            input->read_at(0, after.size(), after.data());
            EXPECT_BYTES(all, after);
        }
    }
}

// The check that keeps an output from overwriting its input, on names and on
// open files: a name and a hard link reach one file; another file with the
// same bytes and modification time does not; a missing name is no file.
// Opening an output changes no byte of it.
// Sizes about a huge page, where the memory is mapped and aligned, and a
// small one from the heap: every byte holds what was written to it, also
// after the memory has moved.
TEST(LargeMemory, EveryByteKeepsWhatWasWrittenAlsoAfterAMove) {
    for (const std::size_t size :
         {std::size_t{100}, std::size_t{2} << 20, (std::size_t{5} << 20) + 4097}) {
        SCOPED_TRACE(size);
        large_memory memory(size);
        ASSERT_EQ(memory.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            memory.data()[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        }
        large_memory moved(std::move(memory));
        EXPECT_EQ(memory.data(), nullptr);
        large_memory assigned(64);
        assigned = std::move(moved);
        ASSERT_EQ(assigned.size(), size);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) {
            wrong += assigned.data()[i] != static_cast<std::uint8_t>(i * 7 + i / 4096);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(PlatformFiles, TwoNamesAreOneFileOnlyWhenTheyReachOne) {
    const bytes contents = every_byte();
    testing::write_file(path("a.dat"), contents);
    testing::write_file(path("twin.dat"), contents);
    std::filesystem::last_write_time(path("twin.dat"),
                                     std::filesystem::last_write_time(path("a.dat")));
    std::error_code no_links;
    std::filesystem::create_hard_link(path("a.dat"), path("link.dat"), no_links);
    const native_path a = path("a.dat").native();

    EXPECT_TRUE(same_file(a, a));
    EXPECT_FALSE(same_file(a, path("twin.dat").native()));
    EXPECT_FALSE(same_file(a, path("missing.dat").native()));
    EXPECT_FALSE(same_file(path("missing.dat").native(), path("missing.dat").native()));
    if (!no_links) {
        EXPECT_TRUE(same_file(a, path("link.dat").native()));
    }

    std::string error;
    const std::optional<input_file> input = input_file::open(a, error, any_size, "a file");
    ASSERT_TRUE(input.has_value()) << error;
    for (const char* name : {"a.dat", "link.dat", "twin.dat"}) {
        if (no_links && name == std::string("link.dat")) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::optional<output_sink> output = output_sink::open(path(name).native(), error);
        ASSERT_TRUE(output.has_value()) << error;
        EXPECT_EQ(same_file(input->identity(), output->identity()),
                  name != std::string("twin.dat"));
    }
    EXPECT_BYTES(contents, testing::read_file(path("a.dat")));
    EXPECT_BYTES(contents, testing::read_file(path("twin.dat")));
}

// Another process cuts a mapped input short. A POSIX system lets it: the
// bytes past the new end then read as zeros, in the page that holds the end
// and in the pages past it, where a read would raise SIGBUS, and the file
// says that its size changed. Windows refuses to cut a mapped file, and the
// input reads on as it was.
TEST_F(PlatformFiles, AMappedInputCutShortReadsZerosAndSaysSo) {
    const std::filesystem::path name = path("in.bin");
    bytes contents(3 * 65536 + 100);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<std::uint8_t>(0x41 + i % 26);
    }
    testing::write_file(name, contents);
    std::string error;
    const std::optional<input_file> input =
        input_file::open(name.native(), error, any_size, "a file");
    ASSERT_TRUE(input.has_value()) << error;
    EXPECT_FALSE(input->changed_size());

    std::error_code cut;
    std::filesystem::resize_file(name, 100, cut);
    bytes read(contents.size());
    input->read_at(0, read.size(), read.data());
#ifdef _WIN32
    EXPECT_TRUE(cut) << "a mapped file was cut";
    EXPECT_BYTES(contents, read);
    EXPECT_FALSE(input->changed_size());
#else
    ASSERT_FALSE(cut) << cut.message();
    bytes expected(contents.size(), 0x00);
    std::copy(contents.begin(), contents.begin() + 100, expected.begin());
    EXPECT_BYTES(expected, read);
    EXPECT_EQ(input->byte_at(contents.size() - 1), 0x00);
    EXPECT_TRUE(input->changed_size());
#endif
}

#ifndef _WIN32
// Only a read of a mapped input is caught: any other SIGBUS, sent or raised
// by a fault, still ends the program as it would have. Under
// AddressSanitizer its own handler, there first, reports the signal.
#ifdef TEXTDUMP_UNDER_ASAN
#define EXPECT_ENDED_BY_SIGBUS(statement) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), "AddressSanitizer: BUS")
#else
#define EXPECT_ENDED_BY_SIGBUS(statement) \
    EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGBUS), "")
#endif

using PlatformFilesDeathTest = testing::scratch_dir_test;

TEST_F(PlatformFilesDeathTest, AnyOtherSigbusStillEndsTheProgram) {
    testing::write_file(path("in.bin"), bytes(8192, 0x41));
    std::string error;
    const std::optional<input_file> input =
        input_file::open(path("in.bin").native(), error, any_size, "a file");
    ASSERT_TRUE(input.has_value()) << error;

    EXPECT_ENDED_BY_SIGBUS(std::raise(SIGBUS));

    // A mapping of another file, read past its end.
    const int fd = ::open(path("other.bin").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 8192), 0);
    void* map = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    const volatile std::uint8_t* other = static_cast<const std::uint8_t*>(map);
    EXPECT_ENDED_BY_SIGBUS(static_cast<void>(other[4096]));
    munmap(map, 8192);
    ::close(fd);
}
#endif

#ifdef _WIN32
// A message on a console shows every letter of a file name, whatever the
// console's code page: it is written in wide characters. Regression: a name
// outside the code page showed '?' for each such letter.
TEST(Console, AConsoleShowsTheLettersOfAMessageAsTyped) {
    // A test runs with its streams redirected, attached to a console or
    // not. Reading the screen back needs read access.
    AllocConsole();
    const HANDLE handle =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &before)) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        GTEST_SKIP() << "no console screen to write to and read back";
    }
    std::FILE* file = _fdopen(_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0), "w");
    ASSERT_NE(file, nullptr);

    console_stream console(file);
    // "Tiếng Việt.dat" in UTF-8, then a second line.
    console.print("cannot open '%s'\nnext\n", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t.dat");
    console.flush();

    // Read back from where the two lines ended up, should they have
    // scrolled the screen.
    CONSOLE_SCREEN_BUFFER_INFO after;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(handle, &after));
    ASSERT_GE(after.dwCursorPosition.Y, 2);
    struct screen_line {
        SHORT column;
        SHORT row;
        std::wstring text;
    };
    const SHORT first_column = after.dwCursorPosition.Y - 2 == before.dwCursorPosition.Y
                                   ? before.dwCursorPosition.X
                                   : SHORT{0};
    const screen_line lines[] = {
        {first_column, static_cast<SHORT>(after.dwCursorPosition.Y - 2),
         L"cannot open 'Ti\x1EBFng Vi\x1EC7t.dat'"},
        {0, static_cast<SHORT>(after.dwCursorPosition.Y - 1), L"next"},
    };
    for (const screen_line& line : lines) {
        std::wstring shown(line.text.size(), L'\0');
        DWORD read = 0;
        ASSERT_TRUE(ReadConsoleOutputCharacterW(handle, shown.data(),
                                                static_cast<DWORD>(shown.size()),
                                                COORD{line.column, line.row}, &read));
        shown.resize(read);
        EXPECT_TRUE(shown == line.text) << "the console shows other characters on row " << line.row;
    }
    std::fclose(file);
}
#endif

}  // namespace
}  // namespace textdump

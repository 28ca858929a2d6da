// An input that cannot be mapped is read whole, and refused once it holds
// more bytes than any file of its kind can: input_file on a pipe at the
// exact bound, and both programs on the endless /dev/zero, which must end
// with a message and status 2 and take no more memory than the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_bounds.h"
#include "platform/input_file.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace textdump {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::process_options;
using testing::process_result;

// `count` bytes that differ from their neighbours and from a shifted copy.
bytes pattern(std::size_t count) {
    bytes all(count);
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    }
    return all;
}

// Opens, by name, a pipe that a thread fills with `contents` and then closes.
// The thread's writes all complete as long as no more than a pipe's buffer
// of them is left unread.
std::optional<input_file> open_pipe(const bytes& contents, std::uint64_t largest,
                                    std::string& error) {
#ifdef _WIN32
    static int serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\textdump-bound-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make a named pipe";
        return std::nullopt;
    }
    std::thread writer([pipe, &contents] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            std::size_t done = 0;
            while (done < contents.size()) {
                DWORD wrote = 0;
                const auto part = static_cast<DWORD>(
                    std::min<std::size_t>(contents.size() - done, std::size_t{1} << 16));
                if (!WriteFile(pipe, contents.data() + done, part, &wrote, nullptr)) {
                    break;
                }
                done += wrote;
            }
            FlushFileBuffers(pipe);
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
    });
    std::optional<input_file> file = input_file::open(name, error, largest, "data file");
    writer.join();
    return file;
#else
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return std::nullopt;
    }
    std::thread writer([&contents, write_end = ends[1]] {
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t wrote =
                ::write(write_end, contents.data() + done, contents.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        ::close(write_end);
    });
    std::optional<input_file> file =
        input_file::open("/dev/fd/" + std::to_string(ends[0]), error, largest, "data file");
    writer.join();
    ::close(ends[0]);
    return file;
#endif
}

// Exactly `largest` bytes are taken, one more is refused, across the reads
// of a megabyte each and at a bound of zero; unbounded, any size is taken.
TEST(InputBound, APipeOfAtMostTheLargestSizeIsReadOneMoreIsRefused) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();
    struct bound_case {
        std::uint64_t largest;
        std::size_t sent;
        bool taken;
    };
    const bound_case cases[] = {
        {3 * mib + 5, 0, true},
        {3 * mib + 5, 3 * mib + 4, true},
        {3 * mib + 5, 3 * mib + 5, true},
        {3 * mib + 5, 3 * mib + 6, false},
        {3 * mib + 5, 3 * mib + 5000, false},
        {2 * mib, 2 * mib, true},
        {2 * mib, 2 * mib + 1, false},
        {1000, 1000, true},
        {1000, 1001, false},
        {0, 0, true},
        {0, 1, false},
        {unbounded, 3 * mib + 6, true},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.largest) + " " + std::to_string(c.sent));
        const bytes contents = pattern(c.sent);
        std::string error;
        const std::optional<input_file> file = open_pipe(contents, c.largest, error);
        if (c.taken) {
            ASSERT_TRUE(file.has_value()) << error;
            ASSERT_EQ(file->size(), c.sent);
            const std::uint8_t* all = file->bytes_at(0, c.sent);
            ASSERT_TRUE(c.sent == 0 || all != nullptr);
            EXPECT_TRUE(std::equal(contents.begin(), contents.end(), all));
            EXPECT_EQ(file->byte_at(c.sent), end_of_file);
        } else {
            EXPECT_FALSE(file.has_value());
            EXPECT_EQ(error, "larger than any data file of this format can be (" +
                                 std::to_string(c.largest) + " bytes)");
        }
    }
}

class InputBoundRun : public testing::scratch_dir_test {
  protected:
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
};

// Regression: /dev/zero as IN or TEXTS took memory until the kernel ended
// the run (status 137, no message). Now the run stops once it has read one
// byte more than the bound, with a message naming the file and the reason,
// status 2 and no output, its peak memory the bound and a few MiB.
TEST_F(InputBoundRun, DevZeroAsAnInputIsRefusedAtTheBound) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/zero";
#else
    testing::write_file(path("in.dat"), {0x00, 0x00, 0x00});
    testing::write_file(path("texts.txt"), {0x22});
    const std::string out = path("out.dat").string();
    const std::string in = path("in.dat").string();
    const std::string texts = path("texts.txt").string();
    struct run_case {
        const char* program;
        std::vector<std::string> args;
        std::string message;
        std::uint64_t bound;
    };
    const std::string data_reason = "': larger than any data file of this format can be (" +
                                    std::to_string(largest_data_file) + " bytes)\r\n";
    const std::string texts_reason = "': larger than any texts file of this format can be (" +
                                     std::to_string(largest_texts_file) + " bytes)\r\n";
    const run_case cases[] = {
        {TEXTDUMP_EXECUTABLE,
         {"textdump", "/dev/zero", out, "V"},
         "textdump: cannot open input file '/dev/zero" + data_reason,
         largest_data_file},
        {TEXTINSERT_EXECUTABLE,
         {"textinsert", "/dev/zero", texts, out, "S"},
         "textinsert: cannot open input file '/dev/zero" + data_reason,
         largest_data_file},
        {TEXTINSERT_EXECUTABLE,
         {"textinsert", in, "/dev/zero", out, "V"},
         "textinsert: cannot open texts file '/dev/zero" + texts_reason,
         largest_texts_file},
    };
    process_options options;
    options.peak_memory_helper = TEXTDUMP_MEASURE_PEAK_MEMORY;
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.message);
        const process_result r = testing::run_process(c.program, c.args, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(c.message, r.err);
        EXPECT_EQ(names(), (std::set<std::string>{"in.dat", "texts.txt"}));
        // A vector that doubled would have held the bound and half of it
        // at once; 64 MiB is room for the program and the sanitizers.
        EXPECT_GT(r.peak_memory_kib, 0);
        EXPECT_LT(r.peak_memory_kib, static_cast<long>(c.bound / 1024) + 64 * 1024);
        RecordProperty(std::string("peak_memory_kib_") + c.args[0] + "_" +
                           std::to_string(c.bound >> 20) + "_mib",
                       std::to_string(r.peak_memory_kib));
    }
#endif
}

}  // namespace
}  // namespace textdump

// An input that cannot be mapped is read whole, and refused once it holds
// more bytes than any file of its kind can: input_file on a pipe at the
// exact bound, a regular file that is larger, and both programs on inputs
// that never end, which must stop with a message and status 2 having taken
// no more memory than the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "format/file_bounds.h"
#include "format/language_table.h"
#include "platform/input_file.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/sanitizers.h"
#include "tests/scratch_dir.h"
#include "tools/data_file_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace textdump {
namespace {

namespace fs = std::filesystem;
using file_bounds::largest_data_file;
using file_bounds::largest_texts_file;
using testing::bytes;
using testing::process_options;
using testing::process_result;

const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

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
    std::optional<input_file> file = input_file::open(name, error, largest, "a data file");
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
        input_file::open("/dev/fd/" + std::to_string(ends[0]), error, largest, "a data file");
    writer.join();
    ::close(ends[0]);
    return file;
#endif
}

// Exactly `largest` bytes are taken and one more is refused, at a bound
// inside one read of a megabyte, on its edge and at zero. A bound far past
// the input, more than the system may give at once, takes it as well.
TEST(InputBound, APipeOfAtMostTheLargestSizeIsReadOneMoreIsRefused) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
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
        {std::uint64_t{1} << 40, 3 * mib + 6, true},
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
            EXPECT_EQ(error,
                      "larger than a data file can be (" + std::to_string(c.largest) + " bytes)");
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

// The bound is for what is read whole: a regular file is mapped, costs only
// the pages read, and is taken at any size.
TEST_F(InputBoundRun, ARegularFileLargerThanTheBoundIsMappedWhole) {
    const bytes contents = pattern(70000);
    testing::write_file(path("big.dat"), contents);
    std::string error;
    const std::optional<input_file> file =
        input_file::open(path("big.dat").native(), error, 1000, "a data file");
    ASSERT_TRUE(file.has_value()) << error;
    ASSERT_EQ(file->size(), contents.size());
    const std::uint8_t* all = file->bytes_at(0, contents.size());
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), all));
}

#ifdef _WIN32
// A named pipe that a thread fills with zeros for as long as a reader reads
// it.
class endless_pipe {
  public:
    endless_pipe() {
        static int serial = 0;
        name_ = "\\\\.\\pipe\\textdump-endless-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial);
        pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 1 << 16, 1 << 16, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot make a named pipe";
            return;
        }
        writer_ = std::thread([this] {
            if (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                const bytes zeros(1 << 16, 0x00);
                DWORD wrote = 0;
                while (WriteFile(pipe_, zeros.data(), static_cast<DWORD>(zeros.size()), &wrote,
                                 nullptr)) {
                }
            }
        });
    }
    endless_pipe(const endless_pipe&) = delete;
    endless_pipe& operator=(const endless_pipe&) = delete;
    ~endless_pipe() {
        if (pipe_ == INVALID_HANDLE_VALUE) {
            return;
        }
        // A reader that never came would leave the writer waiting for one:
        // one comes and goes, and the writes fail. Once a reader has come,
        // no other can, and the writes have failed already.
        HANDLE reader =
            CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }
        writer_.join();
        CloseHandle(pipe_);
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread writer_;
};
#endif

// Regression: /dev/zero as IN or TEXTS took memory until the kernel ended
// the run (status 137, no message). The run must stop once it has read one
// byte more than the bound, with a message naming the file and the reason,
// status 2 and no output. On Linux the endless inputs are /dev/zero and a
// pipe from another process (`cat /dev/zero`); the run's peak memory must be
// below the bound and 64 MiB, and it runs under an address-space limit that
// leaves room for the bound but not for an input that grows on; under
// Windows, a named pipe that the test fills for ever.
TEST_F(InputBoundRun, AnEndlessInputEndsAtTheBoundWithAMessage) {
    testing::write_file(path("in.dat"), {0x00, 0x00, 0x00});
    testing::write_file(path("texts.txt"), {0x22});
    const std::string out = path("out.dat").string();
    const std::string in = path("in.dat").string();
    const std::string texts = path("texts.txt").string();
    const auto data_reason = [](const language_row& row) {
        return "': larger than a data file for language " + std::string(1, row.letter) +
               " can be (" + std::to_string(largest_data_file(row)) + " bytes)\r\n";
    };
    const std::string texts_reason =
        "': larger than a texts file can be (" + std::to_string(largest_texts_file) + " bytes)\r\n";
    enum class endless { dev_zero, pipe };
    struct run_case {
        endless source;
        std::string program;
        // Arguments after the program name; "-" stands for the endless input.
        std::vector<std::string> args;
        std::string opening;  // the message up to the endless input's name
        std::string reason;   // and after it
        std::uint64_t bound;
    };
    const std::string dump_in = "textdump: cannot open input file '";
    const std::string insert_in = "textinsert: cannot open input file '";
    const std::string insert_texts = "textinsert: cannot open texts file '";
    const std::vector<run_case> cases = {
        {endless::dev_zero,
         TEXTDUMP_EXECUTABLE,
         {"-", out, "V"},
         dump_in,
         data_reason(row_v),
         largest_data_file(row_v)},
        {endless::dev_zero,
         TEXTINSERT_EXECUTABLE,
         {"-", texts, out, "S"},
         insert_in,
         data_reason(row_s),
         largest_data_file(row_s)},
        {endless::dev_zero,
         TEXTINSERT_EXECUTABLE,
         {in, "-", out, "V"},
         insert_texts,
         texts_reason,
         largest_texts_file},
        {endless::pipe,
         TEXTDUMP_EXECUTABLE,
         {"-", out, "S"},
         dump_in,
         data_reason(row_s),
         largest_data_file(row_s)},
        {endless::pipe,
         TEXTINSERT_EXECUTABLE,
         {"-", texts, out, "V"},
         insert_in,
         data_reason(row_v),
         largest_data_file(row_v)},
        {endless::pipe,
         TEXTINSERT_EXECUTABLE,
         {in, "-", out, "S"},
         insert_texts,
         texts_reason,
         largest_texts_file},
    };
    for (const run_case& c : cases) {
#ifdef _WIN32
        if (c.source == endless::dev_zero) {
            continue;  // no such device
        }
        endless_pipe pipe;
        const std::string endless_name = pipe.name();
#else
        const std::string endless_name = c.source == endless::dev_zero ? "/dev/zero" : "/dev/stdin";
#endif
        const std::string message = c.opening + endless_name + c.reason;
        SCOPED_TRACE(message);
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("-"), endless_name);
        const std::string name = c.program == TEXTDUMP_EXECUTABLE ? "textdump" : "textinsert";
#ifdef _WIN32
        args.insert(args.begin(), name);
        const process_result r = testing::run_process(c.program, args);
#else
        // Through the shell: the address-space limit (which AddressSanitizer
        // cannot run under), and the pipe from `cat`.
        std::string script;
#ifndef TEXTDUMP_UNDER_ASAN
        const std::uint64_t limit_kib = c.bound / 1024 + 128 * 1024;
        script += "ulimit -v " + std::to_string(limit_kib) + " && ";
#endif
        script += c.source == endless::pipe ? "cat /dev/zero 2>/dev/null | \"$0\" \"$@\""
                                            : "exec \"$0\" \"$@\"";
        args.insert(args.begin(), {"sh", "-c", script, c.program});
        process_options options;
        options.peak_memory_helper = TEXTDUMP_MEASURE_PEAK_MEMORY;
        const process_result r = testing::run_process("/bin/sh", args, options);
#endif
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(message, r.err);
        EXPECT_EQ(names(), (std::set<std::string>{"in.dat", "texts.txt"}));
#ifndef _WIN32
        // The bound's bytes, and 64 MiB for the program, the shell, `cat`
        // and the sanitizers.
        EXPECT_GT(r.peak_memory_kib, 0);
        EXPECT_LT(r.peak_memory_kib, static_cast<long>(c.bound / 1024) + 64 * 1024);
        RecordProperty(name + (c.source == endless::pipe ? "_pipe_" : "_dev_zero_") +
                           (c.args[1] == "-" ? "texts" : "in") + "_peak_memory_kib",
                       std::to_string(r.peak_memory_kib));
#endif
    }
}

#ifndef _WIN32
// Within the bound, a texts file from a pipe is read whole and put back as
// from a file: an unedited dump gives the data file back.
TEST_F(InputBoundRun, TextsFromAPipeWithinTheBoundArePutBack) {
    fixture::data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0x00, 0x00, 0x01}, {0x58, 0x69, 0x6E, 0x20, 0x63, 0x68, 0x84, 0x6F}},
                    {{0x00, 0x01, 0x10}, {}},
                    {{0x01, 0x2A, 0xFF}, {0xAD, 0x9E, 0xF4, 0x6E, 0x67}}},
                   0x10);
    testing::write_file(path("in.dat"), file.contents());
    const process_result dump = testing::run_process(
        TEXTDUMP_EXECUTABLE,
        {"textdump", path("in.dat").string(), path("texts.txt").string(), "V"});
    ASSERT_EQ(dump.status, 0) << dump.err;

    process_options options;
    options.input_through_pipe = true;
    const bytes texts = testing::read_file(path("texts.txt"));
    options.input.assign(texts.begin(), texts.end());
    const process_result r = testing::run_process(
        TEXTINSERT_EXECUTABLE,
        {"textinsert", path("in.dat").string(), "/dev/stdin", path("out.dat").string(), "V"},
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_BYTES(file.contents(), testing::read_file(path("out.dat")));
}
#endif

}  // namespace
}  // namespace textdump

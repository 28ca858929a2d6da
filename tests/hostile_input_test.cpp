// The executable against inputs that no well-made data file holds: empty
// files, tables cut short, pointers past the end, the longest text a pointer
// can give, a 4 GiB file and inputs that cannot be mapped. Each run must end
// with its lines written whole, its message and its status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "format/language_table.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/sanitizers.h"
#include "tests/scratch_dir.h"
#include "tests/walk_fixture.h"
#include "tools/data_file_builder.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textdump {
namespace {

namespace fs = std::filesystem;
using fixture::data_file;
using testing::byte_order_mark;
using testing::bytes;
using testing::concat;
using testing::line;
using testing::process_options;
using testing::process_result;
using testing::read_file;
using testing::utf16;
using testing::write_file;

const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

std::string hex_offset(std::uint64_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%06llx", static_cast<unsigned long long>(offset));
    return text;
}

// The units of `count` bytes 0xFF, a text read past the end of the file, by
// row S (raw copy: pairs of FF, an odd last byte padded) or row V (U+1EF4).
bytes past_end_units(const language_row& row, std::size_t count) {
    bytes units;
    for (std::size_t i = 0; i < count; ++i) {
        if (row.mode == mode_single_byte) {
            units.insert(units.end(), {0xF4, 0x1E});
        } else {
            units.push_back(0xFF);
        }
    }
    if (row.mode != mode_single_byte && count % 2 != 0) {
        units.push_back(0x00);
    }
    return units;
}

class HostileInput : public testing::scratch_dir_test {
  protected:
    process_result run(const std::string& in, const fs::path& out, const language_row& row,
                       const process_options& options = {}) {
        return testing::run_process(TEXTDUMP_EXECUTABLE,
                                    {"textdump", in, out.string(), std::string(1, row.letter)},
                                    options);
    }

    // The notices of a walk that ran into the end of `input` at `offset`,
    // with the notices of its texts.
    static std::string ran_into_end(const std::string& input, const language_row& row,
                                    std::uint64_t offset, int total,
                                    const std::string& text_notices = "") {
        return "Read from " + hex_offset(row.table_offset) + "\r\n" + text_notices +
               "textdump: entry table of input file '" + input +
               "' runs into the end of the file at offset " + hex_offset(offset) +
               " without its zero end marker\r\nTotal= " + std::to_string(total) + "\r\n";
    }
};

TEST_F(HostileInput, AnEmptyInputWritesOnlyTheMarkAndFails) {
    write_file(path("empty.dat"), {});
    std::vector<std::string> inputs = {path("empty.dat").string()};
#ifndef _WIN32
    inputs.push_back("/dev/null");  // empty and not mappable
#endif
    for (const std::string& input : inputs) {
        for (const language_row* row : {&row_s, &row_v}) {
            SCOPED_TRACE(input + " " + row->letter);
            const process_result r = run(input, path("out.txt"), *row);
            EXPECT_EQ(r.status, 2);
            EXPECT_BYTES("", r.out);
            EXPECT_BYTES(ran_into_end(input, *row, row->table_offset + 35, 0), r.err);
            EXPECT_BYTES(byte_order_mark, read_file(path("out.txt")));
        }
    }
}

// The input is opened first: when it cannot be, an existing output keeps
// its contents.
TEST_F(HostileInput, AnInputThatCannotBeOpenedLeavesAnExistingOutputAlone) {
    fs::create_directory(path("folder"));
    const bytes kept = {0x6B, 0x65, 0x65, 0x70};
    for (const fs::path& input : {path("missing.dat"), path("folder")}) {
        SCOPED_TRACE(input.string());
        write_file(path("out.txt"), kept);
        const process_result r = run(input.string(), path("out.txt"), row_v);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot open input file '" + input.string() + "'"), std::string::npos);
        EXPECT_BYTES(kept, read_file(path("out.txt")));
    }
}

// Entry k is written only when the successor pointer, the three bytes at
// T + 35 + 21k, lies wholly in the file: cutting the file anywhere inside
// that pointer loses the entry, and one byte more keeps it.
TEST_F(HostileInput, ATableCutShortKeepsTheEntriesWhoseSuccessorIsWhole) {
    data_file file;
    file.put_table(row_s.table_offset, row_s.text_base,
                   {{{0, 0, 1}, {0x41, 0x0D, 0x42}}, {{0, 0, 2}, {0x43, 0x00}}, {{0, 0, 3}, {}}},
                   0x100);
    const std::uint64_t t = row_s.table_offset;
    const std::string input = path("cut.dat").string();
    const bytes first = line("000001", {0x41, 0x20, 0x42, 0x00});
    const bytes second = line("000002", {0x43, 0x00});
    const std::string replaced = "0 Character replaced\r\n";
    struct cut_case {
        std::uint64_t size;
        bytes lines;
        std::string notices;
    };
    const cut_case cases[] = {
        {t, {}, ran_into_end(input, row_s, t + 35, 0)},       // at the table's first byte
        {t + 13, {}, ran_into_end(input, row_s, t + 35, 0)},  // inside entry 0's identifier
        {t + 37, {}, ran_into_end(input, row_s, t + 35, 0)},  // inside entry 0's successor
        {t + 38, first, ran_into_end(input, row_s, t + 56, 1, replaced)},  // that one whole
        {t + 56, first, ran_into_end(input, row_s, t + 56, 1, replaced)},
        {t + 58, first, ran_into_end(input, row_s, t + 56, 1, replaced)},
        {t + 59, concat({first, second}), ran_into_end(input, row_s, t + 77, 2, replaced)},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.size - t);
        data_file cut = file;
        cut.resize(c.size);
        write_file(input, cut.contents());
        const process_result r = run(input, path("out.txt"), row_s);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES(c.notices, r.err);
        EXPECT_BYTES(concat({byte_order_mark, c.lines}), read_file(path("out.txt")));
    }
}

// Text pointers may point anywhere in 24 bits: a text past the end of the
// file reads 0xFF for every byte, and one that starts inside the file and
// runs past its end keeps its real bytes first. Each such text is reported.
TEST_F(HostileInput, TextsPastTheEndOfTheFileRead0xFF) {
    for (const language_row* row : {&row_s, &row_v}) {
        SCOPED_TRACE(row->letter);
        const std::uint64_t t = row->table_offset;
        // Three bytes after the table (row S) or at the texts (row V), and
        // the end of the file.
        const std::uint64_t last_text = std::max<std::uint64_t>(t + 110, row->text_base + 0x100);
        const auto last_pointer = static_cast<std::uint32_t>(last_text - row->text_base);
        data_file file;
        file.put_entry(t, 0, {0, 0, 1}, 0xFFFF00);  // 5 bytes wholly past the end
        file.put_entry(t, 1, {0, 0, 2}, 0xFFFF06);  // then a negative length
        file.put_entry(t, 2, {0, 0, 3}, last_pointer);
        file.put_entry(t, 3, {0, 0, 0}, last_pointer + 10);  // 9 bytes, 6 past the end
        file.put_entry(t, 4, {0, 0, 0}, 0);
        file.put(last_text, {0x41, 0x42, 0x43});
        write_file(path("in.dat"), file.contents());

        const process_result r = run(path("in.dat").string(), path("out.txt"), *row);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES("Read from " + hex_offset(t) +
                         "\r\n0 Text runs past the end of the input file\r\n"
                         "2 Text runs past the end of the input file\r\nTotal= 3\r\n",
                     r.err);
        const bytes last_units =
            row->mode == mode_single_byte
                ? concat({utf16("ABC"), past_end_units(*row, 6)})
                : bytes{0x41, 0x42, 0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        EXPECT_BYTES(concat({byte_order_mark, line("000001", past_end_units(*row, 5)),
                             line("000002", {}), line("000003", last_units)}),
                     read_file(path("out.txt")));
    }
}

// The longest text a pair of pointers gives: from pointer 1 to 0xFFFFFF,
// 16 MiB less 3 bytes. It converts whole, up to its last byte.
TEST_F(HostileInput, TheLongestTextConvertsWhole) {
    constexpr std::uint32_t longest = 0xFFFFFF - 1 - 1;
    bytes text(longest);
    bytes units;
    units.reserve(2 * std::size_t{longest});
    for (std::uint32_t i = 0; i < longest; ++i) {
        // Bytes 0x20-0x5D keep their codes in the 8-bit set.
        text[i] = static_cast<std::uint8_t>(0x20 + i % 62);
        units.insert(units.end(), {text[i], 0x00});
    }
    text.back() = 0x0A;
    units[units.size() - 2] = 0x20;
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, {{{0, 0, 1}, text}}, 1);
    write_file(path("in.dat"), file.contents());

    const process_result r = run(path("in.dat").string(), path("out.txt"), row_v);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\n0 Character replaced\r\nTotal= 1\r\n", r.err);
    EXPECT_BYTES(concat({byte_order_mark, line("000001", units)}), read_file(path("out.txt")));
}

// The same length past the end of the file: every byte reads 0xFF, and the
// raw copy pads the odd last byte.
TEST_F(HostileInput, TheLongestTextPastTheEndIsAll0xFF) {
    const std::uint32_t start = row_s.table_offset + 0x100;
    data_file file;
    file.put_entry(row_s.table_offset, 0, {0, 0, 1}, start);
    file.put_entry(row_s.table_offset, 1, {0, 0, 0}, 0xFFFFFF);
    file.put_entry(row_s.table_offset, 2, {0, 0, 0}, 0);
    write_file(path("in.dat"), file.contents());
    const std::size_t length = 0xFFFFFF - start - 1;
    ASSERT_EQ(length % 2, 1u);

    const process_result r = run(path("in.dat").string(), path("out.txt"), row_s);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x0493e1\r\n0 Text runs past the end of the input file\r\nTotal= 1\r\n",
                 r.err);
    EXPECT_BYTES(concat({byte_order_mark, line("000001", past_end_units(row_s, length))}),
                 read_file(path("out.txt")));
}

// A 4 GiB file, almost all of it a hole, with both tables at their offsets:
// only the pages the walk reads are brought in, so the run needs little
// memory however large the file.
TEST_F(HostileInput, AFourGibibyteSparseFileNeedsLittleMemory) {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, {0x43, 0x68, 0x84, 0x6F}}, {{0, 0, 2}, {0x41}}}, 0x10);
    file.put_table(row_s.table_offset, row_s.text_base, {{{0, 0, 3}, {0x41, 0x4E, 0x42, 0x4E}}},
                   0x100);
    write_file(path("big.dat"), file.contents());
    const std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
    fs::resize_file(path("big.dat"), size);
    ASSERT_EQ(fs::file_size(path("big.dat")), size);

    process_options options;
#ifndef _WIN32
    options.peak_memory_helper = TEXTDUMP_MEASURE_PEAK_MEMORY;
#endif
    struct row_case {
        const language_row& row;
        bytes lines;
    };
    const row_case cases[] = {
        {row_v, concat({line("000001", utf16("Ch\xE0o")), line("000002", utf16("A"))})},
        {row_s, line("000003", {0x41, 0x4E, 0x42, 0x4E})},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.row.letter);
        const process_result r = run(path("big.dat").string(), path("out.txt"), c.row, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(concat({byte_order_mark, c.lines}), read_file(path("out.txt")));
#ifndef _WIN32
        // Generous: the whole run is a few MiB, even with the sanitizers.
        EXPECT_GT(r.peak_memory_kib, 0);
        EXPECT_LT(r.peak_memory_kib, 64 * 1024);
        RecordProperty(std::string("peak_memory_kib_") + c.row.letter,
                       std::to_string(r.peak_memory_kib));
#endif
    }
}

#ifndef _WIN32
// A named pipe cannot be mapped: it is read whole first, and the output is
// that of the same bytes in a regular file.
TEST_F(HostileInput, AFifoAsInputIsReadWholeFirst) {
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base,
                   {{{0, 0, 1}, {0x43, 0x68, 0x84, 0x6F}}, {{0, 0, 2}, {0x41, 0x0D}}}, 0x10);
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);

    const bytes contents = file.contents();
    std::thread writer([this, &contents] {
        // Blocks until textdump opens the FIFO for reading.
        const int fd = ::open(path("in.fifo").c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        const std::uint8_t* p = contents.data();
        std::size_t left = contents.size();
        while (left > 0) {
            const ssize_t done = ::write(fd, p, left);
            if (done <= 0) {
                break;
            }
            p += done;
            left -= static_cast<std::size_t>(done);
        }
        ::close(fd);
    });
    const process_result r = run(path("in.fifo").string(), path("out.txt"), row_v);
    // Should textdump never have opened the FIFO, release the writer.
    const int release = ::open(path("in.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) {
        ::close(release);
    }

    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("Read from 0x057dd4\r\n1 Character replaced\r\nTotal= 2\r\n", r.err);
    EXPECT_BYTES(
        concat({byte_order_mark, line("000001", utf16("Ch\xE0o")), line("000002", utf16("A "))}),
        read_file(path("out.txt")));
}

// An input that cannot be mapped is read whole into memory; one that never
// ends, like /dev/zero, must fail as an input that cannot be read, with a
// message and status 2, once memory runs out. Regression: the failed
// allocation ended the program with an uncaught std::bad_alloc, status 134
// and no message.
// AddressSanitizer reserves terabytes of address space, so a run under it
// cannot be given a small address-space limit.
TEST_F(HostileInput, AnEndlessInputThatMemoryCannotHoldIsAnError) {
#ifdef TEXTDUMP_UNDER_ASAN
    GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer does not run under";
#else
    // 256 MiB of address space for textdump, through the shell's ulimit.
    const process_result r = testing::run_process(
        "/bin/sh", {"sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", TEXTDUMP_EXECUTABLE,
                    "/dev/zero", path("out.txt").string(), "V"});
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES("", r.out);
    EXPECT_BYTES("textdump: cannot open input file '/dev/zero': Cannot allocate memory\r\n", r.err);
    EXPECT_FALSE(fs::exists(path("out.txt")));
#endif
}
#endif

#ifndef _WIN32
// The six digits of identifier k, three bytes high first.
std::string id_digits(std::uint32_t k) {
    std::string digits;
    for (int shift = 20; shift >= 0; shift -= 4) {
        digits += static_cast<char>('0' + ((k >> shift) & 0x0F));
    }
    return digits;
}

// What `fd` gives until `limit` bytes or its end.
bytes read_up_to(int fd, std::size_t limit) {
    bytes got(limit);
    std::size_t used = 0;
    while (used < limit) {
        const ssize_t n = ::read(fd, got.data() + used, limit - used);
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    got.resize(used);
    return got;
}

// Another process cuts the input short while the walk runs. The file is
// mapped, so the walk's next read past the new end would end the program by
// SIGBUS: no message, the notices lost, status 135. The run must instead
// stop, keep the whole lines it wrote, say that the input changed, print no
// total and fail. The output is a FIFO that the test reads one page of:
// textdump is then blocked writing its first 512 KiB block, well inside the
// table, when the test cuts the input, and goes on when the test reads on.
TEST_F(HostileInput, AnInputCutShortDuringTheRunIsReported) {
    // 40000 empty texts (every pointer 1): 24 output bytes an entry, 960 KB
    // in all, so that the run is still going when the first block is out.
    constexpr std::uint32_t entries = 40000;
    const std::uint64_t t = row_s.table_offset;
    data_file file;
    bytes full = byte_order_mark;
    for (std::uint32_t k = 0; k < entries; ++k) {
        file.put_entry(t, k,
                       {static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                        static_cast<std::uint8_t>(k)},
                       1);
        const bytes one = line(id_digits(k), {});
        full.insert(full.end(), one.begin(), one.end());
    }
    file.put_entry(t, entries, {0, 0, 0}, 0);
    const std::size_t line_size = line("000000", {}).size();
    ASSERT_GT(full.size(), std::size_t{512 * 1024} + 64 * 1024);

    struct cut_case {
        const char* what;
        std::uint64_t size;
        // The lines the run keeps, where the cut decides them.
        std::optional<std::size_t> lines;
    };
    // 30003 entries have their successor wholly before the cut at
    // T + 21 * 30003 + 37.
    const cut_case cases[] = {
        // Every later read lies past the end: each would fault.
        {"to nothing", 0, std::nullopt},
        // The rest of the page holding the new end reads as zeros, without
        // a fault: entry 30003's successor pointer reads 0 and ends the walk
        // as if the table ended there.
        {"inside a page", t + 21 * 30003 + 37, 30003},
    };
    const std::string input = path("in.dat").string();
    const std::string fifo = path("out.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(input, file.contents());
        bytes received;
        int cut_status = -1;
        std::atomic<bool> reader_done = false;
        std::thread reader([&] {
            // Blocks until textdump opens the FIFO for writing.
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            if (fd >= 0) {
                received = read_up_to(fd, 4096);
                cut_status = ::truncate(input.c_str(), static_cast<off_t>(c.size));
                const bytes rest = read_up_to(fd, full.size());
                received.insert(received.end(), rest.begin(), rest.end());
                ::close(fd);
            }
            reader_done = true;
        });
        const process_result r = run(input, fifo, row_s);
        // Should textdump never have opened the FIFO, release the reader.
        while (!reader_done) {
            const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (release >= 0) {
                ::close(release);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();

        ASSERT_EQ(cut_status, 0);
        EXPECT_EQ(r.status, 2);
        EXPECT_BYTES("Read from " + hex_offset(t) + "\r\ntextdump: input file '" + input +
                         "' changed size during the run\r\n",
                     r.err);
        // Whole lines, at least the page read before the cut and fewer than
        // all. The lines of that page were written before the cut; a line
        // written after it may hold zeros read in place of cut bytes.
        const std::size_t before_cut =
            (4096 - byte_order_mark.size()) / line_size * line_size + byte_order_mark.size();
        ASSERT_GE(received.size(), std::size_t{4096});
        ASSERT_LT(received.size(), full.size());
        EXPECT_BYTES(bytes(full.begin(), full.begin() + before_cut),
                     bytes(received.begin(), received.begin() + before_cut));
        EXPECT_EQ((received.size() - byte_order_mark.size()) % line_size, 0u);
        if (c.lines) {
            // No byte was read past the cut: every line is the table's.
            const std::size_t kept = byte_order_mark.size() + *c.lines * line_size;
            EXPECT_BYTES(bytes(full.begin(), full.begin() + kept), received);
        }
    }
}

// An overlay file system mounted in a scratch folder, unmounted when it goes.
class overlay_mount {
  public:
    overlay_mount(const fs::path& lower, const fs::path& upper, const fs::path& work,
                  const fs::path& merged)
        : merged_(merged) {
        const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                                    ",workdir=" + work.string();
        mounted_ = ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0;
        if (!mounted_) {
            reason_ = std::strerror(errno);
        }
    }
    overlay_mount(const overlay_mount&) = delete;
    overlay_mount& operator=(const overlay_mount&) = delete;
    ~overlay_mount() {
        if (mounted_) {
            ::umount2(merged_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

  private:
    fs::path merged_;
    bool mounted_ = false;
    std::string reason_;
};

// Through an overlay mount one file has two identities: its merged name
// reports the mount's device, its name in the lower layer the layer's
// device, both with the file's inode. Regression: with the lower name as
// output, the check of device and inode let it through; opening the output
// emptied the input, and the walk died of SIGBUS.
TEST_F(HostileInput, TheOutputIsNotTheInputThroughAnOverlayMount) {
    for (const char* folder : {"lower", "upper", "work", "merged"}) {
        fs::create_directory(path(folder));
    }
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, {{{0, 0, 1}, {0x43, 0x68, 0x84, 0x6F}}},
                   0x10);
    const bytes contents = file.contents();
    write_file(path("lower") / "in.dat", contents);
    const overlay_mount overlay(path("lower"), path("upper"), path("work"), path("merged"));
    if (!overlay.mounted()) {
        GTEST_SKIP() << "cannot mount an overlay file system here: " << overlay.reason();
    }
    const fs::path merged = path("merged") / "in.dat";
    const fs::path lower = path("lower") / "in.dat";
    struct stat merged_status {};
    struct stat lower_status {};
    ASSERT_EQ(::stat(merged.c_str(), &merged_status), 0);
    ASSERT_EQ(::stat(lower.c_str(), &lower_status), 0);
    RecordProperty("devices_differ", merged_status.st_dev != lower_status.st_dev ? "yes" : "no");

    const process_result r = run(merged.string(), lower, row_v);
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES("textdump: output file '" + lower.string() + "' is the input file '" +
                     merged.string() + "'; not overwriting it\r\n",
                 r.err);
    EXPECT_BYTES(contents, read_file(lower));
    EXPECT_BYTES(contents, read_file(merged));
}

// Started with standard error closed, the program must not let the output
// file take its place: the file would then receive the notices. Regression:
// the output opened as descriptor 2, and with more than a buffer's worth of
// "Character replaced" notices the run ended with status 0 and the notices
// inside the output file.
TEST_F(HostileInput, AClosedStandardErrorKeepsTheNoticesOutOfTheOutput) {
    bytes breaks(6000, 0x0D);  // 6000 notices, more than stderr buffers
    data_file file;
    file.put_table(row_v.table_offset, row_v.text_base, {{{0, 0, 1}, breaks}}, 1);
    write_file(path("in.dat"), file.contents());
    bytes blanks;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        blanks.insert(blanks.end(), {0x20, 0x00});
    }

    process_options options;
    options.standard_error_closed = true;
    const process_result r = run(path("in.dat").string(), path("out.txt"), row_v, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(concat({byte_order_mark, line("000001", blanks)}), read_file(path("out.txt")));
}
#endif

}  // namespace
}  // namespace textdump

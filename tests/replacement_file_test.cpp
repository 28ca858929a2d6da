// The file that replaces textinsert's OUT: where it is made and what it is
// called, what it replaces when OUT is a link, what it keeps of the file it
// replaces, which files it refuses, that it is flushed before and after the
// rename, and that a signal leaves nothing of it behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "driver/language_table.h"
#include "platform/replacement_file.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/scratch_dir.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::read_file;
using testing::write_file;

const bytes new_bytes = testing::to_bytes("new contents");
const bytes old_bytes = testing::to_bytes("keep");

// Replaces `target` with new_bytes; the reason if that failed.
std::optional<std::string> replace(const fs::path& target) {
    std::string error;
    std::optional<replacement_file> file = replacement_file::create(target.native(), error);
    if (!file || !file->write(new_bytes.data(), new_bytes.size(), error) || !file->commit(error)) {
        return error;
    }
    return std::nullopt;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        found.insert(entry.path().filename().string());
    }
    return found;
}

#ifndef _WIN32
// What a child process that ran as an ordinary user said and how it ended:
// the user itself when it is one, else `nobody`, since root may write any
// file and folder.
struct unprivileged_run {
    bool ran = false;
    std::string said;
    int status = -1;
};

template <typename Work>
unprivileged_run as_unprivileged(Work work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(77);
        }
        const std::string said = work(channel[1]);
        (void)!::write(channel[1], said.data(), said.size());
        _exit(0);
    }
    ::close(channel[1]);
    unprivileged_run run;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(channel[0], chunk, sizeof chunk)) > 0) {
        run.said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) != 77;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Replacing `target` as an ordinary user: "done", or the reason it failed.
unprivileged_run replace_as_unprivileged(const fs::path& target) {
    return as_unprivileged([&target](int) {
        const std::optional<std::string> error = replace(target);
        return error ? *error : std::string("done");
    });
}
#endif

class ReplacementFile : public testing::scratch_dir_test {};

TEST_F(ReplacementFile, TheTemporaryFileIsNamedAfterTheFileBesideIt) {
    std::vector<std::string> names = {"out.dat"};
#ifndef _WIN32
    // Names too long to take the suffix whole are shortened, never inside a
    // UTF-8 sequence.
    names.push_back(std::string(246, 'n') + ".dat");
    std::string wide;
    for (int k = 0; k < 80; ++k) {
        wide += "中";
    }
    names.push_back(wide + ".dat");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path target = dir_ / fs::path(std::u8string(name.begin(), name.end()));
        write_file(target, old_bytes);
        std::string error;
        std::optional<replacement_file> file = replacement_file::create(target.native(), error);
        ASSERT_TRUE(file) << error;
        const fs::path temporary = file->temporary_path();
        EXPECT_TRUE(fs::equivalent(temporary.parent_path(), dir_));
        const std::u8string made_units = temporary.filename().u8string();
        const std::string made(made_units.begin(), made_units.end());
        const std::regex pattern(R"(\.(.+)\.textinsert-[A-Za-z0-9]{6})");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(made, parts, pattern)) << made;
        EXPECT_LE(made.size(), 255u);
        EXPECT_EQ(name.compare(0, parts[1].length(), parts[1].str()), 0);
        if (name == wide + ".dat") {
            EXPECT_EQ(parts[1].length() % 3, 0u);
        } else if (name.size() < 200) {
            EXPECT_EQ(parts[1].str(), name);
        }
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{name, made}));
        ASSERT_TRUE(file->write(new_bytes.data(), new_bytes.size(), error)) << error;
        ASSERT_TRUE(file->commit(error)) << error;
        EXPECT_BYTES(new_bytes, read_file(target));
        EXPECT_EQ(names_in(dir_), std::set<std::string>{name});
        fs::remove(target);
    }
}

#ifndef _WIN32
// Killed while the new file is written: the signal ends the process as it
// would have (the parent sees it), and only the old file is left.
TEST_F(ReplacementFile, SignalsRemoveTheTemporaryFileAndStillEndTheProcess) {
    const fs::path target = path("out.dat");
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        write_file(target, old_bytes);
        EXPECT_EXIT(
            {
                std::string error;
                std::optional<replacement_file> file =
                    replacement_file::create(target.native(), error);
                if (!file || !file->write(new_bytes.data(), 5, error) ||
                    !fs::exists(file->temporary_path())) {
                    _exit(3);
                }
                kill(getpid(), number);
                _exit(4);
            },
            ::testing::KilledBySignal(number), "");
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.dat"});
        EXPECT_BYTES(old_bytes, read_file(target));
    }
}

// A link is followed, each relative step from its own folder, to the file it
// finally names; that file is replaced in its folder and the links stay.
TEST_F(ReplacementFile, LinksAreFollowedToTheFileTheyName) {
    for (const char* folder : {"a", "b", "c"}) {
        fs::create_directory(path(folder));
    }
    write_file(path("a/out.dat"), old_bytes);
    fs::permissions(path("a/out.dat"), fs::perms(0640));
    fs::create_symlink("../a/out.dat", path("c/middle"));
    fs::create_symlink("../c/middle", path("b/link"));
    // A link to nothing: the file it names is made.
    fs::create_symlink("../a/made.dat", path("b/to-nothing"));

    for (const char* link : {"b/link", "b/to-nothing"}) {
        SCOPED_TRACE(link);
        const std::optional<std::string> error = replace(path(link));
        EXPECT_FALSE(error) << *error;
        EXPECT_TRUE(fs::is_symlink(path(link)));
    }
    EXPECT_EQ(fs::read_symlink(path("b/link")), "../c/middle");
    EXPECT_EQ(fs::read_symlink(path("c/middle")), "../a/out.dat");
    EXPECT_EQ(fs::read_symlink(path("b/to-nothing")), "../a/made.dat");
    EXPECT_BYTES(new_bytes, read_file(path("a/out.dat")));
    EXPECT_BYTES(new_bytes, read_file(path("a/made.dat")));
    EXPECT_EQ(fs::status(path("a/out.dat")).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(path("a")), (std::set<std::string>{"out.dat", "made.dat"}));
    EXPECT_EQ(names_in(path("b")), (std::set<std::string>{"link", "to-nothing"}));
    EXPECT_EQ(names_in(path("c")), std::set<std::string>{"middle"});
}

// What a rename would replace rather than write, named directly or through
// a link, is refused, and nothing changes.
TEST_F(ReplacementFile, WhatIsNotARegularFileIsRefusedThroughLinksToo) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directory(path("folder"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string descriptor = "/proc/self/fd/" + std::to_string(ends[0]);
    struct link_case {
        std::string name;
        std::string to;
        std::string reason;
    };
    const std::vector<link_case> cases = {
        {"to-null", "/dev/null", "not a regular file"},
        {"to-fifo", "fifo", "not a regular file"},
        {"to-pipe", descriptor, "not a regular file"},
        {"to-folder", "folder", "Is a directory"},
        {"loop", "loop", "Too many levels of symbolic links"},
    };
    for (const link_case& c : cases) {
        fs::create_symlink(c.to, path(c.name));
    }
    const std::set<std::string> before = names_in(dir_);
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replace(path(c.name)), c.reason);
        EXPECT_EQ(fs::read_symlink(path(c.name)), c.to);
    }
    EXPECT_EQ(replace(path("fifo")), "not a regular file");
    EXPECT_EQ(names_in(dir_), before);
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
    EXPECT_TRUE(fs::is_empty(path("folder")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(ReplacementFile, AnExistingFileKeepsItsPermissionsANewOneTakesTheUmask) {
    const fs::path target = path("out.dat");
    for (const unsigned mode : {0600u, 0640u, 0604u, 0755u}) {
        SCOPED_TRACE(mode);
        write_file(target, old_bytes);
        fs::permissions(target, fs::perms(mode));
        EXPECT_FALSE(replace(target));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(mode));
        EXPECT_BYTES(new_bytes, read_file(target));
    }
    const mode_t before = umask(0);
    for (const mode_t mask : {022u, 027u, 077u}) {
        SCOPED_TRACE(mask);
        fs::remove(target);
        umask(mask);
        EXPECT_FALSE(replace(target));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0666 & ~mask));
    }
    umask(before);
}

TEST_F(ReplacementFile, AnExistingFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    const fs::path target = path("out.dat");
    write_file(target, old_bytes);
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(replace(target));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_BYTES(new_bytes, read_file(target));
}
#endif

// A file the user may not write is not replaced, though its folder would
// take the new file.
TEST_F(ReplacementFile, AFileTheUserMayNotWriteIsRefused) {
    const fs::path target = path("out.dat");
    write_file(target, old_bytes);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef _WIN32
    EXPECT_EQ(replace(target), "Permission denied");
#else
    fs::permissions(dir_, fs::perms::all);
    const unprivileged_run run = replace_as_unprivileged(target);
    if (!run.ran) {
        GTEST_SKIP() << "no ordinary user to run as";
    }
    EXPECT_EQ(run.said, "Permission denied");
#endif
    EXPECT_BYTES(old_bytes, read_file(target));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.dat"});
}

#ifndef _WIN32
// The data file and its texts file, as textdump makes them.
class ReplacementByTextinsert : public testing::scratch_dir_test {
  protected:
    void SetUp() override {
        scratch_dir_test::SetUp();
        fixture::data_file file;
        const language_row& row_v = language_table[1];
        file.put_table(row_v.table_offset, row_v.text_base,
                       {{{0x00, 0x00, 0x01}, fixture::encode_vietnamese("Xin chào")}}, 0x10);
        expected_ = file.contents();
        write_file(path("in.dat"), expected_);
        ASSERT_EQ(testing::run_process(TEXTDUMP_EXECUTABLE, {"textdump", path("in.dat").string(),
                                                             path("dump.txt").string(), "V"})
                      .status,
                  0);
    }
    std::vector<std::string> arguments(const fs::path& out) const {
        return {"textinsert", path("in.dat").string(), path("dump.txt").string(), out.string(),
                "V"};
    }
    bytes expected_;
};

// OUT writable in a folder that is not: the message says where the new file
// was to go.
TEST_F(ReplacementByTextinsert, AFolderThatCannotTakeTheNewFileIsNamed) {
    fs::create_directory(path("d"));
    const fs::path target = path("d") / "o.dat";
    write_file(target, old_bytes);
    fs::permissions(target, fs::perms(0666));
    fs::permissions(path("d"), fs::perms(0555));
    const std::vector<std::string> args = arguments(target);
    const unprivileged_run run = as_unprivileged([&args](int said) {
        dup2(said, 2);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(TEXTINSERT_EXECUTABLE, argv.data());
        _exit(78);
        return std::string();
    });
    if (!run.ran) {
        GTEST_SKIP() << "no ordinary user to run as";
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_BYTES("textinsert: cannot create output file '" + target.string() +
                     "': the new file is written beside it in folder '" + path("d").string() +
                     "', which cannot take a new file: Permission denied\r\n",
                 run.said);
    EXPECT_BYTES(old_bytes, read_file(target));
    EXPECT_EQ(names_in(path("d")), std::set<std::string>{"o.dat"});
}

// textinsert under strace: its file and folder flushes as the system sees
// them, and a flush that fails.
class FlushedReplacement : public ReplacementByTextinsert {
  protected:
    void SetUp() override {
        ReplacementByTextinsert::SetUp();
        if (!fs::exists(strace_) ||
            testing::run_process(strace_, {"strace", "-qq", "-o", "/dev/null", "true"}).status !=
                0) {
            GTEST_SKIP() << "no strace that may trace here";
        }
    }
    testing::process_result traced(const std::vector<std::string>& options) {
        std::vector<std::string> args = {"strace", "-qq", "-o", path("trace").string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(TEXTINSERT_EXECUTABLE);
        const std::vector<std::string> own = arguments(path("out.dat"));
        args.insert(args.end(), own.begin() + 1, own.end());
        return testing::run_process(strace_, args);
    }
    const std::string strace_ = "/usr/bin/strace";
};

TEST_F(FlushedReplacement, TheFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
    write_file(path("out.dat"), old_bytes);
    const testing::process_result r =
        traced({"-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_BYTES(expected_, read_file(path("out.dat")));
    const bytes trace = read_file(path("trace"));
    std::istringstream log(std::string(trace.begin(), trace.end()));
    // The temporary file opened, flushed and renamed over OUT; then the
    // folder opened and flushed, in that order.
    const std::regex opened("openat\\(AT_FDCWD, \"" + dir_.string() +
                            "/\\.out\\.dat\\.textinsert-\\w{6}\", .*\\) = (\\d+)");
    const std::regex renamed("rename.*\\.out\\.dat\\.textinsert-\\w{6}\", .*\"" + dir_.string() +
                             "/out\\.dat\"\\) += 0");
    const std::regex folder_opened("openat\\(AT_FDCWD, \"" + dir_.string() +
                                   "\", O_RDONLY\\|.*O_DIRECTORY.*\\) = (\\d+)");
    std::vector<std::string> steps;
    std::string file_fd;
    std::string folder_fd;
    std::smatch found;
    for (std::string line; std::getline(log, line);) {
        if (std::regex_match(line, found, opened)) {
            file_fd = found[1];
            steps.push_back("file opened");
        } else if (!file_fd.empty() &&
                   std::regex_match(line, std::regex("fsync\\(" + file_fd + "\\) += 0"))) {
            steps.push_back("file flushed");
        } else if (std::regex_match(line, renamed)) {
            steps.push_back("renamed");
        } else if (std::regex_match(line, found, folder_opened)) {
            folder_fd = found[1];
            steps.push_back("folder opened");
        } else if (!folder_fd.empty() &&
                   std::regex_match(line, std::regex("fsync\\(" + folder_fd + "\\) += 0"))) {
            steps.push_back("folder flushed");
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"file opened", "file flushed", "renamed",
                                               "folder opened", "folder flushed"}))
        << std::string(trace.begin(), trace.end());
}

TEST_F(FlushedReplacement, AFailedFlushIsAWriteFailureAndNothingIsRenamed) {
    write_file(path("out.dat"), old_bytes);
    const testing::process_result r = traced({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"});
    EXPECT_EQ(r.status, 2);
    EXPECT_BYTES("textinsert: cannot write output file '" + path("out.dat").string() +
                     "': Input/output error\r\n",
                 r.err);
    EXPECT_BYTES(old_bytes, read_file(path("out.dat")));
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.dat", "dump.txt", "out.dat", "trace"}));
}
#endif

}  // namespace
}  // namespace textdump

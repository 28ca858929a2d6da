// The file that replaces textinsert's OUT: where it is made and what it is
// called, what it replaces when OUT is a link, what it keeps of the file it
// replaces, which files it refuses, that it is flushed before and after the
// rename, and that an interrupted run leaves nothing of it behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "format/language_table.h"
#include "platform/replacement_file.h"
#include "tests/byte_assert.h"
#include "tests/process.h"
#include "tests/sanitizers.h"
#include "tests/scratch_dir.h"
#include "tools/data_file_builder.h"
#include "tools/workload.h"

namespace textdump {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::read_file;
using testing::write_file;

const bytes new_bytes = testing::to_bytes("new contents");
const bytes old_bytes = testing::to_bytes("keep");
const language_row& row_v = language_table[1];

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

// The arguments of a textinsert run.
std::vector<std::string> textinsert_arguments(const fs::path& in, const fs::path& texts,
                                              const std::string& out) {
    return {"textinsert", in.string(), texts.string(), out, "V"};
}

// A small data file of row V and its dump, as textdump makes it; OUT, once
// replaced, holds the data file again.
class SmallTextinsertRun : public testing::scratch_dir_test {
  protected:
    void SetUp() override {
        scratch_dir_test::SetUp();
        fixture::data_file file;
        file.put_table(row_v.table_offset, row_v.text_base,
                       {{{0x00, 0x00, 0x01}, fixture::encode_vietnamese("Xin chào")}}, 0x10);
        expected_ = file.contents();
        write_file(path("in.dat"), expected_);
        ASSERT_EQ(testing::run_process(TEXTDUMP_EXECUTABLE, {"textdump", path("in.dat").string(),
                                                             path("dump.txt").string(), "V"})
                      .status,
                  0);
    }
    std::vector<std::string> arguments(const std::string& out) const {
        return textinsert_arguments(path("in.dat"), path("dump.txt"), out);
    }
    bytes expected_;
};

// The largest table a data file of row V holds and its dump: a run on it
// lasts long enough to be interrupted while the new file is written.
class LargeTextinsertRun : public testing::scratch_dir_test {
  protected:
    void SetUp() override {
        scratch_dir_test::SetUp();
        if (!std::string(TEXTDUMP_TEST_RUNNER).empty()) {
            GTEST_SKIP() << "a runner between the test and textinsert would take the interruption";
        }
        const workload::data_file_workload made = workload::make_data_file(row_v, 300000);
        expected_ = made.file.contents();
        write_file(path("in.dat"), expected_);
        ASSERT_EQ(testing::run_process(TEXTDUMP_EXECUTABLE, {"textdump", path("in.dat").string(),
                                                             path("dump.txt").string(), "V"})
                      .status,
                  0);
    }
    std::vector<std::string> arguments() const {
        return textinsert_arguments(path("in.dat"), path("dump.txt"), path("out.dat").string());
    }
    // The files in the folder besides the run's own: what the run makes
    // there.
    std::set<std::string> made_by_the_run() const {
        std::set<std::string> found = names_in(dir_);
        for (const char* own : {"in.dat", "dump.txt", "out.dat", "stdout", "stderr"}) {
            found.erase(own);
        }
        return found;
    }
    // Waits until the run has made a file beside OUT, its temporary file,
    // and gives that file's name; none if the run never made one within a
    // minute. `running` tells whether the run still runs.
    template <typename Running>
    std::optional<std::string> temporary_made(Running running) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) {
            const std::set<std::string> made = made_by_the_run();
            if (!made.empty()) {
                return *made.begin();
            }
            if (!running()) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }
    // OUT after an interrupted run: the old file, or the whole new one.
    void expect_old_or_new() const {
        const bytes out = read_file(path("out.dat"));
        EXPECT_TRUE(out == old_bytes || out == expected_)
            << "OUT holds " << out.size() << " bytes, neither the old file nor the new";
    }
    bytes expected_;
};

#ifndef _WIN32
// Replaces `target` as an ordinary user: the user itself when it is one, else
// nobody, since root may write any file. "done", or the reason it failed;
// none when there is no ordinary user to be.
std::optional<std::string> replace_as_ordinary_user(const fs::path& target) {
    int channel[2];
    if (pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(77);
        }
        const std::optional<std::string> error = replace(target);
        const std::string said = error ? *error : "done";
        (void)!::write(channel[1], said.data(), said.size());
        _exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return said;
}
#endif

class ReplacementFile : public testing::scratch_dir_test {};

TEST_F(ReplacementFile, TheTemporaryFileIsNamedAfterTheFileBesideIt) {
    std::vector<std::string> names = {"out.dat"};
    std::string wide;
#ifndef _WIN32
    // Names too long to take the suffix whole are shortened, never inside a
    // UTF-8 sequence.
    names.push_back(std::string(246, 'n') + ".dat");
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
        if (!wide.empty() && name == wide + ".dat") {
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

// The temporary file read back holds what was written so far; once the
// reading is over, the file is still written on and takes its place.
TEST_F(ReplacementFile, TheTemporaryFileReadsBackAsWrittenAndStillTakesItsPlace) {
    const fs::path target = path("out.dat");
    write_file(target, old_bytes);
    std::string error;
    std::optional<replacement_file> file = replacement_file::create(target.native(), error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write(new_bytes.data(), new_bytes.size(), error)) << error;
    {
        const std::optional<input_file> back = file->read_back(error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(back->size(), new_bytes.size());
        EXPECT_BYTES(new_bytes, bytes(back->bytes_at(0, new_bytes.size()),
                                      back->bytes_at(0, new_bytes.size()) + new_bytes.size()));
    }
    ASSERT_TRUE(file->write(old_bytes.data(), old_bytes.size(), error)) << error;
    ASSERT_TRUE(file->commit(error)) << error;
    EXPECT_BYTES(testing::concat({new_bytes, old_bytes}), read_file(target));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.dat"});
}

// A file the user may not write is not replaced, though its folder would
// take the new file.
TEST_F(ReplacementFile, AFileTheUserMayNotWriteIsRefused) {
    const fs::path target = path("out.dat");
    write_file(target, old_bytes);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef _WIN32
    EXPECT_EQ(replace(target), "Permission denied");
    EXPECT_BYTES(old_bytes, read_file(target));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.dat"});
    // Writable again, so that the folder can be removed.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
#else
    fs::permissions(dir_, fs::perms::all);
    const std::optional<std::string> said = replace_as_ordinary_user(target);
    if (!said) {
        GTEST_SKIP() << "no ordinary user to run as";
    }
    EXPECT_EQ(*said, "Permission denied");
    EXPECT_BYTES(old_bytes, read_file(target));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.dat"});
#endif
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
    // A file with no name left, reached through its open descriptor.
    write_file(path("deleted"), old_bytes);
    const int deleted = ::open(path("deleted").c_str(), O_RDONLY);
    ASSERT_GE(deleted, 0);
    fs::remove(path("deleted"));
    struct link_case {
        std::string name;
        std::string to;
        std::string reason;
    };
    const std::vector<link_case> cases = {
        {"to-null", "/dev/null", "not a regular file"},
        {"to-fifo", "fifo", "not a regular file"},
        {"to-pipe", descriptor, "not a regular file"},
        {"to-deleted", "/proc/self/fd/" + std::to_string(deleted),
         "the file it links to has no name to replace it by"},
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
    ::close(deleted);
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

// A user who may write another's file replaces it with a file of its own:
// the permissions stay, but not the set-user and set-group bits, which were
// given for the other owner and group.
TEST_F(ReplacementFile, AnOwnerNotKeptTakesItsSetIdBitsAlong) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may make a file of another user's to try this";
    }
    const fs::path target = path("out.dat");
    write_file(target, old_bytes);
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(target, fs::perms(06666));
    const std::optional<std::string> said = replace_as_ordinary_user(target);
    ASSERT_TRUE(said) << "nobody to run as";
    EXPECT_EQ(*said, "done");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_BYTES(new_bytes, read_file(target));
}

// Starts `args` with standard input empty, standard output and error into
// files, and the guarded signals at their default action, whatever the test
// was started with.
pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, number);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// The real textinsert, interrupted at moments from the start of the work to
// the flush of the new file: each signal ends it with that signal's status
// and takes its temporary file away; OUT is the old file or the whole new
// one. A signal ignored from the start (nohup) stays ignored, and the run
// completes.
TEST_F(LargeTextinsertRun, ASignalRemovesTheTemporaryFileAndEndsTheRun) {
    struct signal_case {
        int number;
        bool ignored;
    };
    std::vector<signal_case> cases = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}};
    if (fs::exists("/usr/bin/nohup")) {
        cases.push_back({SIGHUP, true});
    }
    for (const signal_case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + (c.ignored ? ", ignored" : ""));
        int interrupted = 0;
        for (const int delay_ms : {0, 2, 10, 30, 60}) {
            SCOPED_TRACE("signal " + std::to_string(delay_ms) + " ms after the start");
            write_file(path("out.dat"), old_bytes);
            std::vector<std::string> args = arguments();
            args[0] = TEXTINSERT_EXECUTABLE;
            if (c.ignored) {
                args.insert(args.begin(), "/usr/bin/nohup");
            }
            const pid_t pid = start(args, path("stdout"), path("stderr"));
            ASSERT_GT(pid, 0);
            int status = 0;
            pid_t ended = 0;
            const std::optional<std::string> made = temporary_made([&] {
                ended = waitpid(pid, &status, WNOHANG);
                return ended == 0;
            });
            if (!made && ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "textinsert made no temporary file";
            }
            ASSERT_TRUE(made) << "textinsert ended before it made its temporary file";
            EXPECT_TRUE(made->starts_with(".out.dat.textinsert-")) << *made;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(pid, c.number);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::set<std::string> left = made_by_the_run();
            EXPECT_EQ(left, std::set<std::string>{});
            for (const std::string& name : left) {
                fs::remove(path(name));
            }
            if (c.ignored || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                // Done before the signal came, or never reached by it.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_TRUE(read_file(path("out.dat")) == expected_);
                continue;
            }
            ++interrupted;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.number) << status;
            expect_old_or_new();
        }
        if (!c.ignored) {
            EXPECT_GT(interrupted, 0) << "every run was done before the signal came";
        }
    }
}

// OUT a link to the descriptor of textinsert's standard output, as
// /dev/stdout is, with that output a file: the file is replaced, and the
// link stays.
TEST_F(SmallTextinsertRun, ALinkToADescriptorReplacesTheFileItStandsFor) {
    fs::create_symlink("/proc/self/fd/1", path("out"));
    std::vector<std::string> args = arguments(path("out").string());
    args[0] = TEXTINSERT_EXECUTABLE;
    const pid_t pid = start(args, path("red.bin"), path("stderr"));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_BYTES(expected_, read_file(path("red.bin")));
    EXPECT_TRUE(fs::is_symlink(path("out")));
    EXPECT_EQ(fs::read_symlink(path("out")), "/proc/self/fd/1");
    EXPECT_EQ(names_in(dir_),
              (std::set<std::string>{"in.dat", "dump.txt", "out", "red.bin", "stderr"}));
}

// The same through /dev/stdout itself, in a mount namespace of its own whose
// /dev is a fresh file system, so that a fault replaces nothing outside it.
TEST_F(SmallTextinsertRun, DevStdoutIsFollowedToTheFileItStandsFor) {
    const std::string unshare = "/usr/bin/unshare";
    if (geteuid() != 0 || !fs::exists(unshare) ||
        testing::run_process(unshare, {"unshare", "-m", "--propagation", "private", "true"})
                .status != 0) {
        GTEST_SKIP() << "no mount namespace of its own to be had here (root and unshare)";
    }
    // Status 77: no /dev of its own; 78: the link is gone.
    const std::string script =
        "mount -t tmpfs tmpfs /dev || exit 77\n"
        "ln -s /proc/self/fd/1 /dev/stdout || exit 77\n"
        "\"$1\" \"$2\" \"$3\" /dev/stdout V > \"$4\"\n"
        "status=$?\n"
        "[ \"$(readlink /dev/stdout)\" = /proc/self/fd/1 ] || exit 78\n"
        "exit $status\n";
    const testing::process_result r =
        testing::run_process(unshare, {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                       script, "sh", TEXTINSERT_EXECUTABLE, path("in.dat").string(),
                                       path("dump.txt").string(), path("red.bin").string()});
    if (r.status == 77) {
        GTEST_SKIP() << "no /dev of its own in the namespace: " << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_BYTES(expected_, read_file(path("red.bin")));
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.dat", "dump.txt", "red.bin"}));
}

// OUT that an ordinary user may write in a folder that user may not, and
// OUT the user may not write: the message says what stops the run, and
// nothing changes.
TEST_F(SmallTextinsertRun, WhatStopsTheReplacementIsNamed) {
    struct access_case {
        const char* name;
        fs::perms file;
        fs::perms folder;
        std::string reason;
    };
    const std::vector<access_case> cases = {
        {"folder not writable", fs::perms(0666), fs::perms(0555),
         "a new file is written beside it and renamed over it, and its folder '" +
             path("d").string() + "' cannot take a new file: Permission denied"},
        {"file not writable", fs::perms(0444), fs::perms(0777), "Permission denied"},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(path("d"));
        const fs::path target = path("d") / "o.dat";
        write_file(target, old_bytes);
        fs::permissions(target, c.file);
        fs::permissions(path("d"), c.folder);
        std::vector<std::string> args = arguments(target.string());
        args[0] = TEXTINSERT_EXECUTABLE;
        const pid_t child = fork();
        if (child == 0) {
            const int err = ::open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (err < 0 || dup2(err, 2) < 0) {
                _exit(78);
            }
            // Root may write any file and folder: the run is nobody's then.
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(77);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(78);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            GTEST_SKIP() << "no ordinary user to run as";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        EXPECT_BYTES(testing::to_bytes("textinsert: cannot create output file '" + target.string() +
                                       "': " + c.reason + "\r\n"),
                     read_file(path("stderr")));
        EXPECT_BYTES(old_bytes, read_file(target));
        EXPECT_EQ(names_in(path("d")), std::set<std::string>{"o.dat"});
        fs::permissions(path("d"), fs::perms::all);
        fs::remove_all(path("d"));
    }
}

// The calls of a trace of every thread, each whole on its line, without
// the number of its thread: a call that another thread's call cut in two
// ("<unfinished ...>" then "<... resumed>") is put together again.
std::vector<std::string> calls_in(const bytes& trace) {
    std::istringstream log(std::string(trace.begin(), trace.end()));
    const std::regex cut("(\\d+) +(.*) <unfinished \\.\\.\\.>");
    const std::regex resumed("(\\d+) +<\\.\\.\\. \\w+ resumed>(.*)");
    const std::regex whole("(\\d+ +)?(.*)");
    std::vector<std::pair<std::string, std::string>> open;  // thread, start of its call
    std::vector<std::string> calls;
    std::smatch found;
    for (std::string line; std::getline(log, line);) {
        if (std::regex_match(line, found, cut)) {
            open.emplace_back(found[1], found[2]);
        } else if (std::regex_match(line, found, resumed)) {
            for (auto at = open.begin(); at != open.end(); ++at) {
                if (at->first == found[1]) {
                    calls.push_back(at->second + found[2].str());
                    open.erase(at);
                    break;
                }
            }
        } else if (std::regex_match(line, found, whole)) {
            calls.push_back(found[2]);
        }
    }
    return calls;
}

// textinsert under strace, every thread of it: its file and folder
// flushes as the system sees them, and a flush that fails.
class FlushedReplacement : public SmallTextinsertRun {
  protected:
    void SetUp() override {
        SmallTextinsertRun::SetUp();
        if (!fs::exists(strace_) ||
            testing::run_process(strace_, {"strace", "-qq", "-o", "/dev/null", "true"}).status !=
                0) {
            GTEST_SKIP() << "no strace that may trace here";
        }
    }
    testing::process_result traced(const std::vector<std::string>& options) {
        std::vector<std::string> args = {"strace", "-qq", "-f", "-o", path("trace").string()};
#ifdef TEXTDUMP_UNDER_ASAN
        // LeakSanitizer stops a traced process at its exit.
        args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
#endif
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(TEXTINSERT_EXECUTABLE);
        const std::vector<std::string> own = arguments(path("out.dat").string());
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
    for (const std::string& line : calls_in(trace)) {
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
#else
std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return wide;
}

// Whether this is wine, which has a trace of every call into the system.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

BOOL WINAPI survive_console_event(DWORD) {
    return TRUE;
}

// The real textinsert on a console of the test's own, given a console event
// while it writes the new file.
class InterruptedTextinsertRun : public LargeTextinsertRun {
  protected:
    void SetUp() override {
        LargeTextinsertRun::SetUp();
        if (IsSkipped()) {
            return;
        }
        // A console of its own, so that an event reaches only this test and
        // the run; the test itself lives on through each event.
        FreeConsole();
        if (!AllocConsole()) {
            GTEST_SKIP() << "no console to be had here";
        }
        SetConsoleCtrlHandler(survive_console_event, TRUE);
    }
    void TearDown() override {
        // Its console ends with the last process on it.
        FreeConsole();
        LargeTextinsertRun::TearDown();
    }

    // Runs textinsert and sends it `event` as soon as its temporary file is
    // there, until one run is ended by the event: that run ends with the
    // status the system gives such an end, its temporary file gone, OUT the
    // old file or the whole new one. A run done before the event came has
    // OUT complete. Ctrl-Break is sent to the run's process group, Ctrl-C to
    // every process on the console.
    void interrupt_with(DWORD event, const char* name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            write_file(path("out.dat"), old_bytes);
            std::wstring line;
            const std::vector<std::string> args = arguments();
            const std::wstring program = widen(TEXTINSERT_EXECUTABLE);
            line += L"\"" + program + L"\"";
            for (std::size_t k = 1; k < args.size(); ++k) {
                line += L" \"" + widen(args[k]) + L"\"";
            }
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                               OPEN_EXISTING, 0, nullptr);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = nothing;
            startup.hStdOutput = nothing;
            startup.hStdError = nothing;
            PROCESS_INFORMATION info{};
            const bool to_group = event == CTRL_BREAK_EVENT;
            ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                       to_group ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr,
                                       &startup, &info));
            CloseHandle(nothing);
            CloseHandle(info.hThread);
            const std::optional<std::string> made = temporary_made(
                [&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; });
            const bool sent = made.has_value() &&
                              GenerateConsoleCtrlEvent(event, to_group ? info.dwProcessId : 0) != 0;
            if (!sent) {
                TerminateProcess(info.hProcess, 1);
            }
            EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            CloseHandle(info.hProcess);
            ASSERT_TRUE(made) << "textinsert made no temporary file";
            EXPECT_TRUE(made->starts_with(".out.dat.textinsert-")) << *made;
            if (!sent) {
                GTEST_SKIP() << "this console does not send " << name
                             << " (wine sends only Ctrl-C)";
            }
            EXPECT_EQ(made_by_the_run(), std::set<std::string>{});
            if (code == 0) {
                EXPECT_TRUE(read_file(path("out.dat")) == expected_);
                continue;
            }
            EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
            expect_old_or_new();
            return;
        }
        ADD_FAILURE() << "every run was done before " << name << " came";
    }
};

TEST_F(InterruptedTextinsertRun, CtrlCRemovesTheTemporaryFileAndEndsTheRun) {
    interrupt_with(CTRL_C_EVENT, "Ctrl-C");
}

TEST_F(InterruptedTextinsertRun, CtrlBreakRemovesTheTemporaryFileAndEndsTheRun) {
    interrupt_with(CTRL_BREAK_EVENT, "Ctrl-Break");
}

// The POSIX name wine gives a file, for the POSIX programs a test under wine
// runs; empty when there is none.
std::string posix_name(const fs::path& file) {
    using posix_name_of = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto name_of = kernel32 == nullptr
                             ? nullptr
                             : reinterpret_cast<posix_name_of>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel32, "wine_get_unix_file_name")));
    char* name = name_of == nullptr ? nullptr : name_of(file.wstring().c_str());
    if (name == nullptr) {
        return {};
    }
    std::string found(name);
    HeapFree(GetProcessHeap(), 0, name);
    return found;
}

// textinsert under wine's trace of its calls into the system: the
// temporary file flushed, then renamed over OUT with a rename that is on the
// disk when it returns. Wine writes the trace to the POSIX standard error of
// the process, which no Windows handle reaches, so the run is started by a
// POSIX shell that sends it to a file.
TEST_F(SmallTextinsertRun, TheFileIsFlushedAndRenamedWriteThrough) {
    const std::string wine = TEXTDUMP_WINE;
    const std::string shell = "Z:/bin/sh";
    if (!under_wine() || wine.empty() || !fs::exists(shell) || posix_name(dir_).empty()) {
        GTEST_SKIP() << "only wine shows the calls a program makes into the system";
    }
    write_file(path("out.dat"), old_bytes);
    write_file(path("traced.sh"), testing::to_bytes("trace=$1; status=$2; shift 2\n"
                                                    "WINEDEBUG=+relay \"$@\" 2>\"$trace\"\n"
                                                    "echo $? >\"$status\"\n"));
    std::vector<std::string> args = {"sh",
                                     posix_name(path("traced.sh")),
                                     posix_name(dir_) + "/trace",
                                     posix_name(dir_) + "/status",
                                     wine,
                                     posix_name(TEXTINSERT_EXECUTABLE)};
    const std::vector<std::string> own = arguments(path("out.dat").string());
    args.insert(args.end(), own.begin() + 1, own.end());
    // Wine does not wait for a POSIX program it started: the status file
    // says when the run is over.
    testing::run_process(shell, args);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (read_file(path("status")).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_BYTES(testing::to_bytes("0\n"), read_file(path("status")));
    EXPECT_BYTES(expected_, read_file(path("out.dat")));
    const bytes trace = read_file(path("trace"));
    std::istringstream log(std::string(trace.begin(), trace.end()));
    const std::regex created(
        "\\w+:Call KERNEL32\\.CreateFileW\\(\\w+ L\".*[\\\\/]+\\.out\\.dat\\."
        "textinsert-\\w{6}\",.*");
    const std::regex returned("\\w+:Ret  KERNEL32\\.CreateFileW\\(\\) retval=(\\w+) .*");
    const std::regex moved(
        "\\w+:Call KERNEL32\\.MoveFileExW\\(\\w+ L\".*[\\\\/]+\\.out\\.dat\\."
        "textinsert-\\w{6}\",\\w+ L\".*[\\\\/]+out\\.dat\",(\\w+)\\).*");
    const std::regex flushed("\\w+:Call KERNEL32\\.FlushFileBuffers\\((\\w+)\\).*");
    std::vector<std::string> steps;
    // The calls that name the temporary file, shown when the steps differ.
    std::string calls;
    bool creating = false;
    std::optional<unsigned long long> handle;
    std::smatch found;
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find("textinsert-") != std::string::npos) {
            calls += line + "\n";
        }
        if (std::regex_match(line, created)) {
            creating = true;
        } else if (creating && std::regex_match(line, found, returned)) {
            creating = false;
            handle = std::stoull(found[1], nullptr, 16);
            steps.push_back("file made");
        } else if (handle && std::regex_match(line, found, flushed) &&
                   std::stoull(found[1], nullptr, 16) == *handle) {
            steps.push_back("file flushed");
        } else if (std::regex_match(line, found, moved)) {
            const unsigned long flags = std::stoul(found[1], nullptr, 16);
            steps.push_back((flags & MOVEFILE_WRITE_THROUGH) != 0 ? "renamed write-through"
                                                                  : "renamed");
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"file made", "file flushed", "renamed write-through"}))
        << calls;
}
#endif

}  // namespace
}  // namespace textdump

// A file that takes the place of another only once it is complete: it is
// written under a temporary name in the folder of the file it replaces, then
// flushed to the disk and renamed over that file in one step, and the folder
// is flushed in turn. Until then the file it replaces is untouched, and a
// replacement that is given up, never finished, or interrupted by SIGINT,
// SIGTERM or SIGHUP (on Windows Ctrl-C, Ctrl-Break or the console closing) is
// removed. An interrupted process then ends as the signal ends it, or on
// Windows with STATUS_CONTROL_C_EXIT; a signal ignored from the start stays
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#ifndef _WIN32
#include <thread>
#endif

#include "platform/input_file.h"
#include "platform/path.h"

namespace textdump {

class replacement_file {
  public:
    // Creates the temporary file, `.NAME.textinsert-XXXXXX`, beside the file
    // `target` names. A symbolic link (POSIX) is followed to the file it
    // finally names, which is the one replaced, the links staying as they
    // are; a link to nothing has its file made. An existing file keeps its
    // permissions, and its owner and group where the process may give them.
    // Fails, setting `error` to the reason, when the file is a folder, or
    // (POSIX) a device, pipe or socket, which a rename would replace rather
    // than write; when it exists and the user may not write it; or when its
    // folder cannot take a new file.
    static std::optional<replacement_file> create(const native_path& target, std::string& error);

    replacement_file(replacement_file&& other) noexcept;
    replacement_file& operator=(replacement_file&&) = delete;
    replacement_file(const replacement_file&) = delete;
    // Removes the temporary file unless `commit` succeeded.
    ~replacement_file();

    // Writes all `count` bytes at `bytes`. False, with `error` set, on
    // failure. On Linux the disk starts taking the bytes a few MiB at a
    // time as they come, so that the flush of `commit` mostly finds them
    // there already while the run does other work.
    bool write(const std::uint8_t* bytes, std::size_t count, std::string& error);

    // The temporary file as written so far, read as input_file::open reads
    // a file, for a check of what it holds; it must be closed before
    // `commit`. Nothing, with `error` set, on failure.
    std::optional<input_file> read_back(std::string& error) const;

    // Starts the flush of what was written to the disk, on a thread of its
    // own (POSIX), so that the run may go on, say to check the file, while
    // the disk takes the bytes; `commit` then waits for it, and flushes
    // again what was written since. Nothing on Windows, where `commit`
    // flushes.
    void start_flush();

    // Flushes and closes the temporary file, renames it over the target,
    // which then holds exactly what was written, and flushes the folder.
    // False, with `error` set, on failure; the target is then as it was,
    // unless the rename was done and only the folder could not be flushed,
    // which `error` then says.
    bool commit(std::string& error);

    const native_path& temporary_path() const { return temporary_; }

  private:
    replacement_file() = default;
    void give_up();
    // Waits for the flush `start_flush` started, or flushes: false, with
    // `error` set, when that failed.
    bool finish_flush(std::string& error);

    native_path target_;  // the file replaced, links followed
    native_path folder_;  // its folder
    native_path temporary_;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes written so far
    std::uint64_t sent_ = 0;     // of which the disk was asked to take these
    bool done_ = false;
#ifndef _WIN32
    // The flush started by `start_flush`, and where it leaves what it
    // gave: 0, or the errno of its failure.
    std::thread flush_;
    std::unique_ptr<int> flush_errno_;
    bool written_since_flush_ = false;
#endif
    // Whether the temporary file is the one a signal removes: one
    // replacement at a time is.
    bool guarded_ = false;
};

}  // namespace textdump

// The input data file, read by absolute offsets.
//
// A regular file is mapped, so only the pages that are read take memory, and
// may be of any size; a file that cannot be mapped (a pipe, a terminal, a
// device) is read whole first, up to a largest size the caller gives. Every
// read past the end yields the end-of-file value -1, as a byte stream would.
//
// Another process may cut a mapped file short while it is read. On POSIX
// systems a read of a page past the new end would raise SIGBUS and end the
// program; instead, those pages then read as zeros, whose zero pointer ends a
// walk, and `changed_size` tells the run that its input is no longer what it
// read. Windows refuses to cut a file that is mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace textdump {

inline constexpr int end_of_file = -1;

// The record of one mapped file that the SIGBUS handler watches.
struct mapping_guard;

class input_file {
  public:
    // An in-memory file, for tests and fixtures.
    explicit input_file(std::vector<std::uint8_t> bytes, std::string name = "<memory>");
    input_file(input_file&& other) noexcept;
    input_file& operator=(input_file&&) = delete;
    input_file(const input_file&) = delete;
    ~input_file();

    // Opens `path` for reading. On failure returns nothing and sets `error` to
    // the reason.
    //
    // A file read whole may hold at most `largest` bytes: once one more has
    // come, what was read is freed and the open fails with "larger than
    // `what` can be (`largest` bytes)", `what` being, say, "a texts file".
    // Memory grows with the bytes read and never past `largest`.
    static std::optional<input_file> open(const native_path& path, std::string& error,
                                          std::uint64_t largest, std::string_view what);

    // Reads the open file `fd` (a C library descriptor, open for reading)
    // as `open` reads the file it opens, and owns it from then on (it is
    // closed on failure too); `name` is the file's name in messages.
    static std::optional<input_file> adopt(int fd, std::string name, std::string& error,
                                           std::uint64_t largest, std::string_view what);

    std::uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }

    // The byte at `offset`, or end_of_file past the end.
    int byte_at(std::uint64_t offset) const { return offset < size_ ? data_[offset] : end_of_file; }

    // Copies `count` bytes from `offset` to `dest`; bytes past the end are
    // the low byte of end_of_file, 0xFF.
    void read_at(std::uint64_t offset, std::size_t count, std::uint8_t* dest) const;

    // The `count` bytes at `offset` where they lie wholly inside the file,
    // read in place without a copy; null otherwise.
    const std::uint8_t* bytes_at(std::uint64_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset ? data_ + offset : nullptr;
    }

    // Gives back the memory of the pages of a mapped file from the one that
    // holds `offset` to the last that lies wholly within the `count` bytes
    // there, for a reader that is done with them and goes on forward: a
    // later read there reads them from the file again. Nothing for a file
    // held in memory.
    void release(std::uint64_t offset, std::uint64_t count) const;

    // The file's identity, to tell whether another name or open file is
    // this one (see `same_file`). Unknown for an in-memory file.
    file_identity identity() const;

    // Whether a mapped file's size is no longer the size it had when it was
    // opened, or a read has found the file cut short. One system call; reads
    // cost nothing for it. Always false for a file read whole.
    bool changed_size() const;

  private:
    input_file() = default;
    // The end of `open` and `adopt` for the open file `fd`, mapped into
    // `file` if it could be.
    static std::optional<input_file> finish_open(input_file file, int fd, std::string& error,
                                                 std::uint64_t largest, std::string_view what);

    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::string name_;
    std::vector<std::uint8_t> owned_;  // contents of an in-memory file
    void* reserved_ = nullptr;         // the space a file read whole is in
    std::size_t reserved_size_ = 0;
    void* mapping_ = nullptr;  // platform mapping, if mapped
    std::uint64_t mapped_size_ = 0;
    int fd_ = -1;                     // kept open while mapped, for its size
    mapping_guard* guard_ = nullptr;  // notes a read past a new end (POSIX)
    file_identity identity_{};        // as it was opened
};

}  // namespace textdump

// The output file: written in binary through one buffer, so that no byte or
// unit costs a system call. The first failed write is kept; nothing is written
// after it, and `close` reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"

namespace textdump {

// Takes an in-memory sink's bytes as they are written out, block by block,
// in place of keeping them: for a reader that only needs to look at them
// once.
class output_consumer {
  public:
    virtual void consume(const std::uint8_t* bytes, std::size_t count) = 0;

  protected:
    ~output_consumer() = default;
};

class output_sink {
  public:
    // A sink that collects the bytes in memory, for tests.
    output_sink();
    // A sink that hands its bytes to `consumer` instead of keeping them.
    explicit output_sink(output_consumer& consumer);
    output_sink(output_sink&& other) noexcept;
    output_sink& operator=(output_sink&&) = delete;
    output_sink(const output_sink&) = delete;
    // Closes the file if `close` was not called; errors are then lost.
    ~output_sink();

    // Opens `path` for writing, creating it if there is none, without
    // changing a byte of it: a file that must not be overwritten (the input)
    // can be told by `identity` first, and `truncate` then empties it. On
    // failure returns nothing and sets `error`.
    static std::optional<output_sink> open(const native_path& path, std::string& error);
    // Creates or truncates `path`: `open`, then `truncate`.
    static std::optional<output_sink> create(const native_path& path, std::string& error);

    // The identity of the open file; unknown for an in-memory sink.
    file_identity identity() const;
    // Empties a regular file. Pipes and devices are left as they are. On
    // failure returns false and sets `error`.
    bool truncate(std::string& error);

    void put(std::uint8_t b) {
        if (used_ == capacity) {
            drain();
        }
        buffer_[used_++] = b;
    }

    void put(const std::uint8_t* bytes, std::size_t count) {
        if (count <= capacity - used_) {
            std::memcpy(buffer_.data() + used_, bytes, count);
            used_ += count;
        } else {
            put_large(bytes, count);
        }
    }

    // Room for `count` bytes (at most `capacity`) at the end of the output,
    // for the caller to fill in place and then keep the first `kept` of them
    // with `commit`. Nothing else may be written in between.
    std::uint8_t* room(std::size_t count) {
        if (count > capacity - used_) {
            drain();
        }
        return buffer_.data() + used_;
    }
    void commit(std::size_t kept) { used_ += kept; }

    // The same for a writer of many small pieces in a row, which keeps its
    // own cursor: room(count) gives the cursor, `buffer_end` how far it may
    // go, and `commit_until` keeps everything up to the cursor. Nothing else
    // may be written in between.
    const std::uint8_t* buffer_end() const { return buffer_.data() + capacity; }
    void commit_until(const std::uint8_t* end) {
        used_ = static_cast<std::size_t>(end - buffer_.data());
    }

    // Writes out what is buffered. False once any write has failed.
    bool flush();
    // Flushes and closes the file. False if anything was not written.
    bool close();

    bool ok() const { return error_.empty(); }
    // The reason of the first failure, empty if none.
    const std::string& error() const { return error_; }

    // Room for about `total` bytes in an in-memory sink, so that it does not
    // grow step by step.
    void reserve_memory(std::size_t total) { memory_.reserve(total); }

    // The bytes written so far, for an in-memory sink.
    const std::vector<std::uint8_t>& memory() const { return memory_; }

    // Large writes cost the system less per byte: at 64 KiB a whole run
    // took a sixth longer.
    static constexpr std::size_t capacity = 512 * 1024;

  private:
    void drain();
    void put_large(const std::uint8_t* bytes, std::size_t count);
    void write_out(const std::uint8_t* bytes, std::size_t count);

    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    int fd_ = -1;  // -1 for an in-memory sink
    std::vector<std::uint8_t> memory_;
    output_consumer* consumer_ = nullptr;
    std::string error_;
    // A regular file has its blocks allocated a few MiB ahead of the writes,
    // in a few large steps rather than block by block as they come; the
    // blocks beyond the end are given back when the file closes.
    void allocate_ahead(std::uint64_t end);
    bool allocates_ahead_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t allocated_ = 0;
};

}  // namespace textdump

#include "platform/output_sink.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace textdump {

namespace {

#ifdef _WIN32
long write_some(int fd, const std::uint8_t* bytes, std::size_t count) {
    return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
int close_fd(int fd) {
    return _close(fd);
}
#else
long write_some(int fd, const std::uint8_t* bytes, std::size_t count) {
    ssize_t done;
    do {
        done = ::write(fd, bytes, count);
    } while (done < 0 && errno == EINTR);
    return static_cast<long>(done);
}
int close_fd(int fd) {
    return ::close(fd);
}
#endif

}  // namespace

output_sink::output_sink() : buffer_(capacity) {}

output_sink::output_sink(output_consumer& consumer) : buffer_(capacity), consumer_(&consumer) {}

output_sink::output_sink(output_sink&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      used_(other.used_),
      fd_(other.fd_),
      memory_(std::move(other.memory_)),
      consumer_(other.consumer_),
      error_(std::move(other.error_)) {
    other.fd_ = -1;
    other.used_ = 0;
    allocates_ahead_ = other.allocates_ahead_;
    written_ = other.written_;
    allocated_ = other.allocated_;
}

output_sink::~output_sink() {
    if (fd_ >= 0) {
        close();
    }
}

std::optional<output_sink> output_sink::open(const native_path& path, std::string& error) {
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Windows refuses a folder as "access denied"; say what it is, as POSIX
    // systems do.
    if (fd < 0 && errno == EACCES) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
        }
    }
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        error = last_error_text();
        return std::nullopt;
    }
    output_sink sink;
    sink.fd_ = fd;
#if defined(__linux__)
    struct stat info;
    sink.allocates_ahead_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
#endif
    return std::optional<output_sink>(std::move(sink));
}

std::optional<output_sink> output_sink::create(const native_path& path, std::string& error) {
    std::optional<output_sink> sink = open(path, error);
    if (sink && !sink->truncate(error)) {
        return std::nullopt;
    }
    return sink;
}

file_identity output_sink::identity() const {
    return fd_ >= 0 ? identity_of(fd_) : file_identity{};
}

bool output_sink::truncate(std::string& error) {
    if (fd_ < 0) {
        memory_.clear();
        return true;
    }
#ifdef _WIN32
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))) != FILE_TYPE_DISK) {
        return true;
    }
    if (_chsize(fd_, 0) != 0) {
        error = last_error_text();
        return false;
    }
#else
    struct stat info;
    if (fstat(fd_, &info) != 0) {
        error = last_error_text();
        return false;
    }
    // An empty file is left alone. On ext4, cutting a file to zero bytes,
    // even one already empty, makes its close start writing the new contents
    // back to the disk, which cost a whole run a few per cent.
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return true;
    }
    if (ftruncate(fd_, 0) != 0) {
        error = last_error_text();
        return false;
    }
#endif
    return true;
}

void output_sink::write_out(const std::uint8_t* bytes, std::size_t count) {
    if (!ok()) {
        return;
    }
    if (fd_ < 0) {
        if (consumer_ != nullptr) {
            consumer_->consume(bytes, count);
        } else {
            memory_.insert(memory_.end(), bytes, bytes + count);
        }
        return;
    }
    // Only an output that has grown large gains from it; a small one would
    // pay for blocks it gives back.
    constexpr std::uint64_t allocate_from = 4 << 20;
    if (allocates_ahead_ && written_ + count > allocated_ && written_ + count > allocate_from) {
        allocate_ahead(written_ + count);
    }
    written_ += count;
    while (count > 0) {
        const long done = write_some(fd_, bytes, count);
        if (done < 0) {
            error_ = last_error_text();
            return;
        }
        if (done == 0) {
            error_ = "nothing was written";
            return;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

void output_sink::drain() {
    write_out(buffer_.data(), used_);
    used_ = 0;
}

void output_sink::put_large(const std::uint8_t* bytes, std::size_t count) {
    // Fill the buffer, then hand whole buffers' worth straight to the file.
    const std::size_t head = capacity - used_;
    std::memcpy(buffer_.data() + used_, bytes, head);
    used_ = capacity;
    drain();
    bytes += head;
    count -= head;
    if (count >= capacity) {
        const std::size_t direct = count - count % capacity;
        write_out(bytes, direct);
        bytes += direct;
        count -= direct;
    }
    std::memcpy(buffer_.data(), bytes, count);
    used_ = count;
}

bool output_sink::flush() {
    drain();
    return ok();
}

void output_sink::allocate_ahead(std::uint64_t end) {
#if defined(__linux__)
    constexpr std::uint64_t step = 8 << 20;
    const std::uint64_t to = end + step;
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated_),
                  static_cast<off_t>(to - allocated_)) == 0) {
        allocated_ = to;
    } else {
        // Refused here (a file system without it, a full disk): the writes
        // say what is wrong, if anything is.
        allocates_ahead_ = false;
    }
#else
    (void)end;
#endif
}

bool output_sink::close() {
    drain();
#if defined(__linux__)
    // Blocks allocated beyond the end of what was written are given back.
    if (fd_ >= 0 && allocated_ > written_) {
        struct stat info;
        if (fstat(fd_, &info) == 0) {
            (void)ftruncate(fd_, info.st_size);
        }
    }
#endif
    if (fd_ >= 0) {
        if (close_fd(fd_) != 0 && ok()) {
            error_ = last_error_text();
        }
        fd_ = -1;
    }
    return ok();
}

}  // namespace textdump

#include "platform/input_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace textdump {

#ifndef _WIN32
// Another process may cut a mapped input short, or empty it, while the walk
// reads it. A read of a mapped page that then lies wholly past the file's end
// raises SIGBUS, which would end the program with no message and the
// notices still buffered lost. The handler below puts zero pages in place of
// the file from the faulting page to the end of the mapping, so the read
// that faulted runs again and reads zero (a zero pointer ends the table, a
// zero byte a text), and notes the cut for `changed_size`. Reads pay nothing
// for this: only a fault runs the handler. Every field is lock-free, as a
// signal handler needs.
struct mapping_guard {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};  // 0 while the guard watches nothing
    std::atomic<std::size_t> length{0};
    std::atomic<bool> cut{false};
};
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);
#endif

namespace {

#ifndef _WIN32
// Few inputs are open at once; a file mapped while every guard is taken is
// read whole instead.
constexpr std::size_t guard_count = 16;
mapping_guard guards[guard_count];
std::uintptr_t page_size = 0;
struct sigaction earlier_bus_action;

void on_bus_error(int signal, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (mapping_guard& guard : guards) {
        const std::uintptr_t begin = guard.begin.load(std::memory_order_acquire);
        const std::size_t length = guard.length.load(std::memory_order_acquire);
        if (begin == 0 || address - begin >= length) {
            continue;
        }
        const std::uintptr_t page = address & ~(page_size - 1);
        void* zeros = mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros != MAP_FAILED) {
            guard.cut.store(true, std::memory_order_relaxed);
            return;
        }
        break;
    }
    // Any other SIGBUS gets what it would have got without this handler.
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    if (info->si_code <= 0) {
        // Sent by a process: send it again. A fault repeats by itself when
        // the instruction runs again.
        raise(signal);
    }
}

bool bus_handler_installed() {
    static const bool installed = [] {
        page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &earlier_bus_action) == 0;
    }();
    return installed;
}

// A guard watching `length` bytes mapped at `begin`, or null when none can.
mapping_guard* guard_mapping(const void* begin, std::size_t length) {
    if (!bus_handler_installed()) {
        return nullptr;
    }
    for (mapping_guard& guard : guards) {
        bool free = false;
        if (guard.taken.compare_exchange_strong(free, true)) {
            guard.cut.store(false);
            // The length first: the handler takes a guard whose start is set
            // as whole.
            guard.length.store(length, std::memory_order_release);
            guard.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
            return &guard;
        }
    }
    return nullptr;
}

void release_guard(mapping_guard& guard) {
    guard.begin.store(0, std::memory_order_release);
    guard.length.store(0, std::memory_order_release);
    guard.taken.store(false);
}
#endif

#ifdef _WIN32
// A named pipe whose server has disconnected (as servers do once they have
// flushed what they wrote) has ended, as one whose server closed it.
int read_some(int fd, std::uint8_t* dest, std::size_t count) {
    const int got = _read(fd, dest, static_cast<unsigned>(count));
    return got < 0 && _doserrno == ERROR_PIPE_NOT_CONNECTED ? 0 : got;
}

void close_fd(int fd) {
    _close(fd);
}
#else
int read_some(int fd, std::uint8_t* dest, std::size_t count) {
    ssize_t got;
    do {
        got = ::read(fd, dest, count);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

void close_fd(int fd) {
    ::close(fd);
}
#endif

// A file read whole goes into address space reserved at once for the most
// bytes it may have, and takes memory only as its bytes arrive: memory grows
// with what was read, nothing is copied, and nothing past that bound is ever
// taken. After the read, the space past the bytes is given back where the
// system can.
#ifdef _WIN32
void* reserve_space(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool back_space(void* base, std::size_t at, std::size_t count) {
    return VirtualAlloc(static_cast<std::uint8_t*>(base) + at, count, MEM_COMMIT, PAGE_READWRITE) !=
           nullptr;
}

void release_space(void* base, std::size_t) {
    VirtualFree(base, 0, MEM_RELEASE);
}

// A reservation is given back only whole; its pages never committed cost no
// memory.
std::size_t keep_space(void*, std::size_t reserved, std::size_t) {
    return reserved;
}
#else
void* reserve_space(std::size_t size) {
    void* space = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return space == MAP_FAILED ? nullptr : space;
}

// A page is backed when it is first written.
bool back_space(void*, std::size_t, std::size_t) {
    return true;
}

void release_space(void* base, std::size_t size) {
    munmap(base, size);
}

std::size_t keep_space(void* base, std::size_t reserved, std::size_t used) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t kept = (used + page - 1) / page * page;
    if (kept < reserved) {
        munmap(static_cast<std::uint8_t*>(base) + kept, reserved - kept);
    }
    return kept;
}
#endif

// The contents of a file read whole.
struct whole_file {
    void* space = nullptr;  // null for an empty file
    std::size_t space_size = 0;
    std::size_t size = 0;
};

// Reads everything `fd` delivers, for inputs that cannot be mapped, and
// refuses one of more than `largest` bytes, once one byte more has come.
// Where an address-space limit does not leave room for `largest` bytes, the
// space reserved is halved until it fits, and an input that fills it fails
// as memory running out.
bool read_whole(int fd, std::uint64_t largest_size, std::string_view what, whole_file& file,
                std::string& error) {
    const auto largest = static_cast<std::size_t>(
        std::min<std::uint64_t>(largest_size, std::numeric_limits<std::size_t>::max()));
    constexpr std::size_t least_space = std::size_t{1} << 20;
    std::size_t capacity = largest;
    void* space = nullptr;
    while (capacity > 0) {
        space = reserve_space(capacity);
        if (space != nullptr || capacity <= least_space) {
            break;
        }
        capacity /= 2;
    }
    if (space == nullptr) {
        capacity = 0;
    }
    const auto fail = [&](std::string reason) {
        if (space != nullptr) {
            release_space(space, capacity);
        }
        error = std::move(reason);
        return false;
    };
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            // One byte more tells a file that fills the space from a larger
            // one.
            std::uint8_t probe = 0;
            const int got = read_some(fd, &probe, 1);
            if (got < 0) {
                return fail(last_error_text());
            }
            if (got == 0) {
                break;
            }
            if (capacity < largest) {
                return fail(std::strerror(ENOMEM));
            }
            return fail("larger than " + std::string(what) + " can be (" + std::to_string(largest) +
                        " bytes)");
        }
        const std::size_t count = std::min(chunk, capacity - used);
        if (!back_space(space, used, count)) {
            return fail(std::strerror(ENOMEM));
        }
        const int got = read_some(fd, static_cast<std::uint8_t*>(space) + used, count);
        if (got < 0) {
            return fail(last_error_text());
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (used == 0) {
        if (space != nullptr) {
            release_space(space, capacity);
        }
        return true;
    }
    file.space = space;
    file.space_size = keep_space(space, capacity, used);
    file.size = used;
    return true;
}

}  // namespace

input_file::input_file(std::vector<std::uint8_t> bytes, std::string name)
    : name_(std::move(name)), owned_(std::move(bytes)) {
    data_ = owned_.data();
    size_ = owned_.size();
}

input_file::input_file(input_file&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      name_(std::move(other.name_)),
      owned_(std::move(other.owned_)),
      reserved_(other.reserved_),
      reserved_size_(other.reserved_size_),
      mapping_(other.mapping_),
      mapped_size_(other.mapped_size_),
      fd_(other.fd_),
      guard_(other.guard_),
      identity_(other.identity_) {
    if (mapping_ == nullptr && reserved_ == nullptr) {
        data_ = owned_.data();
    }
    other.reserved_ = nullptr;
    other.mapping_ = nullptr;
    other.fd_ = -1;
    other.guard_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
}

input_file::~input_file() {
    if (reserved_ != nullptr) {
        release_space(reserved_, reserved_size_);
    }
    if (mapping_ != nullptr) {
#ifdef _WIN32
        UnmapViewOfFile(mapping_);
#else
        if (guard_ != nullptr) {
            release_guard(*guard_);
        }
        munmap(mapping_, static_cast<std::size_t>(mapped_size_));
#endif
    }
    if (fd_ >= 0) {
        close_fd(fd_);
    }
}

bool input_file::changed_size() const {
    if (fd_ < 0) {
        return false;
    }
#ifdef _WIN32
    // Windows refuses to cut a mapped file (ERROR_USER_MAPPED_FILE), so only
    // a file that grew is found here.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &size)) {
        return true;  // the size cannot be known any more
    }
    return static_cast<std::uint64_t>(size.QuadPart) != mapped_size_;
#else
    if (guard_ != nullptr && guard_->cut.load()) {
        return true;
    }
    // A cut inside a page faults nowhere: the rest of that page reads zero.
    struct stat info;
    if (fstat(fd_, &info) != 0) {
        return true;  // the size cannot be known any more
    }
    return static_cast<std::uint64_t>(info.st_size) != mapped_size_;
#endif
}

void input_file::read_at(std::uint64_t offset, std::size_t count, std::uint8_t* dest) const {
    std::size_t inside = 0;
    if (offset < size_) {
        inside = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        std::memcpy(dest, data_ + offset, inside);
    }
    std::memset(dest + inside, 0xFF, count - inside);
}

void input_file::release(std::uint64_t offset, std::uint64_t count) const {
    if (mapping_ == nullptr || offset >= mapped_size_) {
        return;
    }
    count = std::min(count, mapped_size_ - offset);
#ifdef _WIN32
    constexpr std::uint64_t page = 4096;
#else
    const std::uint64_t page = page_size != 0 ? page_size : 4096;
#endif
    // From the page that holds `offset`: a reader going on from where it
    // gave memory back before hands on the page its last range ended in,
    // which that range did not hold whole. Left mapped, such a page keeps
    // the whole of a large page-cache folio (as a freshly written file's
    // are) in memory. Giving back a page still in use costs only reading it
    // from the file again.
    const std::uint64_t begin = offset / page * page;
    // The last page of the file counts as whole when the range reaches the
    // end: nothing lies after it.
    const std::uint64_t end =
        offset + count == mapped_size_ ? offset + count : (offset + count) / page * page;
    if (end <= begin) {
        return;
    }
    char* start = static_cast<char*>(mapping_) + begin;
    const auto length = static_cast<std::size_t>(end - begin);
#ifdef _WIN32
    // Pages that are not locked leave the working set: the mapping stays.
    VirtualUnlock(start, length);
#else
    // The mapping is private and never written: its pages are the file's,
    // which read back as they were.
    madvise(start, length, MADV_DONTNEED);
#endif
}

std::optional<input_file> input_file::open(const native_path& path, std::string& error,
                                           std::uint64_t largest, std::string_view what) {
    input_file file;
    file.name_ = display_name(path);
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = last_error_text();
        return std::nullopt;
    }
    return adopt(fd, std::move(file.name_), error, largest, what);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error_text();
        return std::nullopt;
    }
    return adopt(fd, std::move(file.name_), error, largest, what);
#endif
}

#ifdef _WIN32
std::optional<input_file> input_file::adopt(int fd, std::string name, std::string& error,
                                            std::uint64_t largest, std::string_view what) {
    input_file file;
    file.name_ = std::move(name);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
        size.QuadPart > 0) {
        HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (section != nullptr) {
            file.mapping_ = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(section);
        }
        if (file.mapping_ != nullptr) {
            file.mapped_size_ = static_cast<std::uint64_t>(size.QuadPart);
        }
    }
    return finish_open(std::move(file), fd, error, largest, what);
}
#else
std::optional<input_file> input_file::adopt(int fd, std::string name, std::string& error,
                                            std::uint64_t largest, std::string_view what) {
    input_file file;
    file.name_ = std::move(name);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = last_error_text();
        close_fd(fd);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        close_fd(fd);
        return std::nullopt;
    }
    // Pseudo-files report size 0 and are read whole like pipes, as are
    // devices such as /dev/zero.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            file.guard_ = guard_mapping(map, size);
            if (file.guard_ != nullptr) {
                file.mapping_ = map;
                file.mapped_size_ = static_cast<std::uint64_t>(info.st_size);
            } else {
                munmap(map, size);
            }
        }
    }
    return finish_open(std::move(file), fd, error, largest, what);
}
#endif

std::optional<input_file> input_file::finish_open(input_file file, int fd, std::string& error,
                                                  std::uint64_t largest, std::string_view what) {
    file.identity_ = identity_of(fd);
    if (file.mapping_ != nullptr) {
        file.data_ = static_cast<const std::uint8_t*>(file.mapping_);
        file.size_ = file.mapped_size_;
        file.fd_ = fd;
        return std::optional<input_file>(std::move(file));
    }
    whole_file whole;
    const bool read = read_whole(fd, largest, what, whole, error);
    close_fd(fd);
    if (!read) {
        return std::nullopt;
    }
    file.reserved_ = whole.space;
    file.reserved_size_ = whole.space_size;
    file.data_ = static_cast<const std::uint8_t*>(whole.space);
    file.size_ = whole.size;
    return std::optional<input_file>(std::move(file));
}

file_identity input_file::identity() const {
    return fd_ >= 0 ? identity_of(fd_) : identity_;
}

}  // namespace textdump

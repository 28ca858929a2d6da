#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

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

namespace {

#ifdef _WIN32
file_identity identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
}

int read_some(int fd, std::uint8_t* dest, std::size_t count) {
    return _read(fd, dest, static_cast<unsigned>(count));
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

// Reads everything `fd` delivers, for inputs that cannot be mapped. An input
// that memory cannot hold (one that never ends, like /dev/zero) fails like a
// read error.
bool read_whole(int fd, std::vector<std::uint8_t>& bytes, std::string& error) {
    constexpr std::size_t chunk = 1 << 16;
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() < used + chunk) {
            try {
                bytes.resize(std::max(used + chunk, bytes.size() * 2));
            } catch (const std::bad_alloc&) {
                bytes = {};
                error = std::strerror(ENOMEM);
                return false;
            }
        }
        const int got = read_some(fd, bytes.data() + used, chunk);
        if (got < 0) {
            error = last_error_text();
            return false;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    bytes.shrink_to_fit();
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
      mapping_(other.mapping_),
      mapped_size_(other.mapped_size_),
      identity_(other.identity_) {
    if (mapping_ == nullptr) {
        data_ = owned_.data();
    }
    other.mapping_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
}

input_file::~input_file() {
    if (mapping_ != nullptr) {
#ifdef _WIN32
        UnmapViewOfFile(mapping_);
#else
        munmap(mapping_, static_cast<std::size_t>(mapped_size_));
#endif
    }
}

void input_file::read_at(std::uint64_t offset, std::size_t count, std::uint8_t* dest) const {
    std::size_t inside = 0;
    if (offset < size_) {
        inside = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        std::memcpy(dest, data_ + offset, inside);
    }
    std::memset(dest + inside, 0xFF, count - inside);
}

std::optional<input_file> input_file::open(const native_path& path, std::string& error) {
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
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
        size.QuadPart > 0) {
        file.identity_ = identity_of(handle);
        HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (section != nullptr) {
            file.mapping_ = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(section);
        }
        if (file.mapping_ != nullptr) {
            file.mapped_size_ = static_cast<std::uint64_t>(size.QuadPart);
        }
    } else {
        file.identity_ = identity_of(handle);
    }
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error_text();
        return std::nullopt;
    }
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
    file.identity_ = {static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino), true};
    // Pseudo-files report size 0 and are read whole like pipes.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        void* map =
            mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            file.mapping_ = map;
            file.mapped_size_ = static_cast<std::uint64_t>(info.st_size);
        }
    }
#endif
    if (file.mapping_ != nullptr) {
        file.data_ = static_cast<const std::uint8_t*>(file.mapping_);
        file.size_ = file.mapped_size_;
    } else {
        if (!read_whole(fd, file.owned_, error)) {
            close_fd(fd);
            return std::nullopt;
        }
        file.data_ = file.owned_.data();
        file.size_ = file.owned_.size();
    }
    close_fd(fd);
    return std::optional<input_file>(std::move(file));
}

bool input_file::same_file_as(const native_path& path) const {
    if (!identity_.known) {
        return false;
    }
#ifdef _WIN32
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const file_identity other = identity_of(handle);
    CloseHandle(handle);
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    const file_identity other{static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino), true};
#endif
    return other.known && other.device == identity_.device && other.file == identity_.file;
}

}  // namespace textdump

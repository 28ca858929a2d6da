#include "platform/replacement_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cstdlib>

#include <unistd.h>
#endif

namespace textdump {

namespace {

#ifdef _WIN32
// The folder part of `path`, with its separator; "." for a bare name.
native_path folder_of(const native_path& path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    if (cut == native_path::npos) {
        return L".";
    }
    return path.substr(0, cut + 1);
}

// A Windows error code as the C library's reason, where there is one, so that
// messages read the same on every platform.
std::string windows_error_text(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
        case ERROR_INVALID_NAME:
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        default:
            break;
    }
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

bool is_folder(const native_path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
#else
native_path folder_of(const native_path& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == native_path::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

bool is_folder(const native_path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A device, pipe or socket: renaming a file over one would replace the node
// itself, not write into it.
bool is_special(const native_path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}
#endif

}  // namespace

std::optional<replacement_file> replacement_file::create(const native_path& target,
                                                         std::string& error) {
    // A folder is never replaced; renaming over one fails late or not at all.
    if (is_folder(target)) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
#ifndef _WIN32
    if (is_special(target)) {
        error = "not a regular file";
        return std::nullopt;
    }
#endif
    replacement_file file;
    file.target_ = target;
#ifdef _WIN32
    const native_path folder = folder_of(target);
    std::vector<wchar_t> name(MAX_PATH + folder.size() + 16);
    if (GetTempFileNameW(folder.c_str(), L"tin", 0, name.data()) == 0) {
        error = windows_error_text(GetLastError());
        return std::nullopt;
    }
    file.temporary_ = name.data();
    file.fd_ = _wopen(file.temporary_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (file.fd_ < 0) {
        error = last_error_text();
        DeleteFileW(file.temporary_.c_str());
        file.temporary_.clear();
        return std::nullopt;
    }
#else
    native_path name = folder_of(target);
    if (name.back() != '/') {
        name += '/';
    }
    name += ".textinsert-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    file.fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (file.fd_ < 0) {
        error = last_error_text();
        return std::nullopt;
    }
    file.temporary_ = pattern.data();
    // A new file's usual permissions rather than the temporary file's
    // owner-only ones.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(file.fd_, 0666 & ~mask);
#endif
    return std::optional<replacement_file>(std::move(file));
}

replacement_file::replacement_file(replacement_file&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      done_(other.done_) {
    other.fd_ = -1;
    other.done_ = true;
    other.temporary_.clear();
}

replacement_file::~replacement_file() {
    give_up();
}

void replacement_file::give_up() {
    if (done_) {
        return;
    }
    done_ = true;
#ifdef _WIN32
    if (fd_ >= 0) {
        _close(fd_);
    }
    if (!temporary_.empty()) {
        DeleteFileW(temporary_.c_str());
    }
#else
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
#endif
    fd_ = -1;
}

bool replacement_file::write(const std::uint8_t* bytes, std::size_t count, std::string& error) {
    while (count > 0) {
#ifdef _WIN32
        const int done =
            _write(fd_, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
#else
        const ssize_t done = ::write(fd_, bytes, count);
        if (done < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (done < 0) {
            error = last_error_text();
            return false;
        }
        if (done == 0) {
            error = "nothing was written";
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

bool replacement_file::commit(std::string& error) {
#ifdef _WIN32
    const int closed = _close(fd_);
#else
    const int closed = ::close(fd_);
#endif
    fd_ = -1;
    if (closed != 0) {
        error = last_error_text();
        give_up();
        return false;
    }
#ifdef _WIN32
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = windows_error_text(GetLastError());
        give_up();
        return false;
    }
#else
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = last_error_text();
        give_up();
        return false;
    }
#endif
    done_ = true;
    return true;
}

}  // namespace textdump

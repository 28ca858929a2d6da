/*
 * Turns a file name into text for messages and asks the system which file a name or an open
 * descriptor stands for. Both ways of asking end in one helper per platform, and a failed query
 * yields a default identity, whose `known` is false. Comparing two names queries each one afresh,
 * as nothing is cached here.
 */
#include "platform/path.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace textdump {

std::string display_name(const native_path& path) {
#ifdef _WIN32
    // A conversion of zero units counts as a failed call, so the empty name is answered first.
    if (path.empty()) {
        return {};
    }
    // Not the ANSI code page, which has '?' for most of the world's letters.
    // A lone surrogate, which no name typed holds, becomes U+FFFD.
    const int wide_length = static_cast<int>(path.size());
    // This call only measures. With the length given, no terminator is counted: one unit U+00E9
    // gives 2 bytes.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, path.data(), wide_length, utf8.data(), length, nullptr,
                            nullptr);
    }
    return utf8;
#else
    return path;
#endif
}

namespace {

#ifdef _WIN32
file_identity identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    // Each high half is widened before the shift, since shifting 32 bits by 32 is undefined: high
    // 1, low 5 gives 4294967301.
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
            static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                      info.ftLastWriteTime.dwLowDateTime),
            true};
}
#else
file_identity identity_of_status(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            true};
}
#endif

}  // namespace

file_identity identity_of(int fd) {
#ifdef _WIN32
    // The handle still belongs to `fd`, so it is not closed here.
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    struct stat info;
    return fstat(fd, &info) == 0 ? identity_of_status(info) : file_identity{};
#endif
}

file_identity identity_of(const native_path& path) {
#ifdef _WIN32
    // No access asked for, so no sharing mode is in the way; a folder opens
    // only with backup semantics.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const file_identity identity = identity_of_handle(handle);
    CloseHandle(handle);
    return identity;
#else
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? identity_of_status(info) : file_identity{};
#endif
}

bool same_file(const file_identity& a, const file_identity& b) {
    // Without the `known` test, two failed queries would match, both being all zeros.
    if (!a.known || !b.known || a.file != b.file) {
        return false;
    }
    return a.device == b.device || (a.size == b.size && a.modified == b.modified);
}

bool same_file(const native_path& a, const native_path& b) {
    // Two names that reach nothing are not the same file, even when spelled alike.
    return same_file(identity_of(a), identity_of(b));
}

std::string last_error_text() {
    // Call it straight after the failure, before another call changes errno.
    return std::strerror(errno);
}

}  // namespace textdump

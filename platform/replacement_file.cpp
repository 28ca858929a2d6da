#include "platform/replacement_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <csignal>
#include <cstdlib>

#include <unistd.h>
#endif

namespace textdump {

namespace {

// The longest file name most file systems take, in bytes (POSIX) or UTF-16
// units (Windows).
constexpr std::size_t longest_name = 255;
constexpr char temporary_suffix[] = ".textinsert-";
constexpr std::size_t random_letters = 6;

#ifdef _WIN32
// The folder part of `path`, with its separator; "." for a bare name.
native_path folder_of(const native_path& path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    if (cut == native_path::npos) {
        return L".";
    }
    return path.substr(0, cut + 1);
}

native_path name_of(const native_path& path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    return cut == native_path::npos ? path : path.substr(cut + 1);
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

// The temporary file a console event removes: its name in a buffer made
// before any event can come, guarded by a lock, since Windows runs the
// handler on a thread of its own.
wchar_t guarded_name[32768];
bool guarding = false;
SRWLOCK guard_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // The lock stays held: the main thread renames nothing from here on.
    AcquireSRWLockExclusive(&guard_lock);
    if (guarding) {
        // Opened to share its deletion: it goes as the process ends and
        // closes it.
        DeleteFileW(guarded_name);
        guarding = false;
    }
    // Ended as the system's own handler ends a process on these events, and
    // with its status, which not every implementation of the system gives.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void install_handlers() {
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
}
#else
native_path folder_of(const native_path& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == native_path::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

native_path name_of(const native_path& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == native_path::npos ? path : path.substr(cut + 1);
}

// The temporary file a signal removes, named in a buffer that exists before
// any signal can come: the handler may only call what is safe in a signal
// handler, and unlink() is.
char guarded_name[PATH_MAX + 1];
volatile std::sig_atomic_t guarding = 0;
constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_signal(int number) {
    if (guarding) {
        ::unlink(guarded_name);
        guarding = 0;
    }
    // Then the signal's own action, so that the parent sees the process
    // end by it.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(number);
}

void install_handlers() {
    static const bool installed = [] {
        for (const int number : guarded_signals) {
            struct sigaction old {};
            // A signal ignored from the start (nohup) stays ignored.
            if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = on_signal;
            sigemptyset(&action.sa_mask);
            for (const int other : guarded_signals) {
                sigaddset(&action.sa_mask, other);
            }
            sigaction(number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// The guarded signals held back while the guarded name changes.
class signals_held {
  public:
    signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int number : guarded_signals) {
            sigaddset(&held, number);
        }
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

  private:
    sigset_t before_;
};

// What `path` finally names once every symbolic link on its end is
// followed, each relative one from its own folder, as editors do. The folders
// on the way are kept as written.
bool follow_links(native_path& path, std::string& error) {
    for (int links = 0;; ++links) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        if (links == 40) {
            error = std::strerror(ELOOP);
            return false;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
            error = length < 0 ? last_error_text() : std::strerror(ENAMETOOLONG);
            return false;
        }
        const native_path link(text.data(), static_cast<std::size_t>(length));
        if (!link.empty() && link.front() == '/') {
            path = link;
        } else {
            const native_path folder = folder_of(path);
            path = (folder.back() == '/' ? folder : folder + '/') + link;
        }
    }
}
#endif

// The temporary file's name: the target's, so that anyone who finds one
// knows what it was for, shortened to leave room for the suffix.
native_path temporary_name(const native_path& target) {
    native_path name = name_of(target);
    const std::size_t room = longest_name - 1 - (sizeof temporary_suffix - 1) - random_letters;
    if (name.size() > room) {
        std::size_t cut = room;
#ifdef _WIN32
        // Not between the two halves of a surrogate pair.
        while (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) {
#else
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
#endif
            --cut;
        }
        name.resize(cut);
    }
    native_path full(1, '.');
    full += name;
    full.append(temporary_suffix, temporary_suffix + sizeof temporary_suffix - 1);
    return full;
}

// The reason a new file cannot be made beside an existing one: that is
// where it goes, which the user may not know.
std::string beside_reason(native_path folder, const std::string& reason) {
#ifdef _WIN32
    if (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
        folder[folder.size() - 2] != L':') {
        folder.pop_back();
    }
#endif
    return "a new file is written beside it and renamed over it, and its folder '" +
           display_name(folder) + "' cannot take a new file: " + reason;
}

}  // namespace

std::optional<replacement_file> replacement_file::create(const native_path& target,
                                                         std::string& error) {
    replacement_file file;
    install_handlers();
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A folder is never replaced; renaming over one fails late or not at all.
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = std::strerror(EACCES);
        return std::nullopt;
    }
    file.target_ = target;
    file.folder_ = folder_of(target);
    const native_path prefix =
        (file.folder_ == L"." ? native_path() : file.folder_) + temporary_name(target);
    // A counter and the clock and process number, in base 32, tried until a
    // name is free.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
                              (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    static unsigned counter = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD failure = ERROR_SUCCESS;
    AcquireSRWLockExclusive(&guard_lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull + ++counter;
        native_path name = prefix;
        unsigned long long letters = seed >> 20;
        for (std::size_t k = 0; k < random_letters; ++k, letters >>= 5) {
            name += L"abcdefghijklmnopqrstuvwxyz012345"[letters & 31];
        }
        // Shared for deletion, so that a console event can remove it while
        // it is open.
        // Readable too, for the check that reads it back.
        handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file.temporary_ = name;
            break;
        }
        failure = GetLastError();
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle != INVALID_HANDLE_VALUE && !guarding &&
        file.temporary_.size() < sizeof guarded_name / sizeof guarded_name[0]) {
        std::copy(file.temporary_.begin(), file.temporary_.end(), guarded_name);
        guarded_name[file.temporary_.size()] = L'\0';
        guarding = true;
        file.guarded_ = true;
    }
    ReleaseSRWLockExclusive(&guard_lock);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::string reason = windows_error_text(failure);
        error = exists ? beside_reason(file.folder_, reason) : reason;
        return std::nullopt;
    }
    file.fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (file.fd_ < 0) {
        error = last_error_text();
        CloseHandle(handle);
        file.give_up();
        return std::nullopt;
    }
#else
    native_path path = target;
    struct stat info;
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        error = last_error_text();
        return std::nullopt;
    }
    // A folder is never replaced; renaming over one fails late or not at all.
    if (exists && S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    // Nor a device, pipe or socket: renaming a file over one would replace
    // the node itself, not write into it.
    if (exists && !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    if (!follow_links(path, error)) {
        return std::nullopt;
    }
    if (exists) {
        // The name reached must be the file itself, which a link that names
        // an open file (/proc/self/fd) need not give.
        struct stat found;
        if (::stat(path.c_str(), &found) != 0 || found.st_dev != info.st_dev ||
            found.st_ino != info.st_ino) {
            error = "the file it links to has no name to replace it by";
            return std::nullopt;
        }
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            error = last_error_text();
            return std::nullopt;
        }
    }
    file.target_ = path;
    file.folder_ = folder_of(path);
    native_path name = file.folder_;
    if (name.back() != '/') {
        name += '/';
    }
    name += temporary_name(path);
    name.append(random_letters, 'X');
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    {
        const signals_held held;
        file.fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (file.fd_ >= 0 && !guarding && pattern.size() <= sizeof guarded_name) {
            std::memcpy(guarded_name, pattern.data(), pattern.size());
            guarding = 1;
            file.guarded_ = true;
        }
    }
    if (file.fd_ < 0) {
        error = exists ? beside_reason(file.folder_, last_error_text()) : last_error_text();
        return std::nullopt;
    }
    file.temporary_ = pattern.data();
    if (exists) {
        // The old file's owner and group where the process may give them,
        // then its permissions, which a change of owner may clear. The
        // set-user and set-group bits only go with the owner or group they
        // were given for.
        mode_t mode = info.st_mode & 07777;
        if (::fchown(file.fd_, info.st_uid, static_cast<gid_t>(-1)) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID);
        }
        if (::fchown(file.fd_, static_cast<uid_t>(-1), info.st_gid) != 0) {
            mode &= ~static_cast<mode_t>(S_ISGID);
        }
        fchmod(file.fd_, mode);
    } else {
        // A new file's usual permissions rather than the temporary file's
        // owner-only ones.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(file.fd_, 0666 & ~mask);
    }
#endif
    return std::optional<replacement_file>(std::move(file));
}

replacement_file::replacement_file(replacement_file&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      written_(other.written_),
      sent_(other.sent_),
      done_(other.done_),
#ifndef _WIN32
      flush_(std::move(other.flush_)),
      flush_errno_(std::move(other.flush_errno_)),
      written_since_flush_(other.written_since_flush_),
#endif
      guarded_(other.guarded_) {
    other.fd_ = -1;
    other.done_ = true;
    other.guarded_ = false;
    other.temporary_.clear();
}

replacement_file::~replacement_file() {
    give_up();
}

void replacement_file::give_up() {
#ifndef _WIN32
    if (flush_.joinable()) {
        flush_.join();
    }
#endif
    if (done_) {
        return;
    }
    done_ = true;
#ifdef _WIN32
    if (fd_ >= 0) {
        _close(fd_);
    }
    AcquireSRWLockExclusive(&guard_lock);
    if (!temporary_.empty()) {
        DeleteFileW(temporary_.c_str());
    }
    if (guarded_) {
        guarding = false;
        guarded_ = false;
    }
    ReleaseSRWLockExclusive(&guard_lock);
#else
    if (fd_ >= 0) {
        ::close(fd_);
    }
    const signals_held held;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
    if (guarded_) {
        guarding = 0;
        guarded_ = false;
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
        written_ += static_cast<std::uint64_t>(done);
    }
#ifndef _WIN32
    written_since_flush_ = true;
#endif
#ifdef __linux__
    // The bytes since the last request go to the disk in the background;
    // the flush before the rename then waits only for the rest. A request
    // that fails for the disk's sake (EIO, ENOSPC) fails the write; a file
    // that takes no such request (EINVAL, ESPIPE) is flushed whole then.
    constexpr std::uint64_t send_step = std::uint64_t{4} << 20;
    if (written_ - sent_ >= send_step) {
        if (::sync_file_range(fd_, static_cast<off64_t>(sent_),
                              static_cast<off64_t>(written_ - sent_), SYNC_FILE_RANGE_WRITE) != 0 &&
            errno != EINVAL && errno != ESPIPE && errno != ENOSYS) {
            error = last_error_text();
            return false;
        }
        sent_ = written_;
    }
#endif
    return true;
}

std::optional<input_file> replacement_file::read_back(std::string& error) const {
    // Bigger than any file a run makes.
    constexpr std::uint64_t largest = std::uint64_t{1} << 40;
#ifdef _WIN32
    // A second handle of the same open file, read through its own mapping.
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd_)),
                         GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = windows_error_text(GetLastError());
        return std::nullopt;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = last_error_text();
        CloseHandle(copy);
        return std::nullopt;
    }
    return input_file::adopt(fd, display_name(temporary_), error, largest, "the new file");
#else
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = last_error_text();
        return std::nullopt;
    }
    return input_file::adopt(fd, display_name(temporary_), error, largest, "the new file");
#endif
}

void replacement_file::start_flush() {
#ifndef _WIN32
    if (flush_.joinable() || fd_ < 0) {
        return;
    }
    written_since_flush_ = false;
    // The thread writes only its result, which nothing else touches until
    // it is joined.
    // Without a thread to run it, the flush is left to `commit`.
    flush_errno_ = std::make_unique<int>(0);
    try {
        flush_ = std::thread(
            [fd = fd_, result = flush_errno_.get()] { *result = ::fsync(fd) == 0 ? 0 : errno; });
    } catch (const std::system_error&) {
        written_since_flush_ = true;
    }
#endif
}

bool replacement_file::finish_flush(std::string& error) {
#ifdef _WIN32
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) {
        error = windows_error_text(GetLastError());
        return false;
    }
#else
    if (flush_.joinable()) {
        flush_.join();
        if (*flush_errno_ != 0) {
            error = std::strerror(*flush_errno_);
            return false;
        }
        if (!written_since_flush_) {
            return true;
        }
    }
    if (::fsync(fd_) != 0) {
        error = last_error_text();
        return false;
    }
#endif
    return true;
}

bool replacement_file::commit(std::string& error) {
    // On the disk before it takes the old file's name: a crash after the
    // rename must not leave an empty or partial file under it.
    if (!finish_flush(error)) {
        give_up();
        return false;
    }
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
    AcquireSRWLockExclusive(&guard_lock);
    // Write-through: the rename is on the disk when it returns.
    const bool renamed = MoveFileExW(temporary_.c_str(), target_.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD failure = GetLastError();
    if (renamed && guarded_) {
        guarding = false;
        guarded_ = false;
    }
    ReleaseSRWLockExclusive(&guard_lock);
    if (!renamed) {
        error = windows_error_text(failure);
        give_up();
        return false;
    }
    done_ = true;
#else
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = last_error_text();
        give_up();
        return false;
    }
    {
        const signals_held held;
        if (guarded_) {
            guarding = 0;
            guarded_ = false;
        }
    }
    done_ = true;
    // The rename is on the disk once the folder is. A file system that
    // cannot flush a folder says so with EINVAL, and has nothing to flush.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || (::fsync(folder) != 0 && errno != EINVAL)) {
        error = "the new file took its place, but its folder '" + display_name(folder_) +
                "' could not be flushed to the disk: " + last_error_text();
        if (folder >= 0) {
            ::close(folder);
        }
        return false;
    }
    ::close(folder);
#endif
    return true;
}

}  // namespace textdump

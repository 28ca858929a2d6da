#include "platform/console.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace textdump {

namespace {

#ifdef _WIN32
// A console takes a message in one call; this many bytes of messages are
// held for it, like the C runtime's buffer for a file.
constexpr std::size_t console_buffer_size = 1 << 16;
// WriteConsoleW fails on some systems for much more in one call.
constexpr std::size_t console_write_units = 8192;
#endif

}  // namespace

console_stream::console_stream(std::FILE* file) : file_(file) {
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        console_ = handle;
    }
#endif
}

void console_stream::print(const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        write(small, static_cast<std::size_t>(length));
    } else {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        write(large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
}

void console_stream::write(const char* text, std::size_t length) {
    if (file_ == nullptr) {
        memory_.append(text, length);
        return;
    }
#ifdef _WIN32
    if (console_ != nullptr) {
        // Only whole messages are held, so no character is split between
        // two writes.
        pending_.append(text, length);
        if (pending_.size() >= console_buffer_size) {
            write_console();
        }
        return;
    }
    // Text mode: the C runtime writes each "\n" as CR LF.
    std::fwrite(text, 1, length, file_);
#else
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            std::fwrite(text + start, 1, i - start, file_);
            std::fwrite("\r\n", 1, 2, file_);
            start = i + 1;
        }
    }
    std::fwrite(text + start, 1, length - start, file_);
#endif
}

#ifdef _WIN32
// The held messages as UTF-16, each "\n" as CR LF; a byte that is not UTF-8
// shows as U+FFFD.
void console_stream::write_console() {
    if (pending_.empty()) {
        return;
    }
    const int size = static_cast<int>(pending_.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, wide.data(), length);
    }
    pending_.clear();
    std::wstring lines;
    lines.reserve(wide.size() + wide.size() / 16);
    for (const wchar_t c : wide) {
        if (c == L'\n') {
            lines += L'\r';
        }
        lines += c;
    }
    const HANDLE handle = static_cast<HANDLE>(console_);
    for (std::size_t done = 0; done < lines.size();) {
        const auto count = static_cast<DWORD>(std::min(lines.size() - done, console_write_units));
        DWORD written = 0;
        if (!WriteConsoleW(handle, lines.data() + done, count, &written, nullptr) || written == 0) {
            return;
        }
        done += written;
    }
}
#endif

void console_stream::flush() {
#ifdef _WIN32
    if (console_ != nullptr) {
        write_console();
        return;
    }
#endif
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

console_stream& standard_output() {
    static console_stream stream(stdout);
    return stream;
}

console_stream& standard_error() {
    static console_stream stream = [] {
        static char buffer[1 << 16];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        return console_stream(stderr);
    }();
    return stream;
}

}  // namespace textdump

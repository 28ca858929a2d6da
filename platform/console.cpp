#include "platform/console.h"

#include <cstdarg>
#include <vector>

namespace textdump {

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

void console_stream::flush() {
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

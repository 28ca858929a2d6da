// Standard output and standard error as text streams: every "\n" of a message
// reaches the console, or a file they are redirected to, as CR LF. The Windows
// C runtime does that itself in text mode; elsewhere it is done here.
#pragma once

#include <cstdio>
#include <string>

namespace textdump {

class console_stream {
  public:
    // A stream that collects messages in memory as written, "\n" untranslated,
    // for tests.
    console_stream() = default;
    explicit console_stream(std::FILE* file) : file_(file) {}

    // printf-style; a "%c" of a zero byte writes that zero byte.
    void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // The messages of an in-memory stream.
    const std::string& memory() const {
        return memory_;
    }

    void flush();

  private:
    void write(const char* text, std::size_t length);

    std::FILE* file_ = nullptr;
    std::string memory_;
};

// The process's standard output and standard error. Standard error is fully
// buffered, so a run with many notices does not make a system call for each.
console_stream& standard_output();
console_stream& standard_error();

}  // namespace textdump

// Standard output and standard error as text streams: every "\n" of a message
// reaches the console, or a file they are redirected to, as CR LF. The Windows
// C runtime does that itself in text mode; elsewhere it is done here.
//
// Messages are UTF-8 on Windows (file names come from the wide-character
// command line). A Windows console is written in wide characters, so that
// every letter shows whatever its code page; a file or pipe gets the UTF-8
// bytes. Elsewhere the bytes go out as they are.
#pragma once

#include <cstdio>
#include <string>

namespace textdump {

class console_stream {
  public:
    // A stream that collects messages in memory as written, "\n" untranslated,
    // for tests.
    console_stream() = default;
    explicit console_stream(std::FILE* file);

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
#ifdef _WIN32
    void write_console();

    void* console_ = nullptr;  // the console's handle, when the stream is one
    std::string pending_;      // whole messages not yet written to it
#endif
};

// The process's standard output and standard error. Standard error is fully
// buffered, so a run with many notices does not make a system call for each.
console_stream& standard_output();
console_stream& standard_error();

}  // namespace textdump

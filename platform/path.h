// File names as the platform's file API takes them, and file identities.
#pragma once

#include <cstdint>
#include <string>

namespace textdump {

#ifdef _WIN32
// Windows file names come from the wide-character command line, so names
// outside the ANSI code page open as typed.
using native_path = std::wstring;
#else
using native_path = std::string;
#endif

// A file name for messages, in the console's narrow encoding.
std::string display_name(const native_path& path);

// What makes a file the same file whatever name reaches it.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool known = false;
};

// The reason for the last failed platform call (errno or its Windows
// counterpart), in words.
std::string last_error_text();

}  // namespace textdump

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

// A file name for messages, as it was typed: on Windows its UTF-8 form,
// which the console layer shows whole on a console and writes as it is to a
// file or pipe; elsewhere the bytes given.
std::string display_name(const native_path& path);

// What makes a file the same file whatever name reaches it: its device and
// its number there (inode; volume serial number and file index on Windows),
// with its size and modification time for names whose devices differ.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in nanoseconds (POSIX) or 100-ns ticks (Windows)
    bool known = false;
};

// The identity of the file open as `fd` (a C runtime descriptor on Windows
// too), or an unknown one.
file_identity identity_of(int fd);
// The identity of the file `path` names, through links; unknown if there is
// none. Opens nothing that could block or change.
file_identity identity_of(const native_path& path);

// Whether two identities are one file. The same file number on the same
// device is. Through an overlay mount one file shows the device of the mount
// under its merged name and that of the layer under the layer's name, with
// one file number: numbers from different devices also match when size and
// modification time agree to the unit as well. An unknown identity is never
// the same file.
bool same_file(const file_identity& a, const file_identity& b);
// The same for two names, as `identity_of` finds them.
bool same_file(const native_path& a, const native_path& b);

// The reason for the last failed platform call (errno or its Windows
// counterpart), in words.
std::string last_error_text();

}  // namespace textdump

// The command line: textdump IN OUT L.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/path.h"

namespace textdump {

// Exit statuses.
inline constexpr int status_done = 0;  // also after the usage line
inline constexpr int status_unknown_language = 1;
inline constexpr int status_failed = 2;  // the work stopped or is incomplete

struct command_line {
    // The arguments as typed, program name first: the program name and the
    // letter are used as bytes.
    std::vector<std::string> args;
    // The same arguments as the platform's file API takes them.
    std::vector<native_path> paths;
};

// Runs the whole program and returns its exit status. The usage line and an
// unknown letter go to `out`, everything else to `err`.
int run_textdump(const command_line& command, console_stream& out, console_stream& err);

}  // namespace textdump

// What both programs do first: the arguments as typed and as the file API
// takes them, the process made safe for the run, and the answers every
// program gives before its work: the usage line, --version and --help.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/path.h"

namespace textdump {

// Exit statuses.
inline constexpr int status_done = 0;
inline constexpr int status_unknown_language = 1;
inline constexpr int status_failed = 2;  // the work stopped or is incomplete

struct command_line {
    // The arguments as typed, program name first: the program name and the
    // letter are used as bytes.
    std::vector<std::string> args;
    // The same arguments as the platform's file API takes them.
    std::vector<native_path> paths;
};

// The command line of `argc`, `argv` (on Windows the file names from the
// wide-character command line). Elsewhere, standard input, output and error
// that are closed are opened on /dev/null first, so that no file the program
// opens takes their place, and a closed pipe becomes a write error instead
// of a signal.
command_line start_program(int argc, char** argv);

// What a program says of itself.
struct program_about {
    const char* name;      // "textdump"
    const char* operands;  // "<in file> <out file> ", before the letters
    const char* summary;   // what it does, for --help: lines ended by "\n"
};

// The usage line: "Usage: " and the program name as typed, the operands and
// the language letters ("S|V").
void print_usage(const command_line& command, const program_about& about,
                 const std::string& letters, console_stream& out);

// With --version or --help as the only argument, prints the version, or the
// usage line and the summary, on `out` and gives status_done; otherwise
// nothing.
std::optional<int> answer_about(const command_line& command, const program_about& about,
                                const std::string& letters, console_stream& out);

}  // namespace textdump

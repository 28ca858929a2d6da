#include "platform/program_start.h"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace textdump {

namespace {

#ifndef _WIN32
// A file opened while standard input, output or error is closed would get
// that descriptor, and the messages meant for the console would be written
// into it: the output file would take in the notices. Each closed one is
// opened on /dev/null first, so those messages are lost as their closing
// asked, and files get other descriptors.
void keep_standard_descriptors_taken() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open gives the lowest free descriptor, which is this one.
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
                _exit(status_failed);
            }
        }
    }
}
#endif

#ifdef _WIN32
// The file names as typed, from the wide-character command line, so that
// names outside the ANSI code page reach the file API intact. The C runtime's
// `argv` holds their ANSI forms, with '?' for what the code page lacks.
std::vector<native_path> wide_arguments(int argc, char** argv) {
    std::vector<native_path> paths;
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide != nullptr && wide_count == argc) {
        paths.assign(wide, wide + wide_count);
    } else {
        // The two parsers disagree (or the call failed): the ANSI forms are
        // the best left, and they keep the arguments in step.
        for (int i = 0; i < argc; ++i) {
            const int length = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
            std::wstring path(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
            MultiByteToWideChar(CP_ACP, 0, argv[i], -1, path.data(), length);
            path.resize(path.size() - 1);
            paths.push_back(std::move(path));
        }
    }
    if (wide != nullptr) {
        LocalFree(wide);
    }
    return paths;
}
#endif

}  // namespace

command_line start_program(int argc, char** argv) {
    command_line command;
    for (int i = 0; i < argc; ++i) {
        command.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
#ifdef _WIN32
    command.paths = wide_arguments(argc, argv);
#else
    keep_standard_descriptors_taken();
    // A closed pipe as output is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    command.paths = command.args;
#endif
    return command;
}

}  // namespace textdump

namespace textdump {

void print_usage(const command_line& command, const program_about& about,
                 const std::string& letters, console_stream& out) {
    const std::string& program = command.args.empty() ? std::string() : command.args[0];
    out.print("Usage: %s %s%s\n", program.c_str(), about.operands, letters.c_str());
}

std::optional<int> answer_about(const command_line& command, const program_about& about,
                                const std::string& letters, console_stream& out) {
    if (command.args.size() != 2) {
        return std::nullopt;
    }
    const std::string& option = command.args[1];
    if (option == "--version") {
        out.print("%s %s\n", about.name, TEXTDUMP_VERSION);
        return status_done;
    }
    if (option == "--help") {
        print_usage(command, about, letters, out);
        out.print("%s", about.summary);
        return status_done;
    }
    return std::nullopt;
}

}  // namespace textdump

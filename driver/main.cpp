// Entry point of textdump.
#include <csignal>

#include "driver/textdump.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

int main(int argc, char** argv) {
    textdump::command_line command;
    for (int i = 0; i < argc; ++i) {
        command.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
#ifdef _WIN32
    // File names from the wide-character command line, so that names outside
    // the ANSI code page reach the file API intact.
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    for (int i = 0; i < argc; ++i) {
        command.paths.emplace_back(wide != nullptr && i < wide_count ? wide[i] : L"");
    }
    if (wide != nullptr) {
        LocalFree(wide);
    }
#else
    // A closed pipe as output is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    command.paths = command.args;
#endif
    textdump::console_stream& out = textdump::standard_output();
    textdump::console_stream& err = textdump::standard_error();
    const int status = textdump::run_textdump(command, out, err);
    out.flush();
    err.flush();
    return status;
}

// Entry point of textinsert.
#include "insert/textinsert.h"
#include "platform/program_start.h"

// Passes the command line and both console streams to run_textinsert, then flushes the streams,
// which may still hold messages, and returns its status.
int main(int argc, char** argv) {
    const textdump::command_line command = textdump::start_program(argc, argv);
    textdump::console_stream& out = textdump::standard_output();
    textdump::console_stream& err = textdump::standard_error();
    const int status = textdump::run_textinsert(command, out, err);
    out.flush();
    err.flush();
    return status;
}

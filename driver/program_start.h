// What both programs do first: the arguments as typed and as the file API
// takes them, and the process made safe for the run.
#pragma once

#include "driver/textdump.h"

namespace textdump {

// The command line of `argc`, `argv` (on Windows the file names from the
// wide-character command line). Elsewhere, standard input, output and error
// that are closed are opened on /dev/null first, so that no file the program
// opens takes their place, and a closed pipe becomes a write error instead
// of a signal.
command_line start_program(int argc, char** argv);

}  // namespace textdump

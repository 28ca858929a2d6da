// The command line: textdump IN OUT L.
#pragma once

#include "platform/console.h"
#include "platform/program_start.h"

namespace textdump {

// Runs the whole program and returns its exit status. The usage line and an
// unknown letter go to `out`, everything else to `err`.
int run_textdump(const command_line& command, console_stream& out, console_stream& err);

}  // namespace textdump

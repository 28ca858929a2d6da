// The options that come before a program's operands: "--name" or
// "--name=value" arguments, up to the first argument that is none, or "--",
// which ends them and is no operand itself.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/program_start.h"

namespace textdump {

// An option a program takes.
struct known_option {
    const char* name;  // "--format"
    bool takes_value;  // written "--format=VALUE"
};

// An option as given.
struct given_option {
    std::string name;   // as in its known_option
    std::string value;  // what follows '=', as typed
    // The same value as the platform's file API takes it, for a file name.
    native_path path;
};

struct split_command {
    std::vector<given_option> options;
    // The operands as typed and as the file API takes them; the program
    // name comes first in both, as in a command_line, so that the operands
    // are numbered from 1.
    command_line operands;
    // The usage error, empty when there is none: an unknown option, one
    // given twice, a value missing or given where none is taken.
    std::string error;

    // The value of option `name`, or nothing when it was not given.
    const given_option* find(const char* name) const;
};

// Takes the options of `known` off the front of `command`'s arguments. An
// argument that starts with "--" is an option, except "--version" and
// "--help", which answer only as a program's one argument and are operands
// elsewhere, as they always were; "--" ends the options. Any other argument
// ends them too and is the first operand.
split_command split_options(const command_line& command, std::span<const known_option> known);

}  // namespace textdump

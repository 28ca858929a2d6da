/*
 * Splits a command line in one pass from the left. Both loops share one index: the first stops at
 * the first operand or just past "--", and the second copies the rest.
 */
#include "platform/command_options.h"

#include <algorithm>

namespace textdump {

// The pointer goes into `options` and holds only while that vector is unchanged and alive.
const given_option* split_command::find(const char* name) const {
    for (const given_option& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// `command.paths` needs an entry for each argument. After an error the operands are empty, without
// even the program name, so callers check `error` first.
split_command split_options(const command_line& command, std::span<const known_option> known) {
    split_command split;
    const std::size_t count = command.args.size();
    std::size_t i = 1;
    for (; i < count; ++i) {
        const std::string& arg = command.args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0 || arg == "--version" || arg == "--help") {
            break;
        }
        // Without '=' this is npos and the name is the whole argument. Only the first '=' splits:
        // "--format=a=b" has the value "a=b".
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const known_option* matched = nullptr;
        for (const known_option& candidate : known) {
            if (name == candidate.name) {
                matched = &candidate;
            }
        }
        if (matched == nullptr) {
            split.error = "unknown option '" + arg + "'";
            return split;
        }
        if (split.find(matched->name) != nullptr) {
            split.error = "option '" + name + "' given twice";
            return split;
        }
        if (matched->takes_value && equals == std::string::npos) {
            split.error = "option '" + name + "' needs a value: " + name + "=...";
            return split;
        }
        if (!matched->takes_value && equals != std::string::npos) {
            split.error = "option '" + name + "' takes no value";
            return split;
        }
        given_option option{matched->name, {}, {}};
        if (matched->takes_value) {
            option.value = arg.substr(equals + 1);
            // The name and '=' are ASCII, one unit each in either form.
            const native_path& path = command.paths[i];
            // For "--format=po" the path starts at unit 9. The min keeps substr from throwing on a
            // shorter path.
            option.path = path.substr(std::min(path.size(), equals + 1));
        }
        split.options.push_back(std::move(option));
    }
    // An empty name stands in when there are no arguments, so operands still count from 1.
    split.operands.args.push_back(count > 0 ? command.args[0] : std::string());
    split.operands.paths.push_back(count > 0 ? command.paths[0] : native_path());
    for (; i < count; ++i) {
        split.operands.args.push_back(command.args[i]);
        split.operands.paths.push_back(command.paths[i]);
    }
    return split;
}

}  // namespace textdump

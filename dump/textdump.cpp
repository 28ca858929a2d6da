#include "dump/textdump.h"

#include "dump/extract_texts.h"
#include "format/file_bounds.h"
#include "format/language_table.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

namespace {

constexpr program_about about = {
    "textdump",
    "<in file> <out file> ",
    "Writes the texts of one language of a data file, chosen by its letter, to\n"
    "<out file>: UTF-16LE with a byte-order mark, one line \"ID\",\"TEXT\" per entry,\n"
    "each ended by a carriage return. Progress and the total go to standard error.\n",
};

}  // namespace

int run_textdump(const command_line& command, console_stream& out, console_stream& err) {
    const std::vector<std::string>& args = command.args;
    if (const std::optional<int> answered = answer_about(command, about, language_letters(), out)) {
        return *answered;
    }
    if (args.size() != 4) {
        print_usage(command, about, language_letters(), out);
        return status_done;
    }
    // The first byte of the third argument; an empty argument gives a zero byte.
    const char letter = args[3].empty() ? '\0' : args[3][0];
    const language_row* row = find_language(language_table, letter);
    if (row == nullptr) {
        out.print("Unknown language %c\n", letter);
        return status_unknown_language;
    }

    const native_path& input_path = command.paths[1];
    const native_path& output_path = command.paths[2];
    const std::string output_name = display_name(output_path);
    std::string error;
    std::optional<input_file> input =
        input_file::open(input_path, error, file_bounds::largest_data_file(*row),
                         std::string("a data file for language ") + row->letter);
    if (!input) {
        err.print("textdump: cannot open input file '%s': %s\n", display_name(input_path).c_str(),
                  error.c_str());
        return status_failed;
    }
    // The output is opened without a byte of it changing, and emptied only
    // once it is known not to be the input: the two open files are compared,
    // so no name, link or mount can hide the input, and no other file can
    // take the name's place in between.
    std::optional<output_sink> output = output_sink::open(output_path, error);
    if (!output) {
        err.print("textdump: cannot open output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }
    if (same_file(input->identity(), output->identity())) {
        err.print("textdump: output file '%s' is the input file '%s'; not overwriting it\n",
                  output_name.c_str(), input->name().c_str());
        return status_failed;
    }
    if (!output->truncate(error)) {
        err.print("textdump: cannot open output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }

    const walk_result result = extract_texts(*input, *output, *row, letter, err);
    if (!output->close()) {
        err.print("textdump: cannot write output file '%s': %s\n", output_name.c_str(),
                  output->error().c_str());
        return status_failed;
    }
    if (result.end == walk_end::input_changed) {
        err.print("textdump: input file '%s' changed size during the run\n", input->name().c_str());
        return status_failed;
    }
    return result.end == walk_end::end_marker ? status_done : status_failed;
}

}  // namespace textdump

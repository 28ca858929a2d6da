#include "insert/textinsert.h"

#include <optional>
#include <string>
#include <vector>

#include "format/file_bounds.h"
#include "format/language_table.h"
#include "insert/character_report.h"
#include "insert/insert_texts.h"
#include "platform/input_file.h"
#include "platform/replacement_file.h"

namespace textdump {

namespace {

constexpr program_about about = {
    "textinsert",
    "<in file> <texts file> <out file> ",
    "Puts the texts of <texts file>, an edited textdump output of one language of\n"
    "<in file>, back into a copy of <in file> written to <out file>. The new file\n"
    "is read back as textdump reads it before <out file> is written, and must give\n"
    "back every line of the texts file.\n",
};

void print_summary(const insertion& done, console_stream& err) {
    err.print("Texts: %llu changed, %llu kept\n", count_of(done.changed), count_of(done.kept));
    const block_layout& block = done.block;
    const auto offset = static_cast<unsigned long long>(block.offset);
    const auto size = static_cast<unsigned long long>(block.size);
    switch (block.placement) {
        case block_placement::unchanged:
            err.print("Text block unchanged\n");
            break;
        case block_placement::in_place:
            err.print("Text block in place at 0x%06llx: %llu bytes, %llu cleared after them\n",
                      offset, size, static_cast<unsigned long long>(block.cleared));
            break;
        case block_placement::grown_at_end:
            err.print("Text block grown at the end of the file from 0x%06llx: %llu bytes\n", offset,
                      size);
            break;
        case block_placement::moved_to_end:
            err.print("Text block moved to the end of the file at 0x%06llx: %llu bytes\n", offset,
                      size);
            break;
    }
}

// The three files of a run: IN and TEXTS open, and the file that will
// replace OUT made.
struct run_files {
    input_file input;
    input_file texts;
    replacement_file output;
};

std::optional<run_files> open_files(const command_line& command, const language_row& row,
                                    console_stream& err) {
    const native_path& input_path = command.paths[1];
    const native_path& texts_path = command.paths[2];
    const native_path& output_path = command.paths[3];
    const std::string output_name = display_name(output_path);
    std::string error;
    std::optional<input_file> input =
        input_file::open(input_path, error, file_bounds::largest_data_file(row),
                         std::string("a data file for language ") + row.letter);
    if (!input) {
        err.print("textinsert: cannot open input file '%s': %s\n", display_name(input_path).c_str(),
                  error.c_str());
        return std::nullopt;
    }
    std::optional<input_file> texts =
        input_file::open(texts_path, error, file_bounds::largest_texts_file, "a texts file");
    if (!texts) {
        err.print("textinsert: cannot open texts file '%s': %s\n", display_name(texts_path).c_str(),
                  error.c_str());
        return std::nullopt;
    }
    // OUT is never opened: the new file replaces it by name. A name that
    // reaches IN or TEXTS through any link or mount is refused.
    const file_identity output_identity = identity_of(output_path);
    if (same_file(input->identity(), output_identity)) {
        err.print("textinsert: output file '%s' is the input file '%s'; not overwriting it\n",
                  output_name.c_str(), input->name().c_str());
        return std::nullopt;
    }
    if (same_file(texts->identity(), output_identity)) {
        err.print("textinsert: output file '%s' is the texts file '%s'; not overwriting it\n",
                  output_name.c_str(), texts->name().c_str());
        return std::nullopt;
    }
    // Made first, so that an output that cannot be made is known before
    // the work; removed again unless everything succeeds.
    std::optional<replacement_file> output = replacement_file::create(output_path, error);
    if (!output) {
        err.print("textinsert: cannot create output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return std::nullopt;
    }
    return run_files{std::move(*input), std::move(*texts), std::move(*output)};
}

}  // namespace

int run_textinsert(const command_line& command, console_stream& out, console_stream& err) {
    const std::vector<std::string>& args = command.args;
    if (const std::optional<int> answered = answer_about(command, about, language_letters(), out)) {
        return *answered;
    }
    if (args.size() != 5) {
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }
    const char letter = args[4].empty() ? '\0' : args[4][0];
    const language_row* row = find_language(language_table, letter);
    if (row == nullptr) {
        out.print("Unknown language %c\n", letter);
        return status_unknown_language;
    }
    std::optional<run_files> files = open_files(command, *row, err);
    if (!files) {
        return status_failed;
    }
    const std::optional<insertion> done =
        insert_texts(std::move(files->input), files->texts, *row, letter, err);
    if (!done) {
        return status_failed;
    }
    const auto size = static_cast<std::size_t>(done->file.size());
    std::string error;
    if (!files->output.write(done->file.bytes_at(0, size), size, error) ||
        !files->output.commit(error)) {
        err.print("textinsert: cannot write output file '%s': %s\n",
                  display_name(command.paths[3]).c_str(), error.c_str());
        return status_failed;
    }
    print_summary(*done, err);
    return status_done;
}

}  // namespace textdump

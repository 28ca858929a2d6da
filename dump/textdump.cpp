/*
 * Turns a command line into one run. Arguments are checked first, then the input is opened, then
 * the old file of a merge is read, and the output is emptied last, so a refusal at an earlier step
 * leaves an existing output as it was. run_textdump drives this: choose settles the format and
 * rows or hands back an exit status, read_merge fills the two optionals that open_output and the
 * export use later, and extract_texts or export_texts does the walk. The walk's result and the
 * outcome of closing the output decide the exit status.
 */
#include "dump/textdump.h"

#include <optional>
#include <string>
#include <vector>

#include "dump/export_texts.h"
#include "dump/extract_texts.h"
#include "format/file_bounds.h"
#include "format/language_table.h"
#include "platform/command_options.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"
#include "texts/merge.h"

namespace textdump {

namespace {

// Shared by answer_about and the print_usage calls. The option list is plain text, so a change to
// `options` or to the formats choose accepts has to be made here as well.
constexpr program_about about = {
    "textdump",
    "<in file> <out file> ",
    "Writes the texts of one language of a data file, chosen by its letter, to\n"
    "<out file>: UTF-16LE with a byte-order mark, one line \"ID\",\"TEXT\" per entry,\n"
    "each ended by a carriage return. Progress and the total go to standard error.\n"
    "Options, before <in file>:\n"
    "  --format=lines|po|csv|xliff  the form of <out file>: the lines above (the\n"
    "                         default), a PO, CSV or XLIFF 1.2 file for translators\n"
    "  --source=L2            with po, csv or xliff: each original from language L2's\n"
    "                         entry of the same identifier, and language L's text as\n"
    "                         its translation\n"
    "  --merge=OLD            with po, csv or xliff: the translations of the PO, CSV\n"
    "                         or XLIFF file OLD carried over by identifier\n"
    "  --                     ends the options\n",
};

// split_options works from this table; the names must match the strings passed to split.find, or a
// given option goes unnoticed.
constexpr known_option options[] = {
    {"--format", true},
    {"--source", true},
    {"--merge", true},
};

// What the options chose: the form of the output and the row the originals
// come from; or the status to end with, the message given.
struct choices {
    texts_format format = texts_format::lines;
    // Set whenever `status` is empty; after a refusal it may still be null.
    const language_row* row = nullptr;
    // Null without --source.
    const language_row* source = nullptr;
    char letter = '\0';
    std::optional<int> status;
};

// Needs four entries in split.operands.args, which run_textdump checks before the call. It opens
// no file, so each refusal here comes before any input or output is touched.
choices choose(const command_line& command, const split_command& split, console_stream& out,
               console_stream& err) {
    choices chosen;
    // Returns a copy of `chosen` with the status filled in; the caller has to test that status
    // before it uses the rows.
    const auto refuse = [&](int status) {
        chosen.status = status;
        return chosen;
    };
    if (const given_option* given = split.find("--format")) {
        if (given->value == "po") {
            chosen.format = texts_format::po;
        } else if (given->value == "csv") {
            chosen.format = texts_format::csv;
        } else if (given->value == "xliff") {
            // The value "lines" passes the whole chain and keeps the default; the match is exact,
            // so "PO" is refused.
            chosen.format = texts_format::xliff;
        } else if (given->value != "lines") {
            err.print("textdump: unknown format '%s' in '--format=%s': lines, po, csv or xliff\n",
                      given->value.c_str(), given->value.c_str());
            print_usage(command, about, language_letters(), out);
            return refuse(status_failed);
        }
    }
    const given_option* source_option = split.find("--source");
    // The line format has no place for a translation, so either option is refused with it, also
    // when --format was left out. With both given, the message names --source.
    if (chosen.format == texts_format::lines &&
        (source_option != nullptr || split.find("--merge") != nullptr)) {
        err.print("textdump: '%s' needs --format=po, --format=csv or --format=xliff\n",
                  source_option != nullptr ? "--source" : "--merge");
        print_usage(command, about, language_letters(), out);
        return refuse(status_failed);
    }
    // The first byte of the third argument; an empty argument gives a zero byte.
    const std::string& letter_arg = split.operands.args[3];
    // Bytes after the first are ignored: "Exyz" chooses the same row as "E".
    chosen.letter = letter_arg.empty() ? '\0' : letter_arg[0];
    chosen.row = find_language(language_table, chosen.letter);
    if (chosen.row == nullptr) {
        out.print("Unknown language %c\n", chosen.letter);
        return refuse(status_unknown_language);
    }
    if (source_option != nullptr) {
        const char source_letter = source_option->value.empty() ? '\0' : source_option->value[0];
        chosen.source = find_language(language_table, source_letter);
        if (chosen.source == nullptr) {
            out.print("Unknown language %c\n", source_letter);
            return refuse(status_unknown_language);
        }
    }
    // The row whose letter the message names: language L's own if it holds counted fields,
    // otherwise the source's. With both counted, L's is named.
    const language_row* counted =
        chosen.row->mode == mode_counted_fields                                  ? chosen.row
        : chosen.source != nullptr && chosen.source->mode == mode_counted_fields ? chosen.source
                                                                                 : nullptr;
    // A counted-field row passes with the line format, which extract_texts then handles.
    if (chosen.format != texts_format::lines && counted != nullptr) {
        err.print(
            "textdump: language %c holds lines of counted fields, not texts; only "
            "--format=lines writes them\n",
            counted->letter);
        return refuse(status_failed);
    }
    return chosen;
}

// Reads the old file of a merge whole into `old_file` and takes it apart
// into `merge`; false, the problem told, when it cannot.
bool read_merge(const given_option& given, std::optional<input_file>& old_file,
                std::optional<merge_source>& merge, console_stream& err) {
    const std::string old_name = display_name(given.path);
    std::string error;
    std::optional<input_file> opened =
        input_file::open(given.path, error, file_bounds::largest_texts_file, "a texts file");
    if (!opened) {
        err.print("textdump: cannot open old file '%s': %s\n", old_name.c_str(), error.c_str());
        return false;
    }
    // Moved to the caller because the file is needed after this function: open_output compares its
    // identity with the output's, and the closing merge report prints its name.
    old_file.emplace(std::move(*opened));
    texts_problem problem;
    const auto size = static_cast<std::size_t>(old_file->size());
    // The span is taken from `old_file` after the move, so the bytes belong to the object the
    // caller keeps.
    merge = merge_source::read(std::span<const std::uint8_t>(old_file->bytes_at(0, size), size),
                               problem);
    if (merge) {
        return true;
    }
    if (problem.line == 0) {
        err.print("textdump: old file '%s': %s\n", old_name.c_str(), problem.what.c_str());
    } else if (problem.column == 0) {
        err.print("textdump: old file '%s', line %llu: %s\n", old_name.c_str(),
                  static_cast<unsigned long long>(problem.line), problem.what.c_str());
    } else {
        err.print("textdump: old file '%s', line %llu, column %llu: %s\n", old_name.c_str(),
                  static_cast<unsigned long long>(problem.line),
                  static_cast<unsigned long long>(problem.column), problem.what.c_str());
    }
    return false;
}

// Opens the output without a byte of it changing, and empties it only once
// it is known to be neither the input nor the old file of a merge: the open
// files are compared, so no name, link or mount can hide either, and no
// other file can take the name's place in between.
std::optional<output_sink> open_output(const native_path& output_path, const input_file& input,
                                       const std::optional<input_file>& old_file,
                                       console_stream& err) {
    const std::string output_name = display_name(output_path);
    std::string error;
    std::optional<output_sink> output = output_sink::open(output_path, error);
    if (!output) {
        err.print("textdump: cannot open output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return std::nullopt;
    }
    if (same_file(input.identity(), output->identity())) {
        err.print("textdump: output file '%s' is the input file '%s'; not overwriting it\n",
                  output_name.c_str(), input.name().c_str());
        return std::nullopt;
    }
    // Without --merge `old_file` is empty and this test is skipped.
    if (old_file && same_file(old_file->identity(), output->identity())) {
        err.print(
            "textdump: output file '%s' is the old file '%s'; write the merge to a new file\n",
            output_name.c_str(), old_file->name().c_str());
        return std::nullopt;
    }
    // The one step here that discards the old contents, so both comparisons have to stay above it.
    if (!output->truncate(error)) {
        err.print("textdump: cannot open output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return std::nullopt;
    }
    return output;
}

}  // namespace

int run_textdump(const command_line& command, console_stream& out, console_stream& err) {
    // Comes before the options are split, so a request answered here is not held to the option and
    // operand checks below.
    if (const std::optional<int> answered = answer_about(command, about, language_letters(), out)) {
        return *answered;
    }
    const split_command split = split_options(command, options);
    if (!split.error.empty()) {
        err.print("textdump: %s\n", split.error.c_str());
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }
    // The count takes in args[0], ahead of the input, output and letter at 1 to 3. Any other count
    // prints the usage and ends with status_done.
    if (split.operands.args.size() != 4) {
        print_usage(command, about, language_letters(), out);
        return status_done;
    }
    const choices chosen = choose(command, split, out, err);
    // Has to come before the row is dereferenced, since a refusal can leave it null.
    if (chosen.status) {
        return *chosen.status;
    }
    const language_row& row = *chosen.row;

    const native_path& input_path = split.operands.paths[1];
    std::string error;
    // The size limit depends on the row, which is why the language is settled before the input is
    // opened.
    std::optional<input_file> input =
        input_file::open(input_path, error, file_bounds::largest_data_file(row),
                         std::string("a data file for language ") + row.letter);
    if (!input) {
        err.print("textdump: cannot open input file '%s': %s\n", display_name(input_path).c_str(),
                  error.c_str());
        return status_failed;
    }
    // The old file of a merge is read whole before the output is touched.
    std::optional<merge_source> merge;
    std::optional<input_file> old_file;
    // Without --merge both optionals stay empty and the run goes on.
    if (const given_option* given = split.find("--merge");
        given != nullptr && !read_merge(*given, old_file, merge, err)) {
        return status_failed;
    }
    const native_path& output_path = split.operands.paths[2];
    std::optional<output_sink> output = open_output(output_path, *input, old_file, err);
    if (!output) {
        return status_failed;
    }

    walk_result result{};
    if (chosen.format == texts_format::lines) {
        result = extract_texts(*input, *output, row, chosen.letter, err);
    } else {
        export_request request;
        request.format = chosen.format;
        request.source = chosen.source;
        // A borrowed pointer: `merge` stays in this function, and its counts are read once the
        // export is done.
        request.merge = merge ? &*merge : nullptr;
        request.version = TEXTDUMP_VERSION;
        result = export_texts(*input, *output, row, request, err);
    }
    // Closed before any outcome is judged, so a failed close is reported whichever way the walk
    // ended.
    if (!output->close()) {
        err.print("textdump: cannot write output file '%s': %s\n",
                  display_name(output_path).c_str(), output->error().c_str());
        return status_failed;
    }
    if (result.end == walk_end::input_changed) {
        err.print("textdump: input file '%s' changed size during the run\n", input->name().c_str());
        return status_failed;
    }
    // A table that ran into the end of the file still gets its counts. With the line format
    // `merge` is empty, as choose refuses --merge there.
    if (merge && result.end != walk_end::output_failed) {
        const merge_counts& counts = merge->counts();
        err.print("Merged with '%s': %llu kept, %llu fuzzy, %llu new, %llu obsolete\n",
                  old_file->name().c_str(), static_cast<unsigned long long>(counts.kept),
                  static_cast<unsigned long long>(counts.fuzzy),
                  static_cast<unsigned long long>(counts.added),
                  static_cast<unsigned long long>(counts.obsolete));
    }
    // Reaching the end of the file without the zero pointer counts as failure, although the lines
    // before it have been written and the output closed.
    return result.end == walk_end::end_marker ? status_done : status_failed;
}

}  // namespace textdump

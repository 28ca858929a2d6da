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

constexpr program_about about = {
    "textdump",
    "<in file> <out file> ",
    "Writes the texts of one language of a data file, chosen by its letter, to\n"
    "<out file>: UTF-16LE with a byte-order mark, one line \"ID\",\"TEXT\" per entry,\n"
    "each ended by a carriage return. Progress and the total go to standard error.\n"
    "Options, before <in file>:\n"
    "  --format=lines|po|csv  the form of <out file>: the lines above (the default),\n"
    "                         a PO file or a CSV file for translators\n"
    "  --source=L2            with po or csv: each original from language L2's entry\n"
    "                         of the same identifier, and language L's text as its\n"
    "                         translation\n"
    "  --merge=OLD            with po or csv: the translations of the PO or CSV file\n"
    "                         OLD carried over by identifier\n"
    "  --                     ends the options\n",
};

constexpr known_option options[] = {
    {"--format", true},
    {"--source", true},
    {"--merge", true},
};

}  // namespace

int run_textdump(const command_line& command, console_stream& out, console_stream& err) {
    if (const std::optional<int> answered = answer_about(command, about, language_letters(), out)) {
        return *answered;
    }
    const split_command split = split_options(command, options);
    if (!split.error.empty()) {
        err.print("textdump: %s\n", split.error.c_str());
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }
    const std::vector<std::string>& args = split.operands.args;
    if (args.size() != 4) {
        print_usage(command, about, language_letters(), out);
        return status_done;
    }

    texts_format format = texts_format::lines;
    if (const given_option* given = split.find("--format")) {
        if (given->value == "po") {
            format = texts_format::po;
        } else if (given->value == "csv") {
            format = texts_format::csv;
        } else if (given->value != "lines") {
            err.print("textdump: unknown format '%s' in '--format=%s': lines, po or csv\n",
                      given->value.c_str(), given->value.c_str());
            print_usage(command, about, language_letters(), out);
            return status_failed;
        }
    }
    const given_option* source_option = split.find("--source");
    const given_option* merge_option = split.find("--merge");
    if (format == texts_format::lines && (source_option != nullptr || merge_option != nullptr)) {
        err.print("textdump: '%s' needs --format=po or --format=csv\n",
                  source_option != nullptr ? "--source" : "--merge");
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }

    // The first byte of the third argument; an empty argument gives a zero byte.
    const char letter = args[3].empty() ? '\0' : args[3][0];
    const language_row* row = find_language(language_table, letter);
    if (row == nullptr) {
        out.print("Unknown language %c\n", letter);
        return status_unknown_language;
    }
    const language_row* source = nullptr;
    if (source_option != nullptr) {
        const char source_letter = source_option->value.empty() ? '\0' : source_option->value[0];
        source = find_language(language_table, source_letter);
        if (source == nullptr) {
            out.print("Unknown language %c\n", source_letter);
            return status_unknown_language;
        }
    }
    if (format != texts_format::lines &&
        (row->mode == mode_counted_fields ||
         (source != nullptr && source->mode == mode_counted_fields))) {
        err.print(
            "textdump: language %c holds lines of counted fields, not texts; only "
            "--format=lines writes them\n",
            row->mode == mode_counted_fields ? row->letter : source->letter);
        return status_failed;
    }

    const native_path& input_path = split.operands.paths[1];
    const native_path& output_path = split.operands.paths[2];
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

    // The old file of a merge is read whole before the output is touched.
    std::optional<merge_source> merge;
    std::optional<input_file> old_file;
    if (merge_option != nullptr) {
        const std::string old_name = display_name(merge_option->path);
        std::optional<input_file> opened = input_file::open(
            merge_option->path, error, file_bounds::largest_texts_file, "a texts file");
        if (!opened) {
            err.print("textdump: cannot open old file '%s': %s\n", old_name.c_str(), error.c_str());
            return status_failed;
        }
        old_file.emplace(std::move(*opened));
        texts_problem problem;
        const auto size = static_cast<std::size_t>(old_file->size());
        merge = merge_source::read(std::span<const std::uint8_t>(old_file->bytes_at(0, size), size),
                                   problem);
        if (!merge) {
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
            return status_failed;
        }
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
    if (old_file && same_file(old_file->identity(), output->identity())) {
        err.print(
            "textdump: output file '%s' is the old file '%s'; write the merge to a new file\n",
            output_name.c_str(), old_file->name().c_str());
        return status_failed;
    }
    if (!output->truncate(error)) {
        err.print("textdump: cannot open output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }

    walk_result result{};
    if (format == texts_format::lines) {
        result = extract_texts(*input, *output, *row, letter, err);
    } else {
        export_request request;
        request.format = format;
        request.source = source;
        request.merge = merge ? &*merge : nullptr;
        request.version = TEXTDUMP_VERSION;
        result = export_texts(*input, *output, *row, request, err);
    }
    if (!output->close()) {
        err.print("textdump: cannot write output file '%s': %s\n", output_name.c_str(),
                  output->error().c_str());
        return status_failed;
    }
    if (result.end == walk_end::input_changed) {
        err.print("textdump: input file '%s' changed size during the run\n", input->name().c_str());
        return status_failed;
    }
    if (merge && result.end != walk_end::output_failed) {
        const merge_counts& counts = merge->counts();
        err.print("Merged with '%s': %llu kept, %llu fuzzy, %llu new, %llu obsolete\n",
                  old_file->name().c_str(), static_cast<unsigned long long>(counts.kept),
                  static_cast<unsigned long long>(counts.fuzzy),
                  static_cast<unsigned long long>(counts.added),
                  static_cast<unsigned long long>(counts.obsolete));
    }
    return result.end == walk_end::end_marker ? status_done : status_failed;
}

}  // namespace textdump

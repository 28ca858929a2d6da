/*
 * Carries out one insertion command from its arguments to its exit status. The options are split
 * off first, then the operand count and the language letter are checked, and only then are files
 * opened and handed to the insertion. A run writes into a replacement file that takes OUT's name
 * at the commit; a check goes the same way with no output at all. A failing step returns early,
 * and the owners in run_files clean up.
 */
#include "insert/textinsert.h"

#include <optional>
#include <string>
#include <vector>

#include "format/file_bounds.h"
#include "format/language_table.h"
#include "insert/character_report.h"
#include "insert/insert_texts.h"
#include "platform/command_options.h"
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
    "back every line of the texts file. <texts file> may also be a PO, CSV or XLIFF\n"
    "file that textdump --format=po, csv or xliff wrote, with its translations.\n"
    "Each text that takes more bytes than its old text is listed.\n"
    "Options, before <in file>:\n"
    "  --use-fuzzy  put back the translations marked fuzzy too\n"
    "  --check      with no <out file>: read and encode everything and report as a\n"
    "               run does, but write nothing\n"
    "  --           ends the options\n",
};

// Both are plain switches, so split_options refuses `--check=1`. An option described in the usage
// text but absent here would be refused as unknown.
constexpr known_option options[] = {
    {"--use-fuzzy", false},
    {"--check", false},
};

void print_summary(const insertion_summary& done, console_stream& err) {
    err.print("Texts (%s): %llu changed, %llu kept\n", format_name(done.format),
              count_of(done.changed), count_of(done.kept));
    // The entry counts are printed for the exchange formats alone; a plain lines file gets just
    // the line above.
    if (done.format != texts_format::lines) {
        const exchange_counts& entries = done.entries;
        err.print(
            "Entries: %llu translated, %llu untranslated, %llu fuzzy left out, %llu not in the "
            "file\n",
            count_of(entries.translated), count_of(entries.untranslated), count_of(entries.fuzzy),
            count_of(entries.missing));
    }
    // A text that went from 9 to 12 bytes prints "12 bytes, 3 more than its old text's 9". The
    // subtraction relies on `grown` holding only texts whose new size is the larger.
    for (const grown_text& g : done.grown) {
        err.print("Text %s (index %llu): %llu bytes, %llu more than its old text's %llu\n",
                  g.name.c_str(), count_of(g.index), count_of(g.new_bytes),
                  count_of(g.new_bytes - g.old_bytes), count_of(g.old_bytes));
    }
    const block_layout& block = done.block;
    // The casts match %llx and %llu: print takes variadic arguments, so a value of another width
    // would be misread.
    const auto offset = static_cast<unsigned long long>(block.offset);
    const auto size = static_cast<unsigned long long>(block.size);
    // Offsets are padded to at least six hex digits: 0x4A10 prints as 0x004a10.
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
    // run_textinsert moves this one into the insertion, so nothing may use it afterwards; `texts`
    // is only lent and stays here.
    input_file input;
    input_file texts;
    std::optional<replacement_file> output;  // none for a check
};

// Opens IN and TEXTS; with `output_wanted` also makes the file that will
// replace OUT.
std::optional<run_files> open_files(const command_line& command, const language_row& row,
                                    bool output_wanted, console_stream& err) {
    const native_path& input_path = command.paths[1];
    const native_path& texts_path = command.paths[2];
    std::string error;
    // The bound and its wording matter only for an input read whole, such as a pipe. One that is
    // too large fails with "larger than a data file for language S can be", followed by the bound.
    std::optional<input_file> input =
        input_file::open(input_path, error, file_bounds::largest_data_file(row),
                         std::string("a data file for language ") + row.letter);
    if (!input) {
        err.print("textinsert: cannot open input file '%s': %s\n", display_name(input_path).c_str(),
                  error.c_str());
        return std::nullopt;
    }
    // From here on an early return also closes what is already open, through the destructors of
    // the local optionals.
    std::optional<input_file> texts =
        input_file::open(texts_path, error, file_bounds::largest_texts_file, "a texts file");
    if (!texts) {
        err.print("textinsert: cannot open texts file '%s': %s\n", display_name(texts_path).c_str(),
                  error.c_str());
        return std::nullopt;
    }
    if (!output_wanted) {
        return run_files{std::move(*input), std::move(*texts), std::nullopt};
    }
    // This must stay below the return for a check, where paths[3] is the language letter and not a
    // file.
    const native_path& output_path = command.paths[3];
    const std::string output_name = display_name(output_path);
    // OUT is never opened: the new file replaces it by name. A name that
    // reaches IN or TEXTS through any link or mount is refused.
    const file_identity output_identity = identity_of(output_path);
    // identity() asks the descriptor while it is open; for an input read whole, whose descriptor
    // is closed, it gives the identity taken at opening.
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
    // Moving an input_file leaves its source without mapping or descriptor, so the locals'
    // destructors release nothing that the result still uses.
    return run_files{std::move(*input), std::move(*texts), std::move(*output)};
}

}  // namespace

int run_textinsert(const command_line& command, console_stream& out, console_stream& err) {
    // Comes before the split, which would leave "--help" and "--version" among the operands.
    if (const std::optional<int> answered = answer_about(command, about, language_letters(), out)) {
        return *answered;
    }
    const split_command split = split_options(command, options);
    if (!split.error.empty()) {
        err.print("textinsert: %s\n", split.error.c_str());
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }
    const bool check_only = split.find("--check") != nullptr;
    texts_options texts_wanted;
    texts_wanted.use_fuzzy = split.find("--use-fuzzy") != nullptr;
    const command_line& operands = split.operands;
    const std::vector<std::string>& args = operands.args;
    // IN TEXTS OUT L, or IN TEXTS L for a check.
    const std::size_t count = check_only ? 4 : 5;
    // The program name at index 0 is counted too: IN TEXTS OUT S makes five, and IN TEXTS S with
    // --check makes four.
    if (args.size() != count) {
        print_usage(command, about, language_letters(), out);
        return status_failed;
    }
    // The letter is the last operand in either form, args[4] or args[3]. Only its first character
    // counts, so "Sx" selects S, and an empty argument is looked up as a zero byte.
    const std::string& letter_argument = args[count - 1];
    const char letter = letter_argument.empty() ? '\0' : letter_argument[0];
    const language_row* row = find_language(language_table, letter);
    if (row == nullptr) {
        out.print("Unknown language %c\n", letter);
        return status_unknown_language;
    }
    // Needs the row found above for the size bound of IN. It takes `operands` because
    // command.paths[1] may be an option.
    std::optional<run_files> files = open_files(operands, *row, !check_only, err);
    if (!files) {
        return status_failed;
    }
    if (check_only) {
        const std::optional<insertion> done =
            insert_texts(std::move(files->input), files->texts, *row, letter, err, texts_wanted);
        if (!done) {
            return status_failed;
        }
        print_summary(*done, err);
        err.print("Checked: nothing written\n");
        return status_done;
    }
    const std::string output_name = display_name(operands.paths[3]);
    const std::optional<insertion_summary> done =
        insert_texts_into(*files->output, output_name, std::move(files->input), files->texts, *row,
                          letter, err, texts_wanted);
    if (!done) {
        return status_failed;
    }
    std::string error;
    // Until this succeeds OUT keeps its old contents. The summary waits for it, so that a run does
    // not report a file that was not put in place.
    if (!files->output->commit(error)) {
        err.print("textinsert: cannot write output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }
    print_summary(*done, err);
    return status_done;
}

}  // namespace textdump

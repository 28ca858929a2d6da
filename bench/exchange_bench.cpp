// The translators' formats in one process, on the largest workload file
// (300,000 entries), beside the line format on the same file: the PO, CSV
// and XLIFF exports against textdump's walk, all writing to the null device, the
// reading and UTF-8 check of a PO file, and the import
// of an unedited export and of one with every text translated (each text's
// characters reversed) against the line format's import of the same texts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dump/export_texts.h"
#include "dump/extract_texts.h"
#include "insert/insert_texts.h"
#include "texts/exchange_text.h"
#include "texts/po_format.h"
#include "texts/xliff_format.h"
#include "tools/workload.h"

namespace textdump::bench {
namespace {

// Every member comes from `file` in make_input and is only read after that. The three edited
// members hold the same reversed texts in different formats, so their imports ask for the same
// changes.
struct exchange_input {
    workload::bytes file;
    workload::bytes lines_edited;  // the line dump, every text reversed
    workload::bytes po;            // the PO export
    workload::bytes po_edited;     // the same, every translation the text reversed
    workload::bytes xliff;         // the XLIFF export
    workload::bytes xliff_edited;  // the same, every translation the text reversed
    std::size_t entries = 0;
};

// Runs export_texts into a default-built sink, which keeps the output in memory, and takes the
// bytes once the sink is closed.
workload::bytes export_of(const input_file& file, const language_row& row,
                          texts_format format = texts_format::po) {
    output_sink output;
    console_stream notices;
    export_request request;
    request.format = format;
    export_texts(file, output, row, request, notices);
    output.close();
    return output.memory();
}

workload::bytes dump_of(const input_file& file, const language_row& row) {
    output_sink output;
    console_stream notices;
    extract_texts(file, output, row, row.letter, notices);
    output.close();
    return output.memory();
}

// Derives all the inputs from one generated data file. The line dump is reversed in place; the
// edited PO and XLIFF files are written entry by entry from the PO export, which therefore has to
// be made and read back first.
std::unique_ptr<exchange_input> make_input(const language_row& row, std::size_t entries) {
    auto in = std::make_unique<exchange_input>();
    in->entries = entries;
    in->file = workload::make_data_file(row, entries).file.contents();
    const input_file file(in->file);
    in->lines_edited = dump_of(file, row);
    // The dump is UTF-16LE, so `at` starts past the two-byte mark. Each line has 20 bytes up to
    // and including the quote that opens the text, then the text, a closing quote and a carriage
    // return.
    std::size_t at = 2;
    while (at < in->lines_edited.size()) {
        std::size_t end = at + 20;
        // Only a quote directly followed by a carriage return ends the text, so a quote inside it
        // does not. Steps of two keep `end` on a unit's low byte.
        while (!(in->lines_edited[end] == '"' && in->lines_edited[end + 1] == 0 &&
                 in->lines_edited[end + 2] == '\r' && in->lines_edited[end + 3] == 0)) {
            end += 2;
        }
        // Swaps whole units from both ends inwards. With at = 2 and three units, end is 28: the
        // units at 22 and 26 change places, then a and b meet at 24. An empty text has end = at +
        // 20, so b starts below a and nothing moves.
        for (std::size_t a = at + 20, b = end - 2; a < b; a += 2, b -= 2) {
            std::swap(in->lines_edited[a], in->lines_edited[b]);
            std::swap(in->lines_edited[a + 1], in->lines_edited[b + 1]);
        }
        // Passes the closing quote and the carriage return; the next line starts right after them.
        at = end + 4;
    }
    in->po = export_of(file, row);
    // Every entry's translation: its original reversed.
    texts_problem problem;
    const std::optional<po::po_file> read = po::po_file::read(in->po, problem);
    write_buffer out;
    write_buffer xliff_out;
    po::append_header(out, {row.letter, nullptr, 0, ""});
    xliff::append_header(xliff_out, {row.letter, nullptr, 0, nullptr, ""});
    std::u16string units;
    std::size_t k = 0;
    // The names and originals come from the PO export, and each entry goes to both writers, so the
    // edited PO and XLIFF files hold the same translations in the same order.
    for (const po::po_entry& e : read->entries()) {
        exchange_entry entry;
        entry.index = k++;
        entry.name = *read_name(read->utf8(e.context));
        read->units(e.id, entry.original);
        entry.translation.assign(entry.original.rbegin(), entry.original.rend());
        po::append_entry(out, entry);
        xliff::append_entry(xliff_out, entry);
    }
    xliff::append_footer(xliff_out);
    in->po_edited.assign(out.view().begin(), out.view().end());
    in->xliff = export_of(file, row, texts_format::xliff);
    in->xliff_edited.assign(xliff_out.view().begin(), xliff_out.view().end());
    return in;
}

// Builds a row's inputs on the first call and keeps them for the rest of the run. The benchmarks
// call this before their timed loop, so the building stays out of the figures.
const exchange_input& input_for(const language_row& row) {
    static std::unique_ptr<exchange_input> inputs[2];
    // Slot 0 is for S, slot 1 for any other letter. That fits the two rows registered below; a
    // third would share V's slot and get whichever inputs were built first.
    std::unique_ptr<exchange_input>& in = inputs[row.letter == 'S' ? 0 : 1];
    if (!in) {
        in = make_input(row, 300000);
    }
    return *in;
}

// Times one walk per iteration, with the opening and closing of the output. `walk` must return a
// walk_result, so that the line dump and the exports can share this loop.
template <typename walker>
void to_null(benchmark::State& state, const language_row& row, walker walk) {
    const exchange_input& in = input_for(row);
    const input_file file(in.file);
    std::string error;
    for (auto _ : state) {
        std::optional<output_sink> output = output_sink::create("/dev/null", error);
        if (!output) {
            state.SkipWithError(("cannot open the null device: " + error).c_str());
            return;
        }
        console_stream notices;
        const walk_result result = walk(file, *output, notices);
        output->close();
        // A walk that stopped early would look fast, so it gives an error in place of a figure.
        if (result.end != walk_end::end_marker) {
            state.SkipWithError("the walk did not reach the end marker");
            return;
        }
    }
}

// Each iteration starts again from the row's original data file, so no changes carry over. With
// every_text_changes, the number of changed texts must equal the number of entries; without it, a
// successful insertion is enough.
void import(benchmark::State& state, const language_row& row, const workload::bytes& texts_bytes,
            bool every_text_changes) {
    const exchange_input& in = input_for(row);
    const input_file texts(texts_bytes);
    for (auto _ : state) {
        console_stream err;
        const std::optional<insertion> done =
            insert_texts(input_file(in.file), texts, row, row.letter, err);
        if (!done || (every_text_changes && done->changed != in.entries)) {
            state.SkipWithError(("the insertion failed: " + err.memory()).c_str());
            return;
        }
    }
}

// Times the reading alone, without an insertion. The result is a temporary, so destroying it
// counts in the time too.
void read_po(benchmark::State& state, const language_row& row) {
    const exchange_input& in = input_for(row);
    for (auto _ : state) {
        texts_problem problem;
        benchmark::DoNotOptimize(po::po_file::read(in.po_edited, problem));
    }
}

void read_xliff(benchmark::State& state, const language_row& row) {
    const exchange_input& in = input_for(row);
    for (auto _ : state) {
        texts_problem problem;
        benchmark::DoNotOptimize(xliff::xliff_file::read(in.xliff_edited, problem));
    }
}

void validate(benchmark::State& state, const language_row& row) {
    const exchange_input& in = input_for(row);
    const std::string_view text(reinterpret_cast<const char*>(in.po_edited.data()),
                                in.po_edited.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(exchange_text::first_not_utf8(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Runs before main, while static objects are initialized, and only registers. The inputs are built
// when a benchmark first asks for them, so a filter that leaves out a row saves the cost of
// building it.
const bool registered = [] {
    for (const char letter : {'V', 'S'}) {
        const language_row& row = *find_language(language_table, letter);
        const std::string prefix = std::string("exchange/") + letter + "/300000/";
        // `row` is itself a reference, so the capture leads to the row that find_language points
        // at. That row must outlive this loop, since the benchmarks run later.
        benchmark::RegisterBenchmark((prefix + "lines_dump").c_str(), [&row](benchmark::State& s) {
            to_null(s, row, [&row](const input_file& f, output_sink& o, console_stream& n) {
                return extract_texts(f, o, row, row.letter, n);
            });
        });
        benchmark::RegisterBenchmark((prefix + "po_export").c_str(), [&row](benchmark::State& s) {
            to_null(s, row, [&row](const input_file& f, output_sink& o, console_stream& n) {
                // An empty request leaves the format at export_request's own default; the CSV and
                // XLIFF exports below set theirs.
                return export_texts(f, o, row, {}, n);
            });
        });
        benchmark::RegisterBenchmark((prefix + "csv_export").c_str(), [&row](benchmark::State& s) {
            to_null(s, row, [&row](const input_file& f, output_sink& o, console_stream& n) {
                export_request request;
                request.format = texts_format::csv;
                return export_texts(f, o, row, request, n);
            });
        });
        benchmark::RegisterBenchmark(
            (prefix + "xliff_export").c_str(), [&row](benchmark::State& s) {
                to_null(s, row, [&row](const input_file& f, output_sink& o, console_stream& n) {
                    export_request request;
                    request.format = texts_format::xliff;
                    return export_texts(f, o, row, request, n);
                });
            });
        benchmark::RegisterBenchmark(
            (prefix + "xliff_import_edited").c_str(),
            [&row](benchmark::State& s) { import(s, row, input_for(row).xliff_edited, true); });
        benchmark::RegisterBenchmark(
            (prefix + "xliff_import_unedited").c_str(),
            [&row](benchmark::State& s) { import(s, row, input_for(row).xliff, false); });
        benchmark::RegisterBenchmark((prefix + "xliff_read_edited").c_str(),
                                     [&row](benchmark::State& s) { read_xliff(s, row); });
        benchmark::RegisterBenchmark(
            (prefix + "lines_import_edited").c_str(),
            [&row](benchmark::State& s) { import(s, row, input_for(row).lines_edited, true); });
        benchmark::RegisterBenchmark(
            (prefix + "po_import_edited").c_str(),
            [&row](benchmark::State& s) { import(s, row, input_for(row).po_edited, true); });
        benchmark::RegisterBenchmark((prefix + "po_read_edited").c_str(),
                                     [&row](benchmark::State& s) { read_po(s, row); });
        benchmark::RegisterBenchmark((prefix + "po_utf8_check_edited").c_str(),
                                     [&row](benchmark::State& s) { validate(s, row); });
        benchmark::RegisterBenchmark(
            (prefix + "po_import_unedited").c_str(),
            [&row](benchmark::State& s) { import(s, row, input_for(row).po, false); });
    }
    return true;
}();

}  // namespace
}  // namespace textdump::bench

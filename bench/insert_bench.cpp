// textinsert's steps in one process, on the largest workload file (300,000
// entries) with every text edited (each text's characters reversed), beside
// the walk that textdump does on the same file: reading the texts file, the
// whole insertion with its check, and the check alone, which walks the new
// file into memory as textdump would write it; reading and inserting the
// same edits saved as UTF-8 with LF.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "conversion/utf8.h"
#include "dump/extract_texts.h"
#include "insert/character_report.h"
#include "insert/check.h"
#include "insert/insert_texts.h"
#include "texts/line_format.h"
#include "tools/workload.h"

namespace textdump::bench {
namespace {

struct insert_input {
    workload::bytes file;
    workload::bytes edited;       // the texts file, every text reversed
    workload::bytes edited_utf8;  // the same saved as UTF-8 with LF, no mark
    text_table table;
};

workload::bytes dump_of(const input_file& file, const language_row& row) {
    output_sink output;
    console_stream notices;
    extract_texts(file, output, row, row.letter, notices);
    output.close();
    return output.memory();
}

std::unique_ptr<insert_input> make_insert_input(const language_row& row, std::size_t entries) {
    auto in = std::make_unique<insert_input>();
    in->file = workload::make_data_file(row, entries).file.contents();
    const input_file file(in->file);
    in->edited = dump_of(file, row);
    // Each line: the mark, then "ID"," (20 bytes), the text, then "<CR>.
    std::size_t at = 2;
    while (at < in->edited.size()) {
        std::size_t end = at + 20;
        while (!(in->edited[end] == '"' && in->edited[end + 1] == 0 &&
                 in->edited[end + 2] == '\r' && in->edited[end + 3] == 0)) {
            end += 2;
        }
        for (std::size_t a = at + 20, b = end - 2; a < b; a += 2, b -= 2) {
            std::swap(in->edited[a], in->edited[b]);
            std::swap(in->edited[a + 1], in->edited[b + 1]);
        }
        at = end + 4;
    }
    // As UTF-8 with LF line ends, as an editor may save it.
    std::string utf8;
    for (std::size_t i = 2; i + 1 < in->edited.size(); i += 2) {
        char32_t c = in->edited[i] | in->edited[i + 1] << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < in->edited.size()) {
            const char32_t low = in->edited[i + 2] | in->edited[i + 3] << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(utf8, c == U'\r' ? U'\n' : c);
    }
    in->edited_utf8.assign(utf8.begin(), utf8.end());
    std::uint64_t end_offset = 0;
    in->table = *read_text_table(file, row, end_offset);
    return in;
}

const insert_input& input_for(const language_row& row) {
    static std::unique_ptr<insert_input> inputs[2];
    std::unique_ptr<insert_input>& in = inputs[row.letter == 'S' ? 0 : 1];
    if (!in) {
        in = make_insert_input(row, 300000);
    }
    return *in;
}

void read_texts(benchmark::State& state, const language_row& row, bool utf8) {
    const insert_input& in = input_for(row);
    const workload::bytes& edited = utf8 ? in.edited_utf8 : in.edited;
    for (auto _ : state) {
        texts_problem problem;
        benchmark::DoNotOptimize(texts_file::read(edited, in.table.ids, problem));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * edited.size()));
}

void insert(benchmark::State& state, const language_row& row, bool utf8) {
    const insert_input& in = input_for(row);
    const input_file texts(utf8 ? in.edited_utf8 : in.edited);
    for (auto _ : state) {
        console_stream err;
        const std::optional<insertion> done =
            insert_texts(input_file(in.file), texts, row, row.letter, err);
        if (!done || done->changed != in.table.texts()) {
            state.SkipWithError("the insertion did not change every text");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.edited.size()));
}

void check(benchmark::State& state, const language_row& row) {
    const insert_input& in = input_for(row);
    const input_file texts(in.edited);
    console_stream err;
    std::optional<insertion> done = insert_texts(input_file(in.file), texts, row, row.letter, err);
    texts_problem problem;
    const std::optional<texts_file> lines = texts_file::read(in.edited, in.table.ids, problem);
    if (!done || !lines) {
        state.SkipWithError("the insertion failed");
        return;
    }
    const texts_snapshot found(texts);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            check_insertion(done->file, *lines, in.table, row, row.letter, found, err));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.edited.size()));
}

void walk_to_memory(benchmark::State& state, const language_row& row) {
    const insert_input& in = input_for(row);
    const input_file file(in.file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dump_of(file, row));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.edited.size()));
}

// The report of a line whose every character the row's set cannot hold
// (ASCII letters for row S, a CJK character for row V), as long as the
// benchmark's argument: the time per unit stays the same however long the
// line is.
void report_unheld(benchmark::State& state, const language_row& row) {
    const std::u16string units(static_cast<std::size_t>(state.range(0)),
                               row.letter == 'S' ? u'a' : u'\u4E2D');
    std::vector<std::uint8_t> room(encode_room(units.size()));
    for (auto _ : state) {
        console_stream err;
        character_report report("texts.txt", row, err);
        report.find_all(0, units, room.data(), 0);
        benchmark::DoNotOptimize(report.count());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}

const bool registered = [] {
    for (const char letter : {'V', 'S'}) {
        const language_row& row = *find_language(language_table, letter);
        const std::string prefix = std::string("insert/") + letter + "/300000/";
        benchmark::RegisterBenchmark((prefix + "read_texts").c_str(),
                                     [&row](benchmark::State& s) { read_texts(s, row, false); });
        benchmark::RegisterBenchmark((prefix + "insert_texts").c_str(),
                                     [&row](benchmark::State& s) { insert(s, row, false); });
        // The same edits saved as UTF-8 with LF: decoded, and compared with
        // the walk as it is written.
        benchmark::RegisterBenchmark((prefix + "read_texts_utf8").c_str(),
                                     [&row](benchmark::State& s) { read_texts(s, row, true); });
        benchmark::RegisterBenchmark((prefix + "insert_texts_utf8").c_str(),
                                     [&row](benchmark::State& s) { insert(s, row, true); });
        benchmark::RegisterBenchmark((prefix + "check").c_str(),
                                     [&row](benchmark::State& s) { check(s, row); });
        benchmark::RegisterBenchmark((prefix + "textdump_walk_to_memory").c_str(),
                                     [&row](benchmark::State& s) { walk_to_memory(s, row); });
        benchmark::RegisterBenchmark((std::string("insert/") + letter + "/report_unheld").c_str(),
                                     [&row](benchmark::State& s) { report_unheld(s, row); })
            ->RangeMultiplier(8)
            ->Range(1 << 12, 1 << 24)
            ->Complexity(benchmark::oN);
    }
    return true;
}();

}  // namespace
}  // namespace textdump::bench

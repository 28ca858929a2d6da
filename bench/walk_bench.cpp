// The whole walk in one process, without start-up: extract_texts over an
// in-memory data file of 3000, 30000 and 300000 entries, writing to the null
// device through the usual output buffer. Beside it, iconv converting only
// the same texts in one call, and memcpy of the output's size. The time per
// entry shows whether the cost grows in step with the table. The same tables
// with empty texts give the cost of the walk itself, conversion excluded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/iconv_converter.h"
#include "dump/extract_texts.h"
#include "tools/workload.h"

namespace textdump::bench {
namespace {

// What the benchmarks of one table size share: the file to walk, its texts alone for iconv, and
// the size of the walk's output for memcpy.
struct walk_input {
    input_file file;
    workload::bytes texts;
    std::size_t output_size;
};

// Walks the generated file once into a memory sink, which both checks the workload and measures
// the output. Returns null unless the walk stopped at the end marker with exactly `entries`
// records, so that no time is reported for a walk that broke off early.
std::unique_ptr<walk_input> make_walk_input(const language_row& row, std::size_t entries,
                                            workload::text_lengths lengths) {
    workload::data_file_workload w = workload::make_data_file(row, entries, 1, lengths);
    input_file file(w.file.contents());
    output_sink memory;
    console_stream notices;
    const walk_result result = extract_texts(file, memory, row, row.letter, notices);
    if (result.end != walk_end::end_marker ||
        result.record_total != static_cast<std::int32_t>(entries)) {
        return nullptr;
    }
    return std::make_unique<walk_input>(
        walk_input{std::move(file), std::move(w.texts), memory.memory().size()});
}

// Puts off building the input until a benchmark first asks for it, so that registering a
// benchmark, or filtering it out, does not generate its table.
class lazy_walk_input {
  public:
    lazy_walk_input(const language_row& row, std::size_t entries,
                    workload::text_lengths lengths = {})
        : row_(row), entries_(entries), lengths_(lengths) {}
    const walk_input* get() {
        // The flag is kept apart from the pointer because a failed build leaves the pointer null:
        // later callers then get the same null instead of building again.
        if (!built_) {
            input_ = make_walk_input(row_, entries_, lengths_);
            built_ = true;
        }
        return input_.get();
    }

  private:
    // Held by reference, so the row must outlive this object.
    const language_row& row_;
    std::size_t entries_;
    workload::text_lengths lengths_;
    bool built_ = false;
    std::unique_ptr<walk_input> input_;
};

void set_rates(benchmark::State& state, const walk_input& in, std::size_t entries) {
    // Throughput in bytes of texts, so that it compares with iconv's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.texts.size()));
    // The flags multiply the entries by the iterations, divide by the time and invert the result,
    // which leaves seconds per entry. With 3000 entries, 1000 iterations in 0.3 s make 10,000,000
    // entries a second, shown as 100 ns.
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(entries),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void walk(benchmark::State& state, const language_row& row, std::size_t entries,
          lazy_walk_input& lazy) {
    // Fetched before the loop, because timing starts with the loop and a first call may build the
    // whole table.
    const walk_input* in = lazy.get();
    if (in == nullptr) {
        state.SkipWithError("the walk did not write every entry of the workload");
        return;
    }
    std::string error;
    // Opened once for all iterations, so that the time holds no opening of the device.
    std::optional<output_sink> output = output_sink::create("/dev/null", error);
    if (!output) {
        state.SkipWithError(("cannot open the null device: " + error).c_str());
        return;
    }
    for (auto _ : state) {
        // A new stream for each walk, so that notices do not pile up from one iteration to the
        // next.
        console_stream notices;
        benchmark::DoNotOptimize(extract_texts(in->file, *output, row, row.letter, notices));
    }
    set_rates(state, *in, entries);
}

void iconv_texts(benchmark::State& state, std::size_t entries, lazy_walk_input& lazy,
                 const char* from) {
    const walk_input* in = lazy.get();
    if (in == nullptr) {
        state.SkipWithError("the walk did not write every entry of the workload");
        return;
    }
    iconv_converter converter(from, "UTF-16LE");
    // A single-byte text grows to two bytes a character and UTF-16LE keeps its size, so twice the
    // input is enough for both; 1000 bytes get room for 2016.
    workload::bytes out(2 * in->texts.size() + 16);
    for (auto _ : state) {
        if (converter.convert(in->texts.data(), in->texts.size(), out.data(), out.size()) < 0) {
            state.SkipWithError("iconv did not convert the whole text");
            return;
        }
        benchmark::ClobberMemory();
    }
    set_rates(state, *in, entries);
}

// Copies as many bytes as the walk writes, but set_rates still counts bytes of texts. The
// throughput shown is therefore comparable with the other benchmarks and is not memcpy's own
// bandwidth.
void copy_output_size(benchmark::State& state, std::size_t entries, lazy_walk_input& lazy) {
    const walk_input* in = lazy.get();
    if (in == nullptr) {
        state.SkipWithError("the walk did not write every entry of the workload");
        return;
    }
    const workload::bytes source(in->output_size, 0x41);
    workload::bytes dest(in->output_size);
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), source.size());
        // The pointer escapes here and the clobber then counts as a read of the memory behind it;
        // without the two the compiler could drop a copy that nothing reads.
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    set_rates(state, *in, entries);
}

// The lambda runs while this constant is initialized, which registers the benchmarks before main
// runs them. Two letters, three sizes and four benchmarks each make 24, with names such as
// walk/V/3000/textdump.
const bool registered = [] {
    for (const char letter : {'V', 'S'}) {
        // Dereferenced unchecked, so both letters must be in the table. The lambdas below capture
        // the row itself and not this loop's local name, so they stay valid after the iteration
        // ends.
        const language_row& row = *find_language(language_table, letter);
        const char* iconv_from = letter == 'V' ? "CP1252" : "UTF-16LE";
        for (const std::size_t entries : {3000, 30000, 300000}) {
            const std::string prefix =
                std::string("walk/") + letter + "/" + std::to_string(entries) + "/";
            // The next three benchmarks share this input, and the first to run builds it. Each
            // lambda holds a share of the ownership, which keeps it alive after the loop.
            auto in = std::make_shared<lazy_walk_input>(row, entries);
            benchmark::RegisterBenchmark(
                (prefix + "textdump").c_str(),
                [&row, entries, in](benchmark::State& state) { walk(state, row, entries, *in); });
            benchmark::RegisterBenchmark((prefix + "iconv_" + iconv_from).c_str(),
                                         [entries, in, iconv_from](benchmark::State& state) {
                                             iconv_texts(state, entries, *in, iconv_from);
                                         });
            benchmark::RegisterBenchmark(
                (prefix + "memcpy").c_str(),
                [entries, in](benchmark::State& state) { copy_output_size(state, entries, *in); });
            // A separate input, since its table differs from the one above in the lengths of its
            // texts.
            auto empty =
                std::make_shared<lazy_walk_input>(row, entries, workload::text_lengths{0, 0});
            benchmark::RegisterBenchmark((prefix + "empty_texts").c_str(),
                                         [&row, entries, empty](benchmark::State& state) {
                                             walk(state, row, entries, *empty);
                                         });
        }
    }
    return true;
}();

}  // namespace
}  // namespace textdump::bench

// convert_text for each mode beside iconv(3) converting the same bytes to
// UTF-16LE, and beside memcpy of the converted size as the limit. Throughput
// is in bytes of input. Two sizes: many texts of 26-38 bytes, as the data
// files hold them, converted one call each; and one 1 MiB text. The
// single-byte set is measured at several shares of the bytes that its table
// covers, from none to all.
//
// "textdump_<path>" is convert_text into memory given to it, as the text
// reader converts straight into the output's buffer, with the converters'
// vector path forced to <path>: plain, avx2 and avx512, those this processor
// has. The avx2 figures stand for a processor without AVX-512.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/iconv_converter.h"
#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"
#include "conversion/vector_paths.h"
#include "tools/workload.h"

namespace textdump::bench {
namespace {

using workload::bytes;
using workload::random_source;

constexpr std::size_t short_text_count = 8192;
constexpr std::size_t large_text_size = std::size_t{1} << 20;

struct text_kind {
    const char* name;
    character_set encoding;
    std::vector<const char*> iconv_from;  // the character sets iconv converts the bytes from
    // Only characters of two bytes, so every text needs an even length.
    bool even_lengths;
    std::function<bytes(random_source&, std::size_t)> make;
};

const std::vector<text_kind>& text_kinds() {
    static const std::vector<text_kind> kinds = {
        {"raw_copy", character_set::raw_copy, {"UTF-16LE"}, true, workload::utf16_cjk_text},
        // The single-byte set at each share of covered bytes: ASCII only
        // (0 %); the data files' syllables (16 %); Vietnamese prose from the
        // word list (24 %), which holds bytes that code page 1252 leaves
        // unassigned, so only ISO-8859-1 converts it; 60 %; and letters of
        // the set only (100 %).
        {"single_byte_ascii",
         character_set::single_byte,
         {"CP1252", "ISO-8859-1"},
         false,
         workload::ascii_prose},
        {"single_byte",
         character_set::single_byte,
         {"CP1252", "ISO-8859-1"},
         false,
         workload::vietnamese_text},
        {"single_byte_prose",
         character_set::single_byte,
         {"ISO-8859-1"},
         false,
         workload::vietnamese_prose},
        {"single_byte_dense",
         character_set::single_byte,
         {"CP1252", "ISO-8859-1"},
         false,
         [](random_source& r, std::size_t n) { return workload::covered_share_text(r, n, 60); }},
        {"single_byte_letters",
         character_set::single_byte,
         {"CP1252", "ISO-8859-1"},
         false,
         [](random_source& r, std::size_t n) { return workload::covered_share_text(r, n, 100); }},
        {"double_byte_mixed",
         character_set::double_byte,
         {"CP936"},
         false,
         [](random_source& r, std::size_t n) { return workload::gbk_text(r, n, true); }},
        {"double_byte_cjk",
         character_set::double_byte,
         {"CP936"},
         true,
         [](random_source& r, std::size_t n) { return workload::gbk_text(r, n, false); }},
    };
    return kinds;
}

struct corpus {
    std::vector<bytes> texts;
    std::size_t input_bytes = 0;
    // The unit buffer's size after converting each text, zero pair included.
    std::vector<std::size_t> output_sizes;
    std::size_t largest_output = 0;
};

corpus make_corpus(const text_kind& kind, bool large) {
    random_source random(large ? 2 : 1);
    corpus c;
    const std::size_t count = large ? 1 : short_text_count;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = large ? large_text_size : random.between(26, 38);
        if (kind.even_lengths) {
            length &= ~std::size_t{1};
        }
        c.texts.push_back(kind.make(random, length));
        c.input_bytes += length;
    }
    for (const bytes& text : c.texts) {
        bytes units(decode_room(text.size()));
        const decoded done = convert_text(text, units.data(), kind.encoding);
        c.output_sizes.push_back(done.written);
        c.largest_output = std::max(c.largest_output, done.written);
    }
    return c;
}

// With the code page 936 table in place, the double-byte converter gives
// exactly iconv's units for these texts: they hold none of the cells where
// the table departs from the common converters.
bool double_byte_table_present() {
    return double_byte_table[0xB0 * 192 + 0xA1 - 0x6100] == 0x554A;
}

void set_throughput(benchmark::State& state, const corpus& c) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.input_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size()));
}

// Into one buffer with room for the longest text: the path the text reader
// takes, which writes into the output's own buffer.
void convert_with_textdump(benchmark::State& state, const text_kind& kind, const corpus& c,
                           vector_path path) {
    const vector_path start_up = active_vector_path();
    if (!force_vector_path(path)) {
        state.SkipWithError("this processor lacks the vector path");
        return;
    }
    std::size_t longest = 0;
    for (const bytes& text : c.texts) {
        longest = std::max(longest, text.size());
    }
    bytes out(decode_room(longest));
    for (auto _ : state) {
        for (const bytes& text : c.texts) {
            benchmark::DoNotOptimize(convert_text(text, out.data(), kind.encoding));
            benchmark::ClobberMemory();
        }
    }
    force_vector_path(start_up);
    set_throughput(state, c);
}

void convert_with_iconv(benchmark::State& state, const text_kind& kind, const corpus& c,
                        const char* from) {
    iconv_converter converter(from, "UTF-16LE");
    // UTF-16 needs at most two bytes per input byte for these sets.
    bytes out(2 * c.largest_output + 16);
    bytes units(decode_room(c.largest_output));
    for (const bytes& text : c.texts) {
        const long written = converter.convert(text.data(), text.size(), out.data(), out.size());
        if (written < 0) {
            state.SkipWithError("iconv did not convert the whole text");
            return;
        }
        const bool comparable =
            kind.encoding != character_set::single_byte &&
            (kind.encoding != character_set::double_byte || double_byte_table_present());
        const decoded done = convert_text(text, units.data(), kind.encoding);
        if (comparable && (static_cast<std::size_t>(written) != done.kept ||
                           std::memcmp(out.data(), units.data(), done.kept) != 0)) {
            state.SkipWithError("iconv and textdump give different units for the same text");
            return;
        }
    }
    for (auto _ : state) {
        for (const bytes& text : c.texts) {
            benchmark::DoNotOptimize(
                converter.convert(text.data(), text.size(), out.data(), out.size()));
            benchmark::ClobberMemory();
        }
    }
    set_throughput(state, c);
}

void copy_output_size(benchmark::State& state, const corpus& c) {
    const bytes source(c.largest_output, 0x41);
    bytes dest(c.largest_output);
    for (auto _ : state) {
        for (std::size_t size : c.output_sizes) {
            std::memcpy(dest.data(), source.data(), size);
            benchmark::DoNotOptimize(dest.data());
            benchmark::ClobberMemory();
        }
    }
    set_throughput(state, c);
}

// Built on first use, so that a filter that leaves a group out costs nothing
// for it.
class lazy_corpus {
  public:
    lazy_corpus(const text_kind& kind, bool large) : kind_(kind), large_(large) {}
    const corpus& get() {
        if (!corpus_) {
            corpus_ = std::make_unique<corpus>(make_corpus(kind_, large_));
        }
        return *corpus_;
    }

  private:
    const text_kind& kind_;
    bool large_;
    std::unique_ptr<corpus> corpus_;
};

const bool registered = [] {
    for (const text_kind& kind : text_kinds()) {
        for (const bool large : {false, true}) {
            const std::string prefix =
                std::string("convert/") + kind.name + (large ? "/1MiB/" : "/texts/");
            auto texts = std::make_shared<lazy_corpus>(kind, large);
            for (const vector_path path : all_vector_paths) {
                if (!vector_path_supported(path)) {
                    continue;
                }
                benchmark::RegisterBenchmark(
                    (prefix + "textdump_" + vector_path_name(path)).c_str(),
                    [&kind, texts, path](benchmark::State& state) {
                        convert_with_textdump(state, kind, texts->get(), path);
                    });
            }
            for (const char* from : kind.iconv_from) {
                benchmark::RegisterBenchmark((prefix + "iconv_" + from).c_str(),
                                             [&kind, texts, from](benchmark::State& state) {
                                                 convert_with_iconv(state, kind, texts->get(),
                                                                    from);
                                             });
            }
            benchmark::RegisterBenchmark(
                (prefix + "memcpy").c_str(),
                [texts](benchmark::State& state) { copy_output_size(state, texts->get()); });
        }
    }
    return true;
}();

}  // namespace
}  // namespace textdump::bench

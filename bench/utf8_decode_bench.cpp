// The UTF-8 decoder on each path beside the loop the texts readers had
// before it (a run of ASCII sixteen bytes at a time, every other character
// alone). Throughput is in bytes of UTF-8. Two sizes: many texts of 20-160
// bytes, as translations come, decoded one call each; and one 1 MiB text.
// Texts: Vietnamese prose from the word list (about a quarter of the
// characters past ASCII), denser Vietnamese (60 % of the letters marked),
// Chinese (three-byte characters, a blank or a full stop now and then) and
// ASCII prose.
#include <benchmark/benchmark.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "conversion/convert_text.h"
#include "conversion/utf8.h"
#include "conversion/utf8_decode.h"
#include "conversion/vector_paths.h"
#include "tools/workload.h"

namespace textdump::bench {
namespace {

using workload::bytes;
using workload::random_source;

// Text in the 8-bit set as UTF-8.
std::string utf8_of_set_bytes(const bytes& set_bytes) {
    bytes units(decode_room(set_bytes.size()));
    const decoded done = convert_text(set_bytes, units.data(), character_set::single_byte);
    std::string out;
    for (std::size_t k = 0; k + 1 < done.written; k += 2) {
        // Units lie low byte first: the bytes A1 1E give 0x00A1 | 0x1E00 = U+1EA1. Each unit is
        // taken as a whole character, so this suits only sets that need no surrogate pairs.
        append_utf8(out, static_cast<char32_t>(units[k] | units[k + 1] << 8));
    }
    return out;
}

// Adds characters while three more bytes, the longest drawn here, still fit. The result never
// exceeds `length` and is at most two bytes short of it: with length 20 and three-byte characters
// only, it stops at 18.
std::string chinese(random_source& random, std::size_t length) {
    std::string out;
    while (out.size() + 3 <= length) {
        append_utf8(out, random.below(12) == 0   ? U'\u3002'
                         : random.below(20) == 0 ? U' '
                                                 : random.between(0x4E00, 0x9FFF));
    }
    return out;
}

struct text_kind {
    const char* name;
    std::function<std::string(random_source&, std::size_t)> make;  // about `length` bytes
};

// The registered benchmarks keep references to these elements, so the array needs static storage.
// It must also stand before `registered`, because these objects are initialized in the order of
// their definition.
const text_kind kinds[] = {
    {"vietnamese_prose",
     [](random_source& r, std::size_t n) {
         // Asks for fewer set bytes than `n`, since marked letters take two or three bytes in
         // UTF-8: for n = 100, 80 set bytes here and 66 in the denser kind below.
         return utf8_of_set_bytes(workload::vietnamese_prose(r, n * 4 / 5));
     }},
    {"vietnamese_dense",
     [](random_source& r, std::size_t n) {
         return utf8_of_set_bytes(workload::covered_share_text(r, n * 2 / 3, 60));
     }},
    {"chinese", chinese},
    {"ascii",
     [](random_source& r, std::size_t n) {
         const bytes b = workload::ascii_prose(r, n);
         return std::string(b.begin(), b.end());
     }},
};

// The loop decode_text had.
std::size_t previous_loop(const std::uint8_t* p, std::size_t n, std::size_t readable,
                          char16_t* out) {
    char16_t* const start = out;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            // The load may run past the text, but not past `readable`. With fewer than 16 readable
            // bytes left, ASCII is copied one byte at a time.
            if (i + 16 <= readable) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const std::size_t in_text = std::min<std::size_t>(16, n - i);
                // A set bit marks where the run must stop: a byte past ASCII, a '<', or a position
                // outside the text. With in_text = 5, bits 5 and up are set, so the run is 5 at
                // most; with 16, bits 16 and up keep countr_zero from exceeding 16.
                const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(v)) |
                                       static_cast<unsigned>(_mm_movemask_epi8(
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('<')))) |
                                       ~((1u << in_text) - 1);
                const __m128i zero = _mm_setzero_si128();
                // All 16 units are stored however short the run is, and later ones overwrite the
                // surplus. `out` therefore needs room for 16 units from here, even near the end of
                // a text.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
                const auto ascii = static_cast<std::size_t>(std::countr_zero(stops));
                // The run is empty only when this byte is itself a '<'; it is then copied alone
                // below, so that the loop still moves on.
                if (ascii > 0) {
                    out += ascii;
                    i += ascii;
                    continue;
                }
            }
            *out++ = lead;
            i += 1;
        } else if (!vector_paths::decode_one_utf8(p, n, i, out)) {
            // decode_one_utf8 has to move i and out itself. When it returns false, decoding ends
            // and the units written so far are counted.
            break;
        }
    }
    return static_cast<std::size_t>(out - start);
}

struct corpus {
    std::string bytes;
    std::vector<std::size_t> starts;  // each text's first byte, and the end
};

// The fixed seed gives every path the same texts for a given kind and size, so their figures can
// be compared.
corpus make_corpus(const text_kind& kind, bool large) {
    random_source random(41);
    corpus c;
    if (large) {
        c.starts.push_back(0);
        c.bytes = kind.make(random, std::size_t{1} << 20);
    } else {
        for (int k = 0; k < 8192; ++k) {
            c.starts.push_back(c.bytes.size());
            c.bytes += kind.make(random, random.between(20, 160));
            c.bytes += '"';  // as a string's closing quote follows it
        }
    }
    c.starts.push_back(c.bytes.size());
    return c;
}

enum class how { previous, plain, avx2 };

void decode_corpus(benchmark::State& state, const text_kind& kind, bool large, how path) {
    if (path == how::avx2 && !vector_path_supported(vector_path::avx2)) {
        state.SkipWithError("this processor lacks AVX2");
        return;
    }
    const corpus c = make_corpus(kind, large);
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    std::vector<char16_t> out(utf16_room(c.bytes.size()));
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k + 1 < c.starts.size(); ++k) {
            const std::size_t first = c.starts[k];
            // In the short corpus, the quote after each text is left out: starts of 0 and 31 give
            // n = 30.
            const std::size_t n = c.starts[k + 1] - first - (large ? 0 : 1);
            const byte_view text(p + first, n);
            // Counted to the end of the whole corpus, so vector loads may run into the texts that
            // follow.
            const std::size_t readable = c.bytes.size() - first;
            std::size_t written;
            switch (path) {
                case how::previous:
                    written = previous_loop(p + first, n, readable, out.data());
                    break;
                case how::plain:
                    written = vector_paths::decode_utf8_plain(text, out.data());
                    break;
                case how::avx2:
                default:
                    written = vector_paths::decode_utf8_avx2(text, readable, out.data());
                    break;
            }
            benchmark::DoNotOptimize(written);
        }
        benchmark::ClobberMemory();
        total += c.bytes.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

[[maybe_unused]] const bool registered = [] {
    const std::pair<const char*, how> paths[] = {
        {"previous", how::previous}, {"plain", how::plain}, {"avx2", how::avx2}};
    for (const text_kind& kind : kinds) {
        for (const bool large : {false, true}) {
            for (const auto& [name, path] : paths) {
                const std::string label =
                    std::string("utf8_decode/") + kind.name + (large ? "/1MiB/" : "/short/") + name;
                // `path = path` copies the value out of the local array, which is gone by the time
                // the benchmark runs. `kind` can stay a reference, as `kinds` is static.
                benchmark::RegisterBenchmark(label.c_str(),
                                             [&kind, large, path = path](benchmark::State& s) {
                                                 decode_corpus(s, kind, large, path);
                                             });
            }
        }
    }
    return true;
}();

}  // namespace
}  // namespace textdump::bench

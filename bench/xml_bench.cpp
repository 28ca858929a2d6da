// The XML reader on an XLIFF document of 300,000 units (about 40 MB, texts
// in Vietnamese), beside a copy of the same bytes and a scan of them for
// '<': every event read, and every event read with the texts of <source>
// and <target> and every attribute value resolved to UTF-16 units, as an
// import takes them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "texts/xml_reader.h"

namespace textdump::bench {
namespace {

// Builds the same document on every run, because the seed is fixed, so that timings of different
// runs compare.
std::string make_xliff(std::size_t units) {
    // Sixteen entries, matching the `% 16` below. The entity gives the reader a reference to
    // resolve. A hex escape takes in every hex digit after it, so a new entry must not let a
    // letter from a to f follow one directly.
    static const char* const syllables[] = {"xin",
                                            "ch\xC3\xA0o",
                                            "th\xE1\xBA\xBF",
                                            "gi\xE1\xBB\x9Bi",
                                            "ti\xE1\xBA\xBFng",
                                            "Vi\xE1\xBB\x87t",
                                            "c\xC3\xB3",
                                            "d\xE1\xBA\xA5u",
                                            "m\xE1\xBB\x99t",
                                            "d\xC3\xB2ng",
                                            "m\xE1\xBB\x9Bi",
                                            "&amp;",
                                            "a",
                                            "b\xE1\xBA\xA1n",
                                            "r\xE1\xBA\xA5t",
                                            "nhi\xE1\xBB\x81u"};
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
        " <file original=\"game.dat\" source-language=\"vi\" target-language=\"vi\" "
        "datatype=\"plaintext\">\n"
        "  <body>\n";
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The upper half is returned because
        // the low bits of such a generator repeat after short periods. The first draw is 54236.
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    char id[16];
    for (std::size_t k = 0; k < units; ++k) {
        // The remainder keeps the number to six digits, so it fits the buffer with its terminator.
        // Ids are unique up to a million units; 300,000 units run from 000000 to 299999.
        std::snprintf(id, sizeof id, "%06zu", k % 1000000);
        std::string text;
        // One to four syllables: the first draw, 54236, leaves 0 when divided by 4 and so gives
        // one.
        const std::size_t words = 1 + next() % 4;
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) {
                text += ' ';
            }
            text += syllables[next() % 16];
        }
        out += "   <trans-unit id=\"";
        out += id;
        out += "\" resname=\"";
        out += id;
        out += "\">\n    <source>";
        out += text;
        out += "</source>\n    <target state=\"translated\">";
        out += text;
        out += "</target>\n   </trans-unit>\n";
    }
    out += "  </body>\n </file>\n</xliff>\n";
    return out;
}

const std::string& xliff() {
    // Built on the first call and shared by all the benchmarks here. Each of them calls this
    // before its loop, so the building is not timed.
    static const std::string document = make_xliff(300000);
    return document;
}

// A view and not a copy: the string must outlive it, as the static document does.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_XmlEvents(benchmark::State& state) {
    const std::string& document = xliff();
    for (auto _ : state) {
        // A reader goes through its document once, so each iteration needs a new one, and its
        // construction is part of the time.
        xml::reader reader(bytes_of(document));
        xml::event e;
        texts_problem problem;
        std::size_t events = 0;
        while (reader.next(e, problem) && e.kind != xml::event_kind::done) {
            ++events;
        }
        // The loop also ends when next returns false. A last event other than done is taken as a
        // failure, so a partial read is never reported as a timing.
        if (e.kind != xml::event_kind::done) {
            state.SkipWithError(problem.what.c_str());
            return;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
    // A plain counter without flags, so it shows the document's size in millions of bytes and is
    // not divided by time.
    state.counters["MB"] = static_cast<double>(document.size()) / 1e6;
}
BENCHMARK(BM_XmlEvents)->Unit(benchmark::kMillisecond);

void BM_XmlEventsAndUnits(benchmark::State& state) {
    const std::string& document = xliff();
    // Kept outside the loop and only cleared between texts, so that its capacity is reused and
    // allocation hardly counts.
    std::u16string units;
    for (auto _ : state) {
        xml::reader reader(bytes_of(document));
        xml::event e;
        texts_problem problem;
        std::size_t total = 0;
        bool in_text = false;  // inside <source> or <target>, whose texts an import takes
        while (reader.next(e, problem) && e.kind != xml::event_kind::done) {
            // Any end tag clears the flag, which is enough because the generated <source> and
            // <target> hold no child elements. The white space between elements is thus left
            // unresolved.
            if (e.kind == xml::event_kind::end) {
                in_text = false;
            } else if (e.kind == xml::event_kind::text && in_text) {
                // append_units adds to what is there, so the string is emptied first; otherwise
                // `total` would count earlier units again.
                units.clear();
                xml::append_units(e.text, units);
                total += units.size();
            } else if (e.kind == xml::event_kind::start) {
                in_text = e.element.local == "source" || e.element.local == "target";
                // Attributes are resolved for every start tag, not only for the two text elements:
                // a unit brings id, resname and state.
                for (const xml::attribute& a : e.attributes) {
                    units.clear();
                    xml::append_units(a.value, units);
                    total += units.size();
                }
            }
        }
        if (e.kind != xml::event_kind::done) {
            state.SkipWithError(problem.what.c_str());
            return;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_XmlEventsAndUnits)->Unit(benchmark::kMillisecond);

// What the bytes cost to touch at all: a copy, and a scan for '<'.
void BM_XmlDocumentCopy(benchmark::State& state) {
    const std::string& document = xliff();
    // The vector's constructor writes zeros to all of it, so its pages are already touched before
    // the timed copies.
    std::vector<char> copy(document.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), document.data(), document.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_XmlDocumentCopy)->Unit(benchmark::kMillisecond);

void BM_XmlDocumentScanForMarkup(benchmark::State& state) {
    const std::string& document = xliff();
    for (auto _ : state) {
        // Counts closing tags and the XML declaration too: six for each unit and seven around
        // them, 1,800,007 for the 300,000 units.
        std::size_t tags = 0;
        const char* p = document.data();
        const char* const end = p + document.size();
        // The length shrinks as `p` moves on. In "<a><b>" the searches cover 6, 5 and 2 bytes, and
        // the third finds nothing and ends the loop. Stepping past each hit keeps it from being
        // found again; after a hit on the last byte the length would be 0, which also gives null.
        while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
            ++tags;
            ++p;
        }
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_XmlDocumentScanForMarkup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace textdump::bench

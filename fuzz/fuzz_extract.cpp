// Fuzz target: a whole extraction, through extract_texts, from arbitrary file
// bytes with a row chosen by the first input bytes (see extract_input.h).
//
// Checked for every input:
// - the mark FF FE leads the output unless the letter is 'E';
// - taken apart line by line, every UTF-16 line starts with 22 00 and ends
//   with 22 00 0D 00, every counted-field line starts with 22 and ends with
//   22 0A, and the lines fill the output exactly;
// - record_total is the number of lines (twice that for counted fields), and
//   the walk ends the way the data file says: at its zero pointer or where the
//   table runs into the end of the file;
// - the output and the notices are those of the reference walk.
//
// Counting lines by searching for 22 00 0D 00 would be wrong: a text may hold
// those bytes itself. The reference walk instead gives the size of every line
// from the entries it read, and the output is cut at those sizes. The line
// properties are checked on the program's own bytes at those cuts, and the
// whole output is then compared with the reference's; a reference that
// agreed with a fault in the walk would still have to produce lines of the
// right shape.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dump/extract_texts.h"
#include "fuzz/extract_input.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference/reference.h"

namespace {

using textdump::reference::bytes;

// Texts of more than this many bytes in all make an input too slow to be
// worth fuzzing: the walk would spend its time copying bytes. Buffers grow
// past 512 KiB, the output buffer's size, well before it. Longer texts are
// covered by the end-to-end tests.
constexpr std::uint64_t text_budget = 256 * 1024;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        FUZZ_CHECK(end != std::string::npos);  // every notice ends with "\n"
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

bool has_at(const std::vector<std::uint8_t>& out, std::size_t at,
            std::initializer_list<std::uint8_t> expected) {
    return at + expected.size() <= out.size() &&
           std::memcmp(out.data() + at, expected.begin(), expected.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace textdump;
    fuzzing::extract_case c =
        fuzzing::decode_extract_input(std::span<const std::uint8_t>(data, size));
    const auto expected = reference::walk_reference(c.file, c.row, c.letter, text_budget);
    if (!expected) {
        return -1;  // not kept in the corpus
    }

    const input_file input(std::move(c.file));
    output_sink output;
    console_stream notices;
    const walk_result result = extract_texts(input, output, c.row, c.letter, notices);
    FUZZ_CHECK(output.close());
    const std::vector<std::uint8_t>& out = output.memory();

    // The mark, then the lines, cut at the sizes the entries give.
    const bool counted = c.row.mode == mode_counted_fields;
    std::size_t at = 0;
    if (c.letter != 'E') {
        FUZZ_CHECK(has_at(out, 0, {0xFF, 0xFE}));
        at = 2;
    }
    for (const std::size_t line_size : expected->line_sizes) {
        FUZZ_CHECK(at + line_size <= out.size());
        const std::size_t end = at + line_size;
        if (counted) {
            FUZZ_CHECK(line_size >= 2 && has_at(out, at, {0x22}) &&
                       has_at(out, end - 2, {0x22, 0x0A}));
        } else {
            FUZZ_CHECK(line_size >= 4 && has_at(out, at, {0x22, 0x00}) &&
                       has_at(out, end - 4, {0x22, 0x00, 0x0D, 0x00}));
        }
        at = end;
    }
    FUZZ_CHECK(at == out.size());
    const auto lines = static_cast<std::int32_t>(expected->line_sizes.size());
    FUZZ_CHECK(result.record_total == (counted ? 2 * lines : lines));
    FUZZ_CHECK(result.record_total == expected->record_total);
    FUZZ_CHECK(result.end ==
               (expected->ran_into_end ? walk_end::end_of_file : walk_end::end_marker));
    FUZZ_CHECK(out == expected->output);

    // The notices, with the one for a table that runs into the end of the
    // file just before the total, naming where the missing pointer lies.
    std::vector<std::string> got = split_lines(notices.memory());
    if (expected->ran_into_end) {
        FUZZ_CHECK(got.size() >= 2);
        const std::string& end_notice = got[got.size() - 2];
        char offset[32];
        std::snprintf(offset, sizeof offset, "offset 0x%06llx ",
                      static_cast<unsigned long long>(expected->end_offset));
        FUZZ_CHECK(end_notice.find(offset) != std::string::npos);
        FUZZ_CHECK(end_notice.find("without its zero end marker") != std::string::npos);
        got.erase(got.end() - 2);
    }
    FUZZ_CHECK(got == expected->notices);
    return 0;
}

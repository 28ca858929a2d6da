// Fuzz target: textinsert's round trip, through insert_texts, on arbitrary
// data files with a row chosen as the extraction target chooses it.
//
// The input: a 4-byte header, then an input of the extraction target (see
// extract_input.h).
//
//   byte 0     the texts file's form, modulo 18: UTF-16LE, UTF-16BE or
//              UTF-8; lines ended by CR, CR LF or LF; a byte-order mark or
//              none
//   byte 1     the chance, out of 256, that a line is edited
//   bytes 2-3  the seed of the edits
//
// Checked for every input:
// 1. The dump as textdump writes it, and saved again in the header's form,
//    inserts to a file byte-identical to the input, also where a text of the
//    dump is not well-formed UTF-16 (a raw copy of arbitrary bytes can give a
//    lone surrogate); UTF-8 cannot hold such a text, so that form is left
//    out for it.
// 2. With random texts of characters the row's character set holds put in
//    place of some lines (and, in UTF-8, of every line that is not
//    well-formed), the
//    insertion succeeds, the new file dumps to exactly the edited lines (line
//    feeds as blanks), and every byte outside the new text block, the bytes
//    it cleared and the rewritten pointers is that of the input.
// 3. A counted-field row and a table without its end marker are refused.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dump/extract_texts.h"
#include "dump/text_reader.h"
#include "fuzz/extract_input.h"
#include "fuzz/fuzz_check.h"
#include "insert/insert_texts.h"
#include "tests/insert_in_memory.h"
#include "tests/reference/reference.h"
#include "tests/textinsert_fixture.h"

namespace {

using namespace textdump;
using testing::texts_form;
using testing::texts_line;

// As in the extraction target: more texts than this are too slow to fuzz.
constexpr std::uint64_t text_budget = 64 * 1024;
constexpr std::size_t insert_header_size = 4;

texts_form form_of(std::uint8_t b) {
    b %= 18;
    const transformation_format encodings[] = {transformation_format::utf16le,
                                               transformation_format::utf16be,
                                               transformation_format::utf8};
    const texts_line_end ends[] = {texts_line_end::cr, texts_line_end::cr_lf, texts_line_end::lf};
    const transformation_format encoding = encodings[b % 3];
    return {encoding, ends[(b / 3) % 3], b / 9 == 0, true};
}

std::vector<std::uint8_t> dump_of(const std::vector<std::uint8_t>& file, const language_row& row,
                                  char letter, walk_result& result) {
    const input_file input(file);
    output_sink output;
    console_stream notices;
    result = extract_texts(input, output, row, letter, notices);
    FUZZ_CHECK(output.close());
    return output.memory();
}

using testing::inserted;

inserted insert(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& texts,
                const language_row& row, char letter) {
    return testing::insert_in_memory(in, texts, row, letter);
}

// The index of the first unit of `text` that is a surrogate without its
// partner, or its size.
std::size_t lone_surrogate(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return i;
        }
    }
    return text.size();
}

void check_only_block_and_pointers_changed(const std::vector<std::uint8_t>& in,
                                           const std::vector<std::uint8_t>& out,
                                           const language_row& row, std::size_t n,
                                           const block_layout& block) {
    const std::uint64_t block_end = block.offset + block.size;
    const std::uint64_t cleared_end = block_end + block.cleared;
    const bool same_size = block.placement == block_placement::in_place ||
                           block.placement == block_placement::unchanged;
    FUZZ_CHECK(out.size() == (same_size ? in.size() : block_end));
    for (std::uint64_t at = 0; at < out.size(); ++at) {
        const std::uint64_t table_at = at - row.table_offset;
        const bool pointer = at >= row.table_offset && table_at / 21 <= n && table_at % 21 >= 14 &&
                             table_at % 21 < 17;
        if (pointer || (at >= block.offset && at < block_end)) {
            continue;
        }
        if ((at >= block_end && at < cleared_end) || at >= in.size()) {
            FUZZ_CHECK(out[at] == 0);  // cleared, or the gap before a block
        } else {
            FUZZ_CHECK(out[at] == in[at]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[insert_header_size] = {};
    std::memcpy(header, data, std::min(size, insert_header_size));
    const std::size_t skip = std::min(size, insert_header_size);
    const fuzzing::extract_case c =
        fuzzing::decode_extract_input(std::span<const std::uint8_t>(data + skip, size - skip));
    const language_row& row = c.row;
    if (reference::text_volume(c.file, row) > text_budget) {
        return -1;
    }

    walk_result walked;
    const std::vector<std::uint8_t> dumped = dump_of(c.file, row, c.letter, walked);
    if (row.mode == mode_counted_fields) {
        const inserted r = insert(c.file, dumped, row, c.letter);
        FUZZ_CHECK(!r.done);
        FUZZ_CHECK(r.messages.find("holds lines of counted fields") != std::string::npos);
        return 0;
    }
    if (walked.end == walk_end::end_of_file) {
        const inserted r = insert(c.file, dumped, row, c.letter);
        FUZZ_CHECK(!r.done);
        FUZZ_CHECK(r.messages.find("without its zero end marker") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(walked.end == walk_end::end_marker);

    // 1. The unedited dump, as written and in the header's form.
    std::vector<texts_line> lines = testing::lines_of_dump(dumped);
    FUZZ_CHECK(lines.size() == static_cast<std::size_t>(walked.record_total));
    const texts_form form = form_of(header[0]);
    std::vector<std::vector<std::uint8_t>> saved = {dumped};
    if (const std::optional<std::vector<std::uint8_t>> again =
            testing::texts_file_of(lines, form)) {
        saved.push_back(*again);
    } else {
        FUZZ_CHECK(form.encoding == transformation_format::utf8);
    }
    for (const std::vector<std::uint8_t>& texts : saved) {
        const inserted r = insert(c.file, texts, row, c.letter);
        if (!r.done) {
            std::fprintf(stderr, "%s", r.messages.c_str());
        }
        FUZZ_CHECK(r.done);
        FUZZ_CHECK(r.file == c.file);
        FUZZ_CHECK(r.done->changed == 0 && r.done->kept == lines.size());
    }

    // 2. Random edits, and every line that is not well-formed.
    std::mt19937 random(static_cast<std::uint32_t>(header[2] << 8 | header[3]));
    const character_set set = character_set_of(row.mode);
    const bool line_feeds = form.line_end != texts_line_end::lf;
    for (texts_line& line : lines) {
        const bool edit = random() % 256 < header[1];
        const bool utf8 = form.encoding == transformation_format::utf8;
        if (edit || (utf8 && lone_surrogate(line.text) < line.text.size()) ||
            (!line_feeds && line.text.find(u'\n') != std::u16string::npos)) {
            const std::size_t length = random() % 4 == 0 ? random() % 300 : random() % 16;
            line.text = testing::random_held_text(random, set, length, line_feeds);
        }
    }
    const inserted r = insert(c.file, *testing::texts_file_of(lines, form), row, c.letter);
    if (!r.done) {
        std::fprintf(stderr, "%s", r.messages.c_str());
    }
    FUZZ_CHECK(r.done);
    FUZZ_CHECK(r.done->changed + r.done->kept == lines.size());
    walk_result again;
    std::vector<texts_line> read_back =
        testing::lines_of_dump(dump_of(r.file, row, c.letter, again));
    FUZZ_CHECK(again.end == walk_end::end_marker);
    for (texts_line& line : lines) {
        for (char16_t& u : line.text) {
            u = u == u'\n' ? u' ' : u;
        }
    }
    FUZZ_CHECK(read_back == lines);
    check_only_block_and_pointers_changed(c.file, r.file, row, lines.size(), r.done->block);
    return 0;
}

// Fuzz target: the translators' formats read from arbitrary bytes.
//
// The input is a texts file, read against a small data file whose rows V
// and S hold a few texts (an identifier among them twice, an empty text, a
// line break).
//
// Checked for every input:
// 1. textinsert either refuses it with a message, or puts it back so that
//    the new file, read back by the reference walk, gives for each entry the
//    text the file says (its translation, a line feed read as a blank) or,
//    for an entry it keeps, the old text.
// 2. As the old file of a merge, it is refused with a message, or the
//    merged PO, CSV and XLIFF exports read back with the program's own reader, and
//    put back.
#include <cstdint>
#include <string>
#include <vector>

#include "dump/export_texts.h"
#include "fuzz/fuzz_check.h"
#include "insert/insert_texts.h"
#include "tests/reference/reference.h"
#include "texts/merge.h"
#include "texts/texts_input.h"
#include "tools/data_file_builder.h"

namespace {

using namespace textdump;
using bytes = std::vector<std::uint8_t>;

const language_row& row_s = language_table[0];
const language_row& row_v = language_table[1];

const bytes& data_file() {
    static const bytes file = [] {
        fixture::data_file f;
        f.put_table(row_v.table_offset, row_v.text_base,
                    {{{0, 0, 1}, fixture::encode_vietnamese("Xin chào")},
                     {{0, 0, 2}, fixture::encode_vietnamese("Tiếng Việt\ncó dấu")},
                     {{0, 0, 1}, {}},
                     {{0x01, 0x2A, 0xFF}, {0x41, 0x5F, 0x42}}},
                    0x10);
        f.put_table(row_s.table_offset, row_s.text_base,
                    {{{0, 0, 1}, fixture::encode_utf16le("你好")},
                     {{0, 0, 2}, {0x01, 0xD8, 0x41, 0x4E}},
                     {{0, 0, 1}, {}}},
                    0x100);
        return f.contents();
    }();
    return file;
}

std::vector<std::u16string> dumped_texts(const bytes& file, const language_row& row) {
    const std::optional<reference::reference_walk> walk =
        reference::walk_reference(file, row, row.letter, std::uint64_t{1} << 20);
    FUZZ_CHECK(walk.has_value());
    std::vector<std::u16string> texts;
    const bytes& out = walk->output;
    std::u16string line;
    for (std::size_t i = 2; i + 1 < out.size(); i += 2) {
        const auto u = static_cast<char16_t>(out[i] | out[i + 1] << 8);
        if (u == u'\r') {
            texts.push_back(line.substr(10, line.size() - 11));
            line.clear();
        } else {
            line += u;
        }
    }
    return texts;
}

std::vector<entry_id> ids_of(const bytes& file, const language_row& row) {
    std::vector<entry_id> ids;
    for (std::uint64_t k = 0;; ++k) {
        const std::uint64_t entry = row.table_offset + 21 * k;
        const std::uint64_t next = entry + 21 + 14;
        if (next + 3 > file.size() || (file[next] | file[next + 1] | file[next + 2]) == 0) {
            return ids;
        }
        ids.push_back({file[entry + 11], file[entry + 12], file[entry + 13]});
    }
}

// Puts `texts` back into the data file for `row`; checks what the new file
// reads back as, or that a refusal says why.
void check_insertion(const bytes& texts, const language_row& row, bool use_fuzzy) {
    const bytes& in = data_file();
    console_stream err;
    const std::optional<insertion> done =
        insert_texts(input_file(in), input_file(texts, "texts"), row, row.letter, err, {use_fuzzy});
    if (!done) {
        FUZZ_CHECK(!err.memory().empty());
        return;
    }
    const auto size = static_cast<std::size_t>(done->file.size());
    const std::uint8_t* all = done->file.bytes_at(0, size);
    const bytes out(all, all + size);
    const std::vector<entry_id> ids = ids_of(in, row);
    texts_problem problem;
    const std::optional<texts_input> read = texts_input::read(texts, ids, {use_fuzzy}, problem);
    FUZZ_CHECK(read.has_value());
    const std::vector<std::u16string> before = dumped_texts(in, row);
    const std::vector<std::u16string> after = dumped_texts(out, row);
    FUZZ_CHECK(after.size() == ids.size() && before.size() == ids.size());
    std::u16string units;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (read->keeps(k)) {
            FUZZ_CHECK(after[k] == before[k]);
            continue;
        }
        read->text_units(k, units);
        for (char16_t& u : units) {
            u = u == u'\n' ? u' ' : u;
        }
        FUZZ_CHECK(after[k] == units);
    }
}

void check_merge(const bytes& old) {
    for (const texts_format format : {texts_format::po, texts_format::csv, texts_format::xliff}) {
        texts_problem problem;
        std::optional<merge_source> merge = merge_source::read(old, problem);
        if (!merge) {
            FUZZ_CHECK(!problem.what.empty());
            return;
        }
        const input_file input(data_file());
        output_sink output;
        console_stream notices;
        export_request request;
        request.format = format;
        request.merge = &*merge;
        FUZZ_CHECK(export_texts(input, output, row_v, request, notices).end ==
                   walk_end::end_marker);
        FUZZ_CHECK(output.close());
        const std::vector<entry_id> ids = ids_of(data_file(), row_v);
        const std::optional<texts_input> read =
            texts_input::read(output.memory(), ids, {}, problem);
        FUZZ_CHECK(read.has_value());
        FUZZ_CHECK(read->format() == format);
        check_insertion(output.memory(), row_v, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    const bytes texts(data, data + size);
    check_insertion(texts, row_v, false);
    check_insertion(texts, row_s, true);
    check_merge(texts);
    return 0;
}

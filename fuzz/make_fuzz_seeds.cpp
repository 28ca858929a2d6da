// Writes the hand-made seed inputs of the fuzz targets, one file per case,
// named for what it holds:
//
//   make_fuzz_seeds fuzz/corpus
//
// writes fuzz/corpus/extract/*, fuzz/corpus/convert/* and fuzz/corpus/texts/*. The corpus also
// keeps inputs that fuzzing found to reach new code; those are named by their
// hash and are not made here.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dump/extract_texts.h"
#include "format/language_table.h"
#include "fuzz/extract_input.h"
#include "fuzz/texts_input.h"
#include "tests/textinsert_fixture.h"
#include "tools/data_file_builder.h"

namespace {

namespace fs = std::filesystem;
using textdump::fixture::bytes;
using textdump::fixture::data_file;
using textdump::fixture::encode_utf16le;
using textdump::fixture::encode_vietnamese;
using textdump::fixture::text_entry;
using textdump::fuzzing::encode_built_in_row;
using textdump::fuzzing::encode_made_up_row;
using textdump::fuzzing::row_choice;

// Binary mode keeps 0x0A and 0x1A bytes as they are on Windows. An empty seed succeeds too, since
// writing 0 bytes returns 0, which equals its size.
bool write(const fs::path& path, const bytes& contents) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // The close comes first in the condition so that the file is closed after a short write as
    // well. Its result counts because buffered bytes may reach the disk, or fail to, at the close.
    return std::fclose(file) == 0 && written;
}

// Bytes from `from` up to but not including `to`, both held to the file's end, so that a range
// past it gives fewer bytes or none. `to` is cut first, because `from` is then cut to it: for 10
// bytes, the range 12 to 20 becomes 10 to 10, which is empty. SIZE_MAX as `to` means the whole
// rest.
bytes slice(const bytes& file, std::size_t from, std::size_t to) {
    to = std::min(to, file.size());
    from = std::min(from, to);
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(to));
}

// A table of row S or V laid out by the builder at the row's own offsets,
// cut into the two parts that the target's input holds. `table_bytes` keeps
// only that many bytes of the table, to cut it short.
bytes built_in(row_choice choice, const std::vector<text_entry>& entries,
               std::size_t table_bytes = SIZE_MAX) {
    // Any choice other than s takes the second row, so callers must pass s or v.
    const textdump::language_row& row = textdump::language_table[choice == row_choice::s ? 0 : 1];
    data_file file;
    file.put_table(row.table_offset, row.text_base, entries, 1);
    // Starts at 1 because put_table is given 1 as the first text's place after the text base. Each
    // text then takes its size and one closing byte: texts of 4 and 3 bytes give 1 + 5 + 4 = 10.
    std::size_t texts = 1;
    for (const text_entry& e : entries) {
        texts += e.text.size() + 1;
    }
    // Entries lie 21 bytes apart, and the end marker is one more entry. Three entries give 21 * 4
    // + 17 = 101 bytes, so the seeds that cut the table at 21 * 2 + 36, + 37 and + 38 keep 78, 79
    // and 80 of them.
    const std::size_t table = std::min<std::size_t>(21 * (entries.size() + 1) + 17, table_bytes);
    return encode_built_in_row(choice, slice(file.contents(), row.text_base, row.text_base + texts),
                               slice(file.contents(), row.table_offset, row.table_offset + table));
}

// A table at offset 0 of a small file for a made-up row, with its texts
// right after it.
bytes made_up(row_choice choice, std::uint8_t mode, const std::vector<text_entry>& entries,
              std::size_t file_bytes = SIZE_MAX) {
    data_file file;
    // The first text goes two entries' room past the last entry, clear of the end marker: 8
    // entries put it at 21 * 10 = 210. A `file_bytes` below that cuts the table and drops the
    // texts with it, as 21 * 5 + 2 = 107 does.
    file.put_table(0, 0, entries, static_cast<std::uint32_t>(21 * (entries.size() + 2)));
    return encode_made_up_row(choice, 0, 0, mode, slice(file.contents(), 0, file_bytes));
}

// `count` bytes that go up by `step` and wrap at 256. An odd step passes through all 256 values
// before it repeats, so a few hundred bytes meet every lead byte.
bytes repeat(std::size_t count, std::uint8_t first, std::uint8_t step) {
    bytes out;
    std::uint8_t b = first;
    for (std::size_t i = 0; i < count; ++i) {
        // A zero byte would cut the text short, so 1 stands in for it. `b` itself stays 0 and the
        // series goes on unshifted: from 0x20 in steps of 7, the byte at index 32 is 0x20 + 224 =
        // 256, wrapped to 0 and written as 1, and the next is 7.
        out.push_back(b == 0 ? 1 : b);
        b = static_cast<std::uint8_t>(b + step);
    }
    return out;
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Entries of mode 12, each a pointer and the bytes from 3 bytes after the
// next entry's pointer on: the counts and fields, which run on into the
// entries after it.
bytes counted(const std::vector<std::pair<std::uint32_t, bytes>>& entries,
              std::size_t file_bytes = SIZE_MAX) {
    data_file file;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // The id's last byte is the entry's index, so ids differ for up to 256 entries.
        file.put_entry(0, k, {0, 0, static_cast<std::uint8_t>(k)}, entries[k].first);
    }
    // Fields go in after the pointers, so that a pointer they overlap is
    // theirs.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // 21 * k + 38 is 21 * (k + 1) + 17, so these bytes lie within the next entry's stretch.
        // Entry 0's start at 38 and entry 1's at 59; more than 21 bytes for one entry would be
        // overwritten by the next entry's, if it has some. Cutting the file at 39 keeps entry 0's
        // first count and none of its fields, and cutting it at 38 drops the count as well.
        file.put(21 * k + 38, entries[k].second);
    }
    return encode_made_up_row(row_choice::counted_fields, 0, 0, 12,
                              slice(file.contents(), 0, file_bytes));
}

std::vector<std::pair<std::string, bytes>> extract_seeds() {
    using rc = row_choice;
    // Beside whole pairs, these hold the awkward cases that convert_seeds gives one at a time: a
    // lead byte with nothing after it (0xB0 at the end), bytes outside the table, a trail byte
    // below 0x40 (0xB1 0x30), and a pair whose table cell is zero (0x81 0x7F).
    const std::vector<text_entry> gbk = {
        {{0, 0, 1}, {0x41, 0xB0, 0xA1, 0x42}},
        {{0, 0, 2}, {0xC4, 0xE3, 0xBA, 0xC3}},
        {{0, 0, 3}, {0x41, 0xB0}},
        {{0, 0, 4}, {0x09, 0x41, 0xFF, 0x41}},
        {{0, 0, 5}, {0x80, 0x41, 0x81, 0x20}},
        {{0, 0, 6}, {0xB1, 0x30, 0xA1, 0xAA}},
        {{0, 0, 7}, {0x81, 0x7F, 0x41}},
        {{0, 0, 8}, {0xA8, 0x44, 0x0D, 0xFF, 0x20}},
    };
    // The second and third texts have 3 bytes, so one byte is left over after the last whole
    // UTF-16 unit. The third opens with 0x0D as the low byte of U+4E0D, not as a carriage return,
    // and ends in a lone 0x0A. None holds a zero byte, which would cut it.
    const std::vector<text_entry> raw = {
        {{0x01, 0x2A, 0xFF}, encode_utf16le("你好")},
        {{0, 0, 2}, {0x41, 0x42, 0x43}},
        {{0, 0, 3}, {0x0D, 0x4E, 0x0A}},
    };
    // The letter a name starts with tells the row: s and v are built-in rows, g is double_byte, c
    // is counted_fields and e is letter_e.
    return {
        {"s-empty-file", encode_built_in_row(rc::s, {}, {})},
        {"s-table-offset-past-the-end", encode_built_in_row(rc::s, repeat(40, 0x41, 1), {})},
        {"s-texts", built_in(rc::s, raw)},
        // A text that holds the bytes of a line end, quote and carriage return.
        {"s-line-end-inside-a-text",
         built_in(rc::s, {{{0, 0, 1}, {0x22, 0x00, 0x0D, 0x00, 0x22, 0x00, 0x0D}},
                          {{0, 0, 2}, {0x22, 0x0D, 0x22}}})},
        {"s-zero-byte-cuts-a-text", built_in(rc::s, {{{0, 0, 1}, {0x41, 0x00, 0x42, 0x43}}})},
        {"s-text-longer-than-256-bytes", built_in(rc::s, {{{0, 0, 1}, repeat(301, 0x20, 7)}})},
        {"s-table-cut-inside-a-pointer", built_in(rc::s, raw, 21 * 2 + 36)},
        {"s-table-cut-before-the-last-pointer-byte", built_in(rc::s, raw, 21 * 2 + 37)},
        {"s-table-cut-after-a-pointer", built_in(rc::s, raw, 21 * 2 + 38)},
        {"s-texts-past-the-end",
         [] {
             data_file table;
             // The texts part of this input is empty, so pointers a megabyte past the text base
             // have no bytes behind them. They are 9 and 1 apart, which is room for a text of 8
             // bytes and for an empty one, each with its closing byte.
             table.put_entry(0, 0, {0, 0, 1}, 0x100000);
             table.put_entry(0, 1, {0, 0, 2}, 0x100009);
             table.put_entry(0, 2, {0, 0, 3}, 0x10000A);
             table.put_entry(0, 3, {0, 0, 0}, 0);
             return encode_built_in_row(rc::s, {}, table.contents());
         }()},
        {"v-sentences", built_in(rc::v, {{{0, 0, 1}, encode_vietnamese("Xin chào thế giới")},
                                         {{0, 1, 0x10}, encode_vietnamese("Tiếng Việt\ncó dấu")},
                                         {{0xAB, 0xCD, 0xEF}, encode_vietnamese("Đường về")}})},
        {"v-unmapped-bytes-cut-texts",
         built_in(rc::v, {{{0, 0, 1}, {0x41, 0x5F, 0x42}}, {{0, 0, 2}, {0x8E, 0x41}}})},
        {"v-every-byte", built_in(rc::v, {{{0, 0, 1}, repeat(255, 1, 1)}})},
        {"v-empty-and-negative-lengths",
         [] {
             data_file table;
             // The distances from each pointer to the next are 0, 1, -12 and 13. As a text takes
             // its size and one closing byte, 1 is an empty text, while 0 and -12 leave a length
             // below zero. All pointers lie inside the 0x20 text bytes given below.
             table.put_entry(0, 0, {0, 0, 1}, 0x10);
             table.put_entry(0, 1, {0, 0, 2}, 0x10);
             table.put_entry(0, 2, {0, 0, 3}, 0x11);
             table.put_entry(0, 3, {0, 0, 4}, 0x05);
             table.put_entry(0, 4, {0, 0, 5}, 0x12);
             table.put_entry(0, 5, {0, 0, 0}, 0);
             return encode_built_in_row(rc::v, repeat(0x20, 0x61, 1), table.contents());
         }()},
        // No texts, so the file ends inside the table and the texts read 0xFF.
        {"v-table-without-end-marker",
         [] {
             data_file table;
             table.put_entry(0, 0, {0, 0, 1}, 0x10);
             table.put_entry(0, 1, {0, 0, 2}, 0x14);
             table.put_entry(0, 2, {0, 0, 3}, 0x15);
             return encode_built_in_row(rc::v, {}, table.contents());
         }()},
        {"g-double-byte-pairs", made_up(rc::double_byte, 2, gbk)},
        {"g-table-cut", made_up(rc::double_byte, 2, gbk, 21 * 5 + 2)},
        {"g-every-pair-lead", made_up(rc::double_byte, 2, {{{0, 0, 1}, repeat(400, 0x80, 3)}})},
        {"c-counts-zero", counted({{1, {}}, {2, {}}, {3, {}}, {0, {}}})},
        {"c-counts-2-1-3",
         counted({{1, {2, 'a', 'b', 1, 'c', 0, 0, 3, 'd', 'e', 'f'}}, {2, {}}, {0, {}}})},
        {"c-quotes-in-fields",
         counted({{1, {1, '"', 2, '"', ',', 9, 9, 1, '"'}}, {2, {}}, {3, {}}, {0, {}}})},
        {"c-fields-past-the-end", counted({{1, {200}}, {2, {}}}, 21 + 17 + 1)},
        {"c-counts-past-the-end", counted({{1, {}}, {2, {}}}, 21 + 17)},
        {"e-raw", made_up(rc::letter_e, 22, raw)},
        {"e-single-byte", made_up(rc::letter_e, 1, {{{0, 0, 1}, {0x41, 0x7B, 0xFF}}})},
        {"e-double-byte", made_up(rc::letter_e, 2, gbk)},
        {"e-counted-fields",
         [] {
             bytes input = counted({{1, {1, 'x', 1, 'y', 0, 0, 1, 'z'}}, {2, {}}, {0, {}}});
             // counted() has written its own row choice into the input, so the choice in byte 0 is
             // replaced and byte 3 is set to mode 12. These two places must follow the layout that
             // encode_made_up_row writes.
             input[0] = static_cast<std::uint8_t>(rc::letter_e);
             input[3] = 12;
             return input;
         }()},
        // A table that does not start at the start of the file.
        {"g-table-at-an-offset-texts-at-a-base",
         [] {
             data_file file;
             // Pointers count from the text base, so the first text lies at 0x20 + 0x80 = 0xA0,
             // clear of the table that starts at 0x30. With both offsets other than 0, a reader
             // that mixes them up gets other bytes.
             file.put_table(0x30, 0x20, {{{0, 0, 1}, {0x41, 0xB0, 0xA1}}, {{0, 0, 2}, {0x42}}},
                            0x80);
             return encode_made_up_row(rc::double_byte, 0x30, 0x20, 0, file.contents());
         }()},
    };
}

// The convert target's input is one mode byte and then the text. The seed named "empty" is made
// without this, so it lacks even the mode.
bytes convert_seed(std::uint8_t mode, const bytes& text) {
    return join({{mode}, text});
}

std::vector<std::pair<std::string, bytes>> convert_seeds() {
    return {
        {"empty", {}},
        {"single-byte-letters", convert_seed(1, {0x41, 0x5E, 0x60, 0x7B, 0x7C, 0xFF})},
        {"single-byte-unmapped-cut", convert_seed(1, {0x41, 0x5F, 0x42, 0x8E, 0x43})},
        {"single-byte-every-byte", convert_seed(1, repeat(255, 1, 1))},
        {"double-byte-pairs", convert_seed(2, {0x41, 0xB0, 0xA1, 0x42, 0xC4, 0xE3, 0xBA, 0xC3})},
        {"double-byte-lone-last-byte", convert_seed(2, {0x41, 0xB0})},
        {"double-byte-outside-the-table",
         convert_seed(2, {0x09, 0x41, 0xFF, 0x41, 0x80, 0x41, 0x81, 0x20})},
        {"double-byte-trail-below-0x40", convert_seed(2, {0xB1, 0x30, 0xFF, 0x20})},
        {"double-byte-zero-cell", convert_seed(2, {0x81, 0x7F, 0x41})},
        {"double-byte-dashes", convert_seed(2, {0xA1, 0xAA, 0xA8, 0x44, 0xA1, 0xA4})},
        {"double-byte-many-leads", convert_seed(2, repeat(600, 0x80, 3))},
        {"raw-even", convert_seed(22, {0x41, 0x42, 0x43, 0x44})},
        {"raw-odd", convert_seed(22, {0x41, 0x42, 0x43})},
        {"raw-zero-byte-is-refused", convert_seed(22, {0x41, 0x00, 0x42})},
        {"raw-long-odd", convert_seed(0, repeat(301, 0x20, 5))},
        {"mode-12-is-raw", convert_seed(12, {0x22, 0x2C, 0x0A})},
        {"mode-255-is-raw", convert_seed(255, {0xFF, 0xFE, 0xFD})},
    };
}

// textdump's output for data file `choice` of the texts target.
bytes dump_of(std::size_t choice) {
    // The row must be the one that the data file of this choice was made for, so both come from
    // the same `choice`.
    const textdump::language_row& row =
        textdump::fuzzing::texts_rows[choice % textdump::fuzzing::texts_row_count];
    const textdump::input_file file(textdump::fuzzing::texts_data_file(choice));
    textdump::output_sink output;
    textdump::console_stream notices;
    textdump::extract_texts(file, output, row, row.letter, notices);
    // Closed before its bytes are taken, the same order in which the fuzz target uses its sink.
    output.close();
    return output.memory();
}

// The dump of each data file as it is; for the files with awkward texts also
// the same lines saved in other forms, edited, and damaged in the ways
// editors and people damage them.
std::vector<std::pair<std::string, bytes>> texts_seeds() {
    using textdump::texts_line_end;
    using textdump::transformation_format;
    using textdump::testing::texts_file_of;
    using textdump::testing::texts_form;
    using textdump::testing::texts_line;
    using textdump::testing::units_of;
    namespace fz = textdump::fuzzing;
    // Indexed by choice / texts_row_count: the choices run through all rows with the first shape,
    // then through all rows with the second, and so on. A further shape of data file needs a name
    // here, or the index runs past the end.
    const char* const shapes[] = {"awkward", "no-texts", "one-long-text"};
    std::vector<std::pair<std::string, bytes>> seeds;
    for (std::size_t choice = 0; choice < fz::texts_data_files; ++choice) {
        const char letter = fz::texts_rows[choice % fz::texts_row_count].letter;
        const std::string name = std::string(1, static_cast<char>(letter - 'A' + 'a')) + "-" +
                                 shapes[choice / fz::texts_row_count];
        const bytes dumped = dump_of(choice);
        // The first byte of the input picks the data file and the rest is the texts file, so each
        // seed is read against the file whose dump it came from.
        const auto seed = [&](const std::string& what, const bytes& texts) {
            seeds.emplace_back(name + "-" + what,
                               join({{static_cast<std::uint8_t>(choice)}, texts}));
        };
        seed("as-dumped", dumped);
        // Choices from here on are the other shapes. They may have too few lines for the edits
        // below, which index the first four.
        if (choice >= fz::texts_row_count) {
            continue;
        }
        const std::vector<texts_line> lines = textdump::testing::lines_of_dump(dumped);
        // Adds no seed when the form cannot carry the lines, so the set of names can differ from
        // one data file to the next.
        const auto saved = [&](const std::string& what, const std::vector<texts_line>& edited,
                               const texts_form& form) {
            if (const std::optional<bytes> texts = texts_file_of(edited, form)) {
                seed(what, *texts);
            }
        };
        // The third value says whether the file starts with a byte order mark. With `no_mark`
        // below, the forms cover UTF-8 and both UTF-16 byte orders, and line ends of LF, CR LF and
        // CR.
        const texts_form utf8_lf{transformation_format::utf8, texts_line_end::lf, false, true};
        const texts_form utf8_cr_lf{transformation_format::utf8, texts_line_end::cr_lf, true,
                                    false};
        const texts_form utf16be{transformation_format::utf16be, texts_line_end::cr, true, true};
        const texts_form utf16le_lf{transformation_format::utf16le, texts_line_end::lf, false,
                                    false};
        saved("utf8-lf", lines, utf8_lf);
        saved("utf8-cr-lf-mark", lines, utf8_cr_lf);
        saved("utf16be-mark", lines, utf16be);
        saved("utf16le-lf-no-mark", lines, utf16le_lf);
        {
            const texts_form no_mark{transformation_format::utf16be, texts_line_end::cr_lf, false,
                                     true};
            saved("utf16be-no-mark", lines, no_mark);
        }
        std::vector<texts_line> edited = lines;
        // The ids and the number of lines stay as they were; the texts alone change. This one
        // mixes characters of one to four UTF-8 bytes, among them U+1F600, a surrogate pair in
        // UTF-16, and a combining tilde. The next two hold a line feed inside a text and no text
        // at all.
        edited[0].text = units_of("~A€😀上一\u0303Đường");
        edited[1].text = units_of("a\nb");
        edited[2].text.clear();
        // Decomposed: D with stroke, u, horn, o, horn, grave, n, g.
        edited[3].text = units_of("\u0110u\u031Bo\u031B\u0300ng");
        saved("edited", edited, texts_form{});
        saved("edited-utf8", edited, utf8_cr_lf);
        {
            // These three break the match between the lines and the table's ids in different ways:
            // one line too few, one too many, and the right number in the wrong order.
            std::vector<texts_line> missing = lines;
            missing.pop_back();
            saved("line-missing", missing, utf8_lf);
            std::vector<texts_line> extra = lines;
            extra.push_back({"000000", u"x"});
            saved("line-extra", extra, utf8_lf);
            std::vector<texts_line> swapped = lines;
            std::swap(swapped[0], swapped[1]);
            saved("lines-swapped", swapped, utf8_lf);
        }
        // UTF-8 cannot carry the lone surrogate of a raw copy's texts.
        if (const std::optional<bytes> utf8_texts = texts_file_of(lines, utf8_lf)) {
            const bytes& utf8 = *utf8_texts;
            // After the first line's third quote.
            const std::size_t text_at = 10;
            // Different ways of not being UTF-8: 0xE0 0x80 starts an overlong form, 0xC0 and 0xFF
            // occur in no valid text, 0xED 0xA0 0x80 spells the surrogate U+D800, and 0xF4 0x90
            // starts a value above U+10FFFF.
            seed("utf8-not-utf8", join({slice(utf8, 0, text_at),
                                        {0xE0, 0x80, 0xC0, 0xFF, 0xED, 0xA0, 0x80, 0xF4, 0x90},
                                        slice(utf8, text_at, utf8.size())}));
            seed("utf8-line-feeds-after-the-last", join({utf8, {0x0A, 0x0A}}));
            seed("utf8-end-of-file-byte-after-the-last", join({utf8, {0x1A}}));
            seed("utf8-cut-inside-a-line", slice(utf8, 0, utf8.size() / 2));
            {
                // The last text, which is empty, as spreadsheets write it.
                std::vector<texts_line> before_last = lines;
                const texts_line last = before_last.back();
                before_last.pop_back();
                // An id in quotes, a comma and the line end, with no quotes for the empty text.
                const bytes head = {'"',
                                    static_cast<std::uint8_t>(last.id[0]),
                                    static_cast<std::uint8_t>(last.id[1]),
                                    static_cast<std::uint8_t>(last.id[2]),
                                    static_cast<std::uint8_t>(last.id[3]),
                                    static_cast<std::uint8_t>(last.id[4]),
                                    static_cast<std::uint8_t>(last.id[5]),
                                    '"',
                                    ',',
                                    '\n'};
                // The result can be used unchecked: this form has carried all the lines, so it
                // carries them without the last one too.
                seed("utf8-spreadsheet-empty-text",
                     join({*texts_file_of(before_last, utf8_lf), head}));
            }
            {
                bytes mixed = utf8;
                for (std::size_t i = 0, seen = 0; i < mixed.size(); ++i) {
                    // `seen` goes up at line feeds alone and equals 3 once, so one 0x0A becomes
                    // 0x0D and the others stay. Byte by byte is enough, since in UTF-8 0x0A is not
                    // part of a longer character. With fewer than three line feeds nothing
                    // changes.
                    if (mixed[i] == 0x0A && ++seen == 3) {
                        mixed[i] = 0x0D;
                    }
                }
                seed("utf8-mixed-line-ends", mixed);
            }
        }
        seed("utf16-odd-byte-count", join({dumped, {0x41}}));
        // The last 4 bytes, the closing quote and the carriage return in UTF-16LE, are taken off
        // and put back after 0x00 0xDC. That is the low surrogate U+DC00 with no high one before
        // it, as the last text's last unit.
        seed("utf16-lone-surrogate",
             join({slice(dumped, 0, dumped.size() - 4), {0x00, 0xDC, 0x22, 0x00, 0x0D, 0x00}}));
        seed("utf16-line-end-after-the-last", join({dumped, {0x0A, 0x00}}));
        seed("empty", {});
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const fs::path root(argv[1]);
    // All seeds are built in memory before the first is written. Each target's name is its folder
    // under the root.
    const std::pair<const char*, std::vector<std::pair<std::string, bytes>>> targets[] = {
        {"extract", extract_seeds()}, {"convert", convert_seeds()}, {"texts", texts_seeds()}};
    for (const auto& [target, seeds] : targets) {
        // A folder that exists already is fine. Seeds of the same name are overwritten and other
        // files in it stay, among them the inputs that fuzzing found.
        fs::create_directories(root / target);
        for (const auto& [name, contents] : seeds) {
            if (!write(root / target / name, contents)) {
                std::fprintf(stderr, "cannot write %s\n", (root / target / name).string().c_str());
                // Stops at the first file that fails and leaves those already written; a wrong
                // command line returns 2 instead.
                return 1;
            }
        }
    }
    return 0;
}

// Writes a small sample data file with a table for each built-in language.
//
//   make_sample FILE
#include <cstdio>

#include "format/language_table.h"
#include "tools/data_file_builder.h"

using textdump::fixture::data_file;
using textdump::fixture::encode_utf16le;
using textdump::fixture::encode_vietnamese;
using textdump::fixture::text_entry;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample FILE\n");
        return 2;
    }
    const textdump::language_row& s = *textdump::find_language(textdump::language_table, 'S');
    const textdump::language_row& v = *textdump::find_language(textdump::language_table, 'V');

    data_file file;
    // Row V: Vietnamese sentences in the 8-bit set.
    file.put_table(v.table_offset, v.text_base,
                   {
                       {{0x00, 0x00, 0x01}, encode_vietnamese("Xin chào thế giới")},
                       {{0x00, 0x00, 0x02}, encode_vietnamese("Cảm ơn bạn rất nhiều!")},
                       {{0x00, 0x00, 0x03}, encode_vietnamese("Hà Nội là thủ đô của Việt Nam.")},
                       // A line break inside a text comes out as a blank.
                       {{0x00, 0x01, 0x10}, encode_vietnamese("Tiếng Việt\ncó dấu")},
                       {{0x00, 0x01, 0x11}, {}},
                       // Identifier nibbles above 9 are written as ':' to '?'.
                       {{0x01, 0x2A, 0xFF}, encode_vietnamese("Đường về quê hương")},
                   },
                   0x10);
    // Row S: texts stored as UTF-16LE byte pairs, copied as they stand.
    file.put_table(s.table_offset, s.text_base,
                   {
                       {{0x00, 0x00, 0x01}, encode_utf16le("你好，世界")},
                       {{0x00, 0x00, 0x02}, encode_utf16le("中文字幕")},
                       {{0x00, 0x00, 0x03}, encode_utf16le("謝謝")},
                   },
                   0x100);
    if (!file.write(argv[1])) {
        std::fprintf(stderr, "make_sample: cannot write '%s'\n", argv[1]);
        return 2;
    }
    return 0;
}

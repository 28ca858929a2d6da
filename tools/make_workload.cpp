// Writes a data file for timing whole runs: one table of ENTRIES entries for
// the language LETTER, with texts of 26-38 bytes after the table. With
// 300000 entries the table is 6.3 MB and the texts about 9.6 MB, which is
// close to what 24-bit pointers can reach. TEXTS, if given, receives the
// texts alone, one after the other, for converting them with iconv.
//
//   make_workload [--texts=KIND] ENTRIES LETTER OUTPUT [TEXTS]
//
// KIND is what a single-byte row's texts are, by the share of their bytes
// that the set's table covers: syllables (the default, about 16 %), ascii
// (0 %), prose (Vietnamese prose, about 20 %), dense (60 %) or letters
// (100 %).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "format/language_table.h"
#include "tools/workload.h"

namespace {

bool write_bytes(const std::string& path, const textdump::workload::bytes& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    using textdump::workload::single_byte_texts;
    single_byte_texts kind = single_byte_texts::syllables;
    if (argc > 1 && std::strncmp(argv[1], "--texts=", 8) == 0) {
        const char* wanted = argv[1] + 8;
        bool known = false;
        for (const single_byte_texts k :
             {single_byte_texts::syllables, single_byte_texts::ascii, single_byte_texts::prose,
              single_byte_texts::dense, single_byte_texts::letters}) {
            if (std::strcmp(wanted, textdump::workload::single_byte_texts_name(k)) == 0) {
                kind = k;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "make_workload: no kind of texts '%s'\n", wanted);
            return 2;
        }
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_workload [--texts=KIND] ENTRIES LETTER OUTPUT [TEXTS]\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long entries = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "make_workload: '%s' is not a number of entries\n", argv[1]);
        return 2;
    }
    const textdump::language_row* row =
        textdump::find_language(textdump::language_table, argv[2][0]);
    if (row == nullptr) {
        std::fprintf(stderr, "make_workload: no language '%s'\n", argv[2]);
        return 2;
    }
    try {
        const textdump::workload::data_file_workload workload = textdump::workload::make_data_file(
            *row, static_cast<std::size_t>(entries), 1, {}, kind);
        if (!workload.file.write(argv[3])) {
            std::fprintf(stderr, "make_workload: cannot write '%s'\n", argv[3]);
            return 2;
        }
        if (argc == 5 && !write_bytes(argv[4], workload.texts)) {
            std::fprintf(stderr, "make_workload: cannot write '%s'\n", argv[4]);
            return 2;
        }
        std::fprintf(stderr, "%s: %llu entries, %zu bytes of texts, %zu bytes in all\n", argv[3],
                     entries, workload.texts.size(), workload.file.contents().size());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "make_workload: %s\n", e.what());
        return 2;
    }
    return 0;
}

// textinsert's work in memory, for the tests and fuzz targets: a data file
// and a texts file given as bytes, named in.dat and texts.txt in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/language_table.h"
#include "insert/insert_texts.h"
#include "platform/console.h"
#include "platform/input_file.h"

namespace textdump::testing {

struct inserted {
    std::optional<insertion> done;
    std::vector<std::uint8_t> file;  // the new file, when done
    std::string messages;            // what went to standard error
};

inline inserted insert_in_memory(const std::vector<std::uint8_t>& in,
                                 std::span<const std::uint8_t> texts, const language_row& row,
                                 char letter) {
    console_stream err;
    inserted result{
        insert_texts(input_file(in, "in.dat"),
                     input_file(std::vector<std::uint8_t>(texts.begin(), texts.end()), "texts.txt"),
                     row, letter, err),
        {},
        {}};
    result.messages = err.memory();
    if (result.done) {
        const auto size = static_cast<std::size_t>(result.done->file.size());
        const std::uint8_t* all = result.done->file.bytes_at(0, size);
        result.file.assign(all, all + size);
    }
    return result;
}

}  // namespace textdump::testing

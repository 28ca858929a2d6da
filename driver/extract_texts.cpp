#include "driver/extract_texts.h"

#include <array>
#include <cstring>

#include "conversion/text_reader.h"
#include "driver/counted_fields.h"

namespace textdump {

namespace {

constexpr std::uint64_t entry_size = 21;
constexpr std::uint64_t id_offset = 11;
constexpr std::uint64_t pointer_offset = 14;
// The next entry's pointer, read as the end test of this one.
constexpr std::uint64_t next_pointer_offset = entry_size + pointer_offset;

constexpr std::uint8_t separator[] = {'"', 0, ',', 0, '"', 0};
constexpr std::uint8_t line_end[] = {'"', 0, '\r', 0};

}  // namespace

std::int32_t read_be24(const std::uint8_t* bytes) {
    return bytes[0] * 65536 + bytes[1] * 256 + bytes[2];
}

namespace {

// The digit form of every byte: '0' + high nibble, then '0' + low nibble,
// each a UTF-16LE unit. Nibbles 10-15 become ':' to '?'.
constexpr std::array<std::array<std::uint8_t, 4>, 256> make_digit_forms() {
    std::array<std::array<std::uint8_t, 4>, 256> forms{};
    for (int b = 0; b < 256; ++b) {
        forms[static_cast<std::size_t>(b)] = {static_cast<std::uint8_t>((b >> 4) + 0x30), 0,
                                              static_cast<std::uint8_t>((b & 0x0F) + 0x30), 0};
    }
    return forms;
}

constexpr std::array<std::array<std::uint8_t, 4>, 256> digit_form = make_digit_forms();

}  // namespace

walk_result extract_texts(const input_file& input, output_sink& output, const language_row& row,
                          char letter, console_stream& notices) {
    if (letter != 'E') {
        output.put(0xFF);
        output.put(0xFE);
    }
    std::int32_t record_total = 0;
    notices.print("Read from 0x%06x\n", static_cast<unsigned>(row.table_offset));

    text_state state;
    walk_end end = walk_end::end_marker;
    const std::uint64_t table = row.table_offset;
    for (std::uint64_t entry = table;; entry += entry_size) {
        // Without its zero end marker the table would run on past the end of
        // the file for ever; it ends where the next pointer is not wholly in
        // the file, and that entry is not written.
        const std::uint64_t next_at = entry + next_pointer_offset;
        if (next_at + 3 > input.size()) {
            notices.print(
                "textdump: entry table of input file '%s' runs into the end of the file at "
                "offset 0x%06llx without its zero end marker\n",
                input.name().c_str(), static_cast<unsigned long long>(next_at));
            end = walk_end::end_of_file;
            break;
        }
        // The identifier, the start pointer and the next entry's pointer,
        // which the test above put wholly inside the file.
        const std::uint8_t* fields =
            input.bytes_at(entry + id_offset, next_at + 3 - entry - id_offset);
        const std::uint8_t* id = fields;
        const std::int32_t start = read_be24(fields + (pointer_offset - id_offset));
        const std::int32_t next = read_be24(fields + (next_pointer_offset - id_offset));
        if (next == 0) {
            break;
        }
        const std::int32_t length = next - start - 1;

        if (row.mode == mode_counted_fields) {
            write_counted_fields(input, next_at + 3, output);
            record_total += 2;
        } else {
            // Opening quote, the digits and the separator, written in place.
            constexpr std::size_t head_size = 2 + 12 + sizeof separator;
            std::uint8_t* head = output.room(head_size);
            head[0] = '"';
            head[1] = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                std::memcpy(head + 2 + 4 * i, digit_form[id[i]].data(), 4);
            }
            std::memcpy(head + 14, separator, sizeof separator);
            output.commit(head_size);
            read_and_emit_text(input,
                               std::uint64_t{row.text_base} + static_cast<std::uint32_t>(start),
                               length, output, row.mode, record_total, state, notices);
            output.put(line_end, sizeof line_end);
            record_total += 1;
        }
        if (!output.ok()) {
            return {walk_end::output_failed, record_total};
        }
    }

    if (!output.flush()) {
        return {walk_end::output_failed, record_total};
    }
    // An input whose size changed under the walk (one cut short reads as
    // zeros from the cut on) may not have given the lines of its table, and
    // no total counts them.
    if (input.changed_size()) {
        return {walk_end::input_changed, record_total};
    }
    notices.print("Total= %d\n", static_cast<int>(record_total));
    return {end, record_total};
}

}  // namespace textdump

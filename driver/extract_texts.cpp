#include "driver/extract_texts.h"

#include <array>
#include <bit>
#include <cstring>

#include "driver/counted_fields.h"
#include "driver/entry_table.h"
#include "driver/text_reader.h"

namespace textdump {

namespace {

using namespace entry_table;

// The 24-bit big-endian number in the three bytes at `bytes`, first byte
// most significant.
std::int32_t read_be24(const std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        // One load of the byte before and the three, which both pointer
        // fields of an entry have inside the entry.
        std::uint32_t word;
        std::memcpy(&word, bytes - 1, 4);
        return static_cast<std::int32_t>(__builtin_bswap32(word) & 0xFFFFFF);
    } else {
        return bytes[0] * 65536 + bytes[1] * 256 + bytes[2];
    }
}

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

// The start of one UTF-16 line, written in place: the opening quote, the
// identifier's six digits and the separator, from this form with the digits
// left to fill (one 16-byte and one 4-byte store).
constexpr std::uint8_t head_form[] = {'"', 0, '0', 0, '0', 0, '0', 0, '0', 0,
                                      '0', 0, '0', 0, '"', 0, ',', 0, '"', 0};
constexpr std::size_t head_size = sizeof head_form;
static_assert(head_size == 2 + 12 + sizeof separator);

inline void write_head(std::uint8_t* out, const std::uint8_t* id) {
    std::memcpy(out, head_form, head_size);
    std::memcpy(out + 2, digit_form[id[0]].data(), 4);
    std::memcpy(out + 6, digit_form[id[1]].data(), 4);
    std::memcpy(out + 10, digit_form[id[2]].data(), 4);
}

// The longest text whose whole line is written in one piece of the output's
// buffer; longer ones are written part by part.
constexpr std::size_t longest_in_one_piece =
    (output_sink::capacity - head_size - sizeof line_end - 18) / 2;

struct walked {
    // The entries written: up to the end marker, or `walkable`, or the entry
    // whose writing failed.
    std::uint64_t entries;
    bool output_failed;
};

// The UTF-16 lines of the first `walkable` entries at `entries`, up to the
// end marker.
walked walk_lines(output_sink& output, text_reader& reader, std::uint64_t text_base,
                  const std::uint8_t* entries, std::uint64_t walkable) {
    // The lines are written at a cursor of the walk's own into the output's
    // buffer, handed back to the output only where it must write itself.
    std::uint8_t* out = output.room(0);
    const std::uint8_t* limit = output.buffer_end();
    std::uint64_t k = 0;
    for (; k < walkable; ++k) {
        const std::uint8_t* entry = entries + k * entry_size;
        const std::int32_t next = read_be24(entry + next_pointer_offset);
        if (next == 0) {
            break;
        }
        // Each line before this one counts one.
        const auto record_total = static_cast<std::int32_t>(k);
        const std::int32_t start = read_be24(entry + pointer_offset);
        const std::int32_t length = next - start - 1;
        const std::uint64_t text_at = text_base + static_cast<std::uint32_t>(start);
        // The common line in one piece: head, the text's units converted in
        // place, and the line end.
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        std::size_t kept = text_reader::not_in_place;
        if (n <= longest_in_one_piece) {
            const std::size_t most = head_size + conversion_room(n) + sizeof line_end;
            if (most > static_cast<std::size_t>(limit - out)) {
                output.commit_until(out);
                out = output.room(most);
                if (!output.ok()) {
                    return {k, true};
                }
            }
            write_head(out, entry + id_offset);
            kept = n == 0 ? 0 : reader.emit_in_place(text_at, n, out + head_size, record_total);
            if (kept != text_reader::not_in_place) {
                std::memcpy(out + head_size + kept, line_end, sizeof line_end);
                out += head_size + kept + sizeof line_end;
            }
        }
        if (kept == text_reader::not_in_place) {
            output.commit_until(out);
            write_head(output.room(head_size), entry + id_offset);
            output.commit(head_size);
            reader.emit_through_buffer(text_at, n, record_total);
            output.put(line_end, sizeof line_end);
            out = output.room(0);
            if (!output.ok()) {
                return {k + 1, true};
            }
        }
    }
    output.commit_until(out);
    return {k, !output.ok()};
}

// The counted-field lines of the same entries.
walked walk_counted_fields(const input_file& input, output_sink& output, std::uint64_t table,
                           const std::uint8_t* entries, std::uint64_t walkable) {
    std::uint64_t k = 0;
    for (; k < walkable; ++k) {
        if (read_be24(entries + k * entry_size + next_pointer_offset) == 0) {
            break;
        }
        write_counted_fields(input, table + k * entry_size + next_pointer_offset + 3, output);
        if (!output.ok()) {
            return {k + 1, true};
        }
    }
    return {k, false};
}

}  // namespace

walk_result extract_texts(const input_file& input, output_sink& output, const language_row& row,
                          char letter, console_stream& notices) {
    if (letter != 'E') {
        output.put(0xFF);
        output.put(0xFE);
    }
    notices.print("Read from 0x%06x\n", static_cast<unsigned>(row.table_offset));

    // Without its zero end marker the table would run on past the end of the
    // file for ever; it ends where the next entry's pointer is not wholly in
    // the file, and that entry is not written. So the entries that can be
    // walked are known before the walk, and each is read in place.
    const std::uint64_t table = row.table_offset;
    const std::uint64_t size = input.size();
    const std::uint64_t walkable = size >= table + next_pointer_offset + 3
                                       ? (size - table - next_pointer_offset - 3) / entry_size + 1
                                       : 0;
    const std::uint8_t* const entries =
        walkable == 0
            ? nullptr
            : input.bytes_at(table, (walkable - 1) * entry_size + next_pointer_offset + 3);

    const bool counted = row.mode == mode_counted_fields;
    text_reader reader(input, output, notices, encoding_of(row.mode));
    const walked done = counted ? walk_counted_fields(input, output, table, entries, walkable)
                                : walk_lines(output, reader, row.text_base, entries, walkable);
    const std::uint64_t k = done.entries;
    // A counted-field line counts two.
    const auto record_total = static_cast<std::int32_t>(counted ? 2 * k : k);
    if (done.output_failed) {
        return {walk_end::output_failed, record_total};
    }

    walk_end end = walk_end::end_marker;
    if (k == walkable) {
        end = walk_end::end_of_file;
        notices.print(
            "textdump: entry table of input file '%s' runs into the end of the file at "
            "offset 0x%06llx without its zero end marker\n",
            input.name().c_str(),
            static_cast<unsigned long long>(table + k * entry_size + next_pointer_offset));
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

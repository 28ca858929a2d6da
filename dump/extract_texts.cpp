#include "dump/extract_texts.h"

#include <array>
#include <bit>
#include <cstring>

#include "dump/counted_fields.h"
#include "dump/text_reader.h"
#include "format/entry_table.h"

namespace textdump {

namespace {

using namespace entry_table;
using line_format::utf16le::head_size;
using line_format::utf16le::line_end;
using line_format::utf16le::write_line_head;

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
        const auto next = static_cast<std::int32_t>(read_be24(entry + next_pointer_offset));
        if (next == 0) {
            break;
        }
        // Each line before this one counts one.
        const auto record_total = static_cast<std::int32_t>(k);
        const auto start = static_cast<std::int32_t>(read_be24(entry + pointer_offset));
        const std::int32_t length = next - start - 1;
        const std::uint64_t text_at = text_base + static_cast<std::uint32_t>(start);
        // The common line in one piece: head, the text's units converted in
        // place, and the line end.
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        std::size_t kept = text_reader::not_in_place;
        if (n <= longest_in_one_piece) {
            const std::size_t most = head_size + decode_room(n) + sizeof line_end;
            if (most > static_cast<std::size_t>(limit - out)) {
                output.commit_until(out);
                out = output.room(most);
                if (!output.ok()) {
                    return {k, true};
                }
            }
            write_line_head(out, entry + id_offset);
            kept = n == 0 ? 0 : reader.emit_in_place(text_at, n, out + head_size, record_total);
            if (kept != text_reader::not_in_place) {
                std::memcpy(out + head_size + kept, line_end, sizeof line_end);
                out += head_size + kept + sizeof line_end;
            }
        }
        if (kept == text_reader::not_in_place) {
            output.commit_until(out);
            write_line_head(output.room(head_size), entry + id_offset);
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
        write_counted_fields(input, end_test_offset(table, k) + 3, output);
        if (!output.ok()) {
            return {k + 1, true};
        }
    }
    return {k, false};
}

}  // namespace

walk_result extract_texts(const input_file& input, output_sink& output, const language_row& row,
                          char letter, console_stream& notices) {
    if (line_format::writes_byte_order_mark(letter)) {
        output.put(line_format::byte_order_mark, sizeof line_format::byte_order_mark);
    }
    notices.print("Read from 0x%06x\n", static_cast<unsigned>(row.table_offset));

    // The entries that can be walked are known before the walk, and each is
    // read in place.
    const std::uint64_t table = row.table_offset;
    const std::uint64_t walkable = reachable_entries(input.size(), table);
    const std::uint8_t* const entries =
        walkable == 0 ? nullptr
                      : input.bytes_at(table, static_cast<std::size_t>(reachable_bytes(walkable)));

    const bool counted = row.mode == mode_counted_fields;
    text_reader reader(input, output, notices, character_set_of(row.mode));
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
        notices.print("textdump: %s\n",
                      table_runs_out(input.name(), end_test_offset(table, k)).c_str());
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

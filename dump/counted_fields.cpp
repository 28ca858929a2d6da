/*
 * Turns three length-prefixed fields of the input into one quoted line, passing a single running
 * position by reference so that each read starts where the last one stopped.
 */
#include "dump/counted_fields.h"

namespace textdump {

namespace {

// A count read past the end of the file is zero.
std::size_t read_count(const input_file& input, std::uint64_t& position) {
    const int count = input.byte_at(position++);
    return count == end_of_file ? 0 : static_cast<std::size_t>(count);
}

// Leaves `position` just after the field: a count of 3 at offset 10 moves it to 14.
void copy_field(const input_file& input, std::uint64_t& position, output_sink& output) {
    // Room for the largest count one byte can hold.
    std::uint8_t field[255];
    const std::size_t count = read_count(input, position);
    input.read_at(position, count, field);
    output.put(field, count);
    position += count;
}

constexpr std::uint8_t field_separator[] = {'"', ',', '"'};

}  // namespace

void write_counted_fields(const input_file& input, std::uint64_t position, output_sink& output) {
    output.put('"');
    copy_field(input, position, output);
    output.put(field_separator, sizeof field_separator);
    copy_field(input, position, output);
    // Without this step the first skipped byte would be taken for the third field's count.
    position += 2;
    output.put(field_separator, sizeof field_separator);
    copy_field(input, position, output);
    output.put('"');
    output.put('\n');
}

}  // namespace textdump

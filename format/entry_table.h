// The data file's entry table and the line textdump writes for each entry:
// the one description of the format that the walk reads by, the inserter
// rewrites by, and the texts files are checked against.
//
// Entry k of the table at T is 21 bytes at T + 21k: a 3-byte identifier at
// offset 11 and a 24-bit big-endian text pointer at offset 14. Text k lies at
// text_base + pointer k and is (pointer k+1) - (pointer k) - 1 bytes long. A
// zero pointer in entry k+1 ends the table before entry k.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace textdump {

// An entry's three identifier bytes, as the entry table holds them.
using entry_id = std::array<std::uint8_t, 3>;

namespace entry_table {

// Entry k of the table at T is `entry_size` bytes at T + entry_size * k.
inline constexpr std::uint64_t entry_size = 21;
inline constexpr std::uint64_t id_offset = 11;       // 3 identifier bytes
inline constexpr std::uint64_t pointer_offset = 14;  // 24-bit big-endian text pointer
// The next entry's pointer, read as the end test of this one.
inline constexpr std::uint64_t next_pointer_offset = entry_size + pointer_offset;

// The largest value a 24-bit pointer holds.
inline constexpr std::uint32_t largest_pointer = 0xFFFFFF;

// The 24-bit big-endian number in the three bytes at `bytes`, first byte
// most significant. The byte before them must be readable too, as it is for
// both pointer fields of an entry, which lie inside the entry: one load of
// four bytes and a byte swap.
inline std::uint32_t read_be24(const std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, bytes - 1, 4);
        return __builtin_bswap32(word) & 0xFFFFFF;
    } else {
        return std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[2];
    }
}

// Writes `value` (at most largest_pointer) as three bytes, most significant
// first.
inline void write_be24(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 16);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value);
}

// The entries of the table at `table` that a walk of a file of `file_size`
// bytes can reach: without its zero end marker the table would run on past
// the end of the file for ever, so it ends where the next entry's pointer no
// longer lies wholly in the file, and that entry is not written.
constexpr std::uint64_t reachable_entries(std::uint64_t file_size, std::uint64_t table) {
    return file_size >= table + next_pointer_offset + 3
               ? (file_size - table - next_pointer_offset - 3) / entry_size + 1
               : 0;
}

// The bytes from the table's start that its first `entries` entries and
// their end tests take.
constexpr std::uint64_t reachable_bytes(std::uint64_t entries) {
    return entries == 0 ? 0 : (entries - 1) * entry_size + next_pointer_offset + 3;
}

// How many of the `walkable` entries at `entries` (reachable_entries of
// them, read in place) come before the zero pointer that ends the table:
// `walkable` when the table runs into the end of the file first.
inline std::uint64_t entries_before_end_marker(const std::uint8_t* entries,
                                               std::uint64_t walkable) {
    std::uint64_t k = 0;
    while (k < walkable && read_be24(entries + k * entry_size + next_pointer_offset) != 0) {
        ++k;
    }
    return k;
}

// Where the pointer lies that ends entry k, the offset named when a table
// runs into the end of the file there.
constexpr std::uint64_t end_test_offset(std::uint64_t table, std::uint64_t k) {
    return table + k * entry_size + next_pointer_offset;
}

// What is wrong with a table that runs into the end of the file at `offset`
// before its zero end marker, for a message after the program's name.
std::string table_runs_out(const std::string& file_name, std::uint64_t offset);

}  // namespace entry_table

namespace line_format {

// The character for an identifier's nibble: '0' + the nibble, so 0-9 are
// digits and 10-15 the six codes after '9', ':' to '?' (not 'A'-'F').
constexpr char digit_of(unsigned nibble) {
    return static_cast<char>('0' + nibble);
}

// The six characters of an identifier, high nibble first: 01 2A FF gives
// "012:??".
constexpr std::array<char, 6> digit_form(const entry_id& id) {
    std::array<char, 6> digits{};
    for (std::size_t i = 0; i < 3; ++i) {
        digits[2 * i] = digit_of(id[i] >> 4);
        digits[2 * i + 1] = digit_of(id[i] & 0x0F);
    }
    return digits;
}

// A line is the head, the text, then the line end: the head is the quote,
// the six identifier characters, quote, comma, quote; the line end the
// closing quote and a carriage return.
inline constexpr std::size_t head_characters = 10;
inline constexpr std::size_t digits_at = 1;  // the identifier's first character in the head
constexpr std::array<char, head_characters> line_head(const entry_id& id) {
    std::array<char, head_characters> head = {'"', 0, 0, 0, 0, 0, 0, '"', ',', '"'};
    const std::array<char, 6> digits = digit_form(id);
    for (std::size_t i = 0; i < 6; ++i) {
        head[digits_at + i] = digits[i];
    }
    return head;
}
inline constexpr char closing_quote = '"';
inline constexpr char line_end_character = '\r';

// The column of a line's first text character, counting from 1.
inline constexpr std::size_t text_column = head_characters + 1;

// The same in UTF-16LE, as the output file has it, every character a unit.
namespace utf16le {

// The digit form of every byte: '0' + high nibble, then '0' + low nibble,
// each a unit.
constexpr std::array<std::array<std::uint8_t, 4>, 256> make_digit_units() {
    std::array<std::array<std::uint8_t, 4>, 256> forms{};
    for (unsigned b = 0; b < 256; ++b) {
        forms[b] = {static_cast<std::uint8_t>(digit_of(b >> 4)), 0,
                    static_cast<std::uint8_t>(digit_of(b & 0x0F)), 0};
    }
    return forms;
}
inline constexpr std::array<std::array<std::uint8_t, 4>, 256> digit_units = make_digit_units();

constexpr std::array<std::uint8_t, 2 * head_characters> make_head_form() {
    std::array<std::uint8_t, 2 * head_characters> form{};
    const std::array<char, head_characters> head = line_head({0, 0, 0});
    for (std::size_t i = 0; i < head_characters; ++i) {
        form[2 * i] = static_cast<std::uint8_t>(head[i]);
    }
    return form;
}
// The head with the digits of identifier 000000, to be filled.
inline constexpr std::array<std::uint8_t, 2 * head_characters> head_form = make_head_form();
inline constexpr std::size_t head_size = head_form.size();
inline constexpr std::uint8_t line_end[] = {closing_quote, 0, line_end_character, 0};

// Writes the head of the line of identifier `id` at `out`: one 16-byte and
// one 4-byte store of the form, and the three digit pairs over it.
inline void write_line_head(std::uint8_t* out, const std::uint8_t* id) {
    // The form's last four bytes as one number, stored from the instruction.
    constexpr std::uint32_t tail =
        std::endian::native == std::endian::little
            ? std::uint32_t{head_form[16]} | head_form[17] << 8 | head_form[18] << 16 |
                  std::uint32_t{head_form[19]} << 24
            : std::uint32_t{head_form[19]} | head_form[18] << 8 | head_form[17] << 16 |
                  std::uint32_t{head_form[16]} << 24;
    static_assert(head_size == 20);
    std::memcpy(out, head_form.data(), 16);
    std::memcpy(out + 16, &tail, 4);
    std::memcpy(out + 2 * digits_at, digit_units[id[0]].data(), 4);
    std::memcpy(out + 2 * digits_at + 4, digit_units[id[1]].data(), 4);
    std::memcpy(out + 2 * digits_at + 8, digit_units[id[2]].data(), 4);
}

}  // namespace utf16le

// The output file starts with the UTF-16LE byte-order mark unless the
// language letter is 'E'.
constexpr bool writes_byte_order_mark(char letter) {
    return letter != 'E';
}
inline constexpr std::uint8_t byte_order_mark[] = {0xFF, 0xFE};

}  // namespace line_format

}  // namespace textdump

// Bringing one text from the input file to the output file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/convert_text.h"
#include "format/language_table.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

// The character set of a row's texts: every mode but 1 and 2 copies the text
// bytes as they stand. A counted-field row writes no texts.
constexpr character_set character_set_of(std::uint8_t mode) {
    switch (mode) {
        case mode_single_byte:
            return character_set::single_byte;
        case mode_double_byte:
            return character_set::double_byte;
        default:
            return character_set::raw_copy;
    }
}

// The reader's rule, before any decoding: each line-break byte (0x0A, 0x0D)
// becomes a blank, and a zero byte ends the text. `text` is changed in place;
// the decoder sees its first `length` bytes.
struct prepared_text {
    std::size_t length;
    std::size_t line_breaks;  // the bytes turned into blanks, each a notice
};
prepared_text apply_reader_rule(std::span<std::uint8_t> text);

// What the dump shows for a unit that a texts file gives a text: a line feed,
// which is put back as the line-break byte, reads back as the blank.
constexpr char16_t dumped_unit(char16_t unit) {
    return unit == 0x000A ? 0x0020 : unit;
}

// The per-text step of a walk: made once per run for the files and the
// row's character set, it keeps the buffers that texts needing more than a
// conversion in place reuse. They grow to the longest such text, so no text
// is ever cut or written past a buffer.
class text_reader {
  public:
    text_reader(const input_file& input, output_sink& output, console_stream& notices,
                character_set set)
        : input_(input), output_(output), notices_(notices), set_(set) {}

    // Reads `length` bytes at `offset` (0xFF past the end of the file), turns
    // each line break into a blank with a "%d Character replaced" notice
    // carrying `record_total`, converts the bytes up to the first zero byte
    // and writes the units up to the first zero unit. A text that a zero unit
    // cuts short gets one "%d Text cut at unmapped character" notice, and one
    // that runs past the end of the file one "%d Text runs past the end of the
    // input file" notice before any other. A length of zero or less writes
    // nothing.
    void read_and_emit_text(std::uint64_t offset, std::int32_t length, std::int32_t record_total);

    // The same in two steps, for a caller that writes the text's line around
    // it in one piece of the output's buffer. First the common case: the `n`
    // bytes at `offset` lie wholly in the file and hold neither a line break
    // nor a zero byte, so they convert as they lie, into `out`, which has
    // decode_room(n) bytes. Returns the bytes of units to keep there, or
    // `not_in_place` when the text needs `emit_through_buffer` instead.
    static constexpr std::size_t not_in_place = ~std::size_t{0};
    std::size_t emit_in_place(std::uint64_t offset, std::size_t n, std::uint8_t* out,
                              std::int32_t record_total) {
        const std::uint8_t* text = input_.bytes_at(offset, n);
        if (text == nullptr) {
            return not_in_place;
        }
        const decoded done = convert_text(byte_view(text, n), out, set_);
        if (done.reader_byte) {
            return not_in_place;
        }
        report_cut(done, record_total);
        return done.kept;
    }

    // Every other text of `n` > 0 bytes: read through the reader's own
    // buffer, then written at the end of the output.
    void emit_through_buffer(std::uint64_t offset, std::size_t n, std::int32_t record_total);

  private:
    void report_cut(const decoded& done, std::int32_t record_total) {
        // The ending zero pair is the last two bytes; a zero unit before it
        // cut the text short.
        if (done.kept + 2 < done.written) {
            report_cut(record_total);
        }
    }
    void report_cut(std::int32_t record_total);

    const input_file& input_;
    output_sink& output_;
    console_stream& notices_;
    character_set set_;
    std::vector<std::uint8_t> text_buffer_;
    std::vector<std::uint8_t> units_;  // for texts whose units exceed the output's buffer
};

}  // namespace textdump

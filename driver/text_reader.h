// Bringing one text from the input file to the output file.
#pragma once

#include <cstdint>
#include <vector>

#include "conversion/convert_text.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

// The per-text step of a walk: made once per run for the files and the
// row's character set, it keeps the buffers that texts needing more than a
// conversion in place reuse. They grow to the longest such text, so no text
// is ever cut or written past a buffer.
class text_reader {
  public:
    text_reader(const input_file& input, output_sink& output, console_stream& notices,
                text_encoding encoding)
        : input_(input), output_(output), notices_(notices), encoding_(encoding) {}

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
    // conversion_room(n) bytes. Returns the bytes of units to keep there, or
    // `not_in_place` when the text needs `emit_through_buffer` instead.
    static constexpr std::size_t not_in_place = ~std::size_t{0};
    std::size_t emit_in_place(std::uint64_t offset, std::size_t n, std::uint8_t* out,
                              std::int32_t record_total) {
        const std::uint8_t* text = input_.bytes_at(offset, n);
        if (text == nullptr) {
            return not_in_place;
        }
        const conversion done = convert_text(byte_view(text, n), out, encoding_);
        if (done.reader_byte) {
            return not_in_place;
        }
        report_cut(done, record_total);
        return done.emitted;
    }

    // Every other text of `n` > 0 bytes: read through the reader's own
    // buffer, then written at the end of the output.
    void emit_through_buffer(std::uint64_t offset, std::size_t n, std::int32_t record_total);

  private:
    void report_cut(const conversion& done, std::int32_t record_total) {
        // The ending zero pair is the last two bytes; a zero unit before it
        // cut the text short.
        if (done.emitted + 2 < done.filled) {
            report_cut(record_total);
        }
    }
    void report_cut(std::int32_t record_total);

    const input_file& input_;
    output_sink& output_;
    console_stream& notices_;
    text_encoding encoding_;
    std::vector<std::uint8_t> text_buffer_;
    std::vector<std::uint8_t> units_;  // for texts whose units exceed the output's buffer
};

}  // namespace textdump

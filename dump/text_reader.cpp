#include "dump/text_reader.h"

#include <cstring>

namespace textdump {

prepared_text apply_reader_rule(std::span<std::uint8_t> text) {
    // Every byte of the text is looked at, also those after a zero byte.
    std::size_t line_breaks = 0;
    for (std::uint8_t& b : text) {
        if (b == 0x0A || b == 0x0D) {
            ++line_breaks;
            b = 0x20;
        }
    }
    const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
    const std::size_t length =
        zero == nullptr
            ? text.size()
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text.data());
    return {length, line_breaks};
}

void text_reader::report_cut(std::int32_t record_total) {
    notices_.print("%d Text cut at unmapped character\n", static_cast<int>(record_total));
}

void text_reader::read_and_emit_text(std::uint64_t offset, std::int32_t length,
                                     std::int32_t record_total) {
    if (length <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(length);
    // Most texts lie wholly in the file and hold neither a line break nor a
    // zero byte: they are converted as they lie, straight into the output's
    // buffer, which keeps the emitted units.
    if (decode_room(n) <= output_sink::capacity) {
        const std::size_t kept =
            emit_in_place(offset, n, output_.room(decode_room(n)), record_total);
        if (kept != not_in_place) {
            output_.commit(kept);
            return;
        }
    }
    emit_through_buffer(offset, n, record_total);
}

void text_reader::emit_through_buffer(std::uint64_t offset, std::size_t n,
                                      std::int32_t record_total) {
    // Bytes past the end read as 0xFF, as the format has it; a damaged
    // pointer could otherwise make a huge output without a word.
    if (offset > input_.size() || n > input_.size() - offset) {
        notices_.print("%d Text runs past the end of the input file\n",
                       static_cast<int>(record_total));
    }

    std::vector<std::uint8_t>& text = text_buffer_;
    text.resize(n);
    input_.read_at(offset, n, text.data());

    const prepared_text prepared = apply_reader_rule(text);
    for (std::size_t i = 0; i < prepared.line_breaks; ++i) {
        notices_.print("%d Character replaced\n", static_cast<int>(record_total));
    }
    const std::size_t work_length = prepared.length;
    const byte_view work_string(text.data(), work_length);

    const std::size_t room = decode_room(work_length);
    if (room <= output_sink::capacity) {
        const decoded done = convert_text(work_string, output_.room(room), set_);
        output_.commit(done.kept);
        report_cut(done, record_total);
    } else {
        units_.resize(room);
        const decoded done = convert_text(work_string, units_.data(), set_);
        output_.put(units_.data(), done.kept);
        report_cut(done, record_total);
    }
}

}  // namespace textdump

#include "driver/text_reader.h"

#include <cstring>

namespace textdump {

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
    if (conversion_room(n) <= output_sink::capacity) {
        const std::size_t kept =
            emit_in_place(offset, n, output_.room(conversion_room(n)), record_total);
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

    // Every byte of the text is looked at, also those after a zero byte.
    for (std::uint8_t& b : text) {
        if (b == 0x0A || b == 0x0D) {
            notices_.print("%d Character replaced\n", static_cast<int>(record_total));
            b = 0x20;
        }
    }

    // A zero byte ends the text for conversion.
    const void* zero = std::memchr(text.data(), 0, n);
    const std::size_t work_length =
        zero == nullptr
            ? n
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text.data());
    const byte_view work_string(text.data(), work_length);

    const std::size_t room = conversion_room(work_length);
    if (room <= output_sink::capacity) {
        const conversion done = convert_text(work_string, output_.room(room), encoding_);
        output_.commit(done.emitted);
        report_cut(done, record_total);
    } else {
        units_.resize(room);
        const conversion done = convert_text(work_string, units_.data(), encoding_);
        output_.put(units_.data(), done.emitted);
        report_cut(done, record_total);
    }
}

}  // namespace textdump

#include "conversion/text_reader.h"

#include <cstring>

namespace textdump {

namespace {

void report_cut(const conversion& done, std::int32_t record_total, console_stream& notices) {
    // The ending zero pair is the last two bytes; a zero unit before it cut
    // the text short.
    if (done.emitted + 2 < done.filled) {
        notices.print("%d Text cut at unmapped character\n", static_cast<int>(record_total));
    }
}

}  // namespace

void read_and_emit_text(const input_file& input, std::uint64_t offset, std::int32_t length,
                        output_sink& output, std::uint8_t mode, std::int32_t record_total,
                        text_state& state, console_stream& notices) {
    if (length <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(length);

    // Most texts lie wholly in the file and hold neither a line break nor a
    // zero byte: they are converted as they lie, straight into the output's
    // buffer, which keeps the emitted units.
    const std::uint8_t* in_place = input.bytes_at(offset, n);
    if (in_place != nullptr && conversion_room(n) <= output_sink::capacity) {
        conversion done;
        if (convert_text_in_place(byte_view(in_place, n), output.room(conversion_room(n)), mode,
                                  done)) {
            output.commit(done.emitted);
            report_cut(done, record_total, notices);
            return;
        }
    }

    std::vector<std::uint8_t>& text = state.text_buffer;
    text.resize(n);
    input.read_at(offset, n, text.data());

    // Every byte of the text is looked at, also those after a zero byte.
    for (std::uint8_t& b : text) {
        if (b == 0x0A || b == 0x0D) {
            notices.print("%d Character replaced\n", static_cast<int>(record_total));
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

    conversion done;
    if (conversion_room(work_length) <= output_sink::capacity) {
        done = convert_text_to(work_string, output.room(conversion_room(work_length)), mode);
        output.commit(done.emitted);
    } else {
        done.emitted = convert_text(work_string, state.units, mode);
        done.filled = state.units.size();
        output.put(state.units.data(), done.emitted);
    }
    report_cut(done, record_total, notices);
}

}  // namespace textdump

#include "conversion/text_reader.h"

#include <cstring>

namespace textdump {

void read_and_emit_text(const input_file& input, std::uint64_t offset, std::int32_t length,
                        output_sink& output, std::uint8_t mode, std::int32_t record_total,
                        text_state& state, console_stream& notices) {
    if (length <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(length);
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
    convert_text(byte_view(text.data(), work_length), state.units, mode);

    const std::size_t emitted = emitted_size(state.units);
    output.put(state.units.data(), emitted);
    // The ending zero pair is the last two bytes; a zero unit before it cut
    // the text short.
    if (emitted + 2 < state.units.size()) {
        notices.print("%d Text cut at unmapped character\n", static_cast<int>(record_total));
    }
}

}  // namespace textdump

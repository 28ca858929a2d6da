#include "conversion/text_reader.h"

#include <cstring>

namespace textdump {

namespace {

constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

// Non-zero when some byte of `word` is zero; exact about whether there is one.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - every_byte(0x01)) & ~word & every_byte(0x80);
}

// Whether the text holds a byte that the reader must handle one by one: a
// line break, or a zero byte that ends it. Texts seldom hold either, and
// eight bytes are tested at a time.
bool needs_byte_by_byte(const std::uint8_t* text, std::size_t n) {
    const auto special = [text](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, text + at, 8);
        return (has_zero_byte(word) | has_zero_byte(word ^ every_byte(0x0A)) |
                has_zero_byte(word ^ every_byte(0x0D))) != 0;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            if (special(i)) {
                return true;
            }
        }
        // The last eight bytes, which may overlap the word before.
        return special(n - 8);
    }
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
        found |= text[i] == 0x00 || text[i] == 0x0A || text[i] == 0x0D;
    }
    return found;
}

}  // namespace

void read_and_emit_text(const input_file& input, std::uint64_t offset, std::int32_t length,
                        output_sink& output, std::uint8_t mode, std::int32_t record_total,
                        text_state& state, console_stream& notices) {
    if (length <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(length);
    byte_view work_string;
    const std::uint8_t* in_place = input.bytes_at(offset, n);
    if (in_place != nullptr && !needs_byte_by_byte(in_place, n)) {
        // Nothing to replace or cut: the converter reads the file's bytes.
        work_string = byte_view(in_place, n);
    } else {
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
        work_string = byte_view(text.data(), work_length);
    }
    conversion done;
    if (conversion_room(work_string.size()) <= output_sink::capacity) {
        // Converted straight into the output's buffer, which keeps the
        // emitted units.
        done = convert_text_to(work_string, output.room(conversion_room(work_string.size())), mode);
        output.commit(done.emitted);
    } else {
        done.emitted = convert_text(work_string, state.units, mode);
        done.filled = state.units.size();
        output.put(state.units.data(), done.emitted);
    }
    // The ending zero pair is the last two bytes; a zero unit before it cut
    // the text short.
    if (done.emitted + 2 < done.filled) {
        notices.print("%d Text cut at unmapped character\n", static_cast<int>(record_total));
    }
}

}  // namespace textdump

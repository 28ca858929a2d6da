#include "conversion/encode_text.h"

#include <bit>
#include <cstring>

#include "conversion/byte_words.h"

namespace textdump {

encoding encode_text(std::u16string_view units, std::uint8_t* out, text_encoding character_set) {
    switch (character_set) {
        case text_encoding::single_byte:
            return encode_single_byte(units, out);
        case text_encoding::double_byte:
            return encode_double_byte(units, out);
        case text_encoding::raw_copy:
            break;
    }
    return encode_raw_copy(units, out);
}

namespace {

constexpr bool is_reader_byte(unsigned b) {
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

}  // namespace

encoding encode_raw_copy(std::u16string_view units, std::uint8_t* out) {
    const std::size_t n = units.size();
    std::size_t written = 0;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The units before the last lie in memory as the bytes to write:
        // copied whole when none of them is a byte the reader acts on.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(units.data());
        const std::size_t body = n > 0 ? 2 * (n - 1) : 0;
        if (!byte_words::holds_reader_byte(bytes, body)) {
            std::memcpy(out, bytes, body);
            written = body;
            i = n > 0 ? n - 1 : 0;
        }
    }
    for (; i < n; ++i) {
        const unsigned low = units[i] & 0xFFu;
        const unsigned high = units[i] >> 8;
        const bool last = i + 1 == n;
        if (last && high == 0 && (low == 0x0A || !is_reader_byte(low))) {
            // The converter pads an odd last byte with the zero high byte.
            out[written++] = static_cast<std::uint8_t>(low);
            return {written, n};
        }
        if (is_reader_byte(low) || is_reader_byte(high)) {
            return {written, i};
        }
        out[written++] = static_cast<std::uint8_t>(low);
        out[written++] = static_cast<std::uint8_t>(high);
    }
    return {written, n};
}

}  // namespace textdump

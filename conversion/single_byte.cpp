#include <array>

#include "conversion/convert_text.h"
#include "conversion/single_byte_table.h"

namespace textdump {

namespace {

// All 256 bytes resolved once, so the conversion is one lookup per byte.
std::array<std::uint16_t, 256> make_byte_units() {
    std::array<std::uint16_t, 256> units{};
    for (unsigned c = 0; c < 256; ++c) {
        if (c >= 0x5E && c <= 0x60) {
            units[c] = single_byte_table[c - 0x5E];
        } else if (c >= 0x7B) {
            units[c] = single_byte_table[c - 0x78];
        } else {
            units[c] = static_cast<std::uint16_t>(c);
        }
    }
    return units;
}

}  // namespace

// One unit per byte, then the zero pair: 2n + 2 bytes for a text of n bytes.
void convert_single_byte(byte_view work_string, unit_buffer& units) {
    static const std::array<std::uint16_t, 256> byte_units = make_byte_units();
    const std::size_t n = work_string.size();
    units.resize(2 * n + 2);
    std::uint8_t* out = units.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t u = byte_units[work_string[i]];
        out[2 * i] = static_cast<std::uint8_t>(u);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
}

}  // namespace textdump

#include "conversion/convert_text.h"

#include <cstring>

namespace textdump {

void convert_text(byte_view work_string, unit_buffer& units, std::uint8_t mode) {
    switch (mode) {
        case mode_single_byte:
            convert_single_byte(work_string, units);
            break;
        case mode_double_byte:
            convert_double_byte(work_string, units);
            break;
        default:
            convert_raw_copy(work_string, units);
            break;
    }
}

// The text bytes are taken two by two as units, exactly as they stand; an odd
// last byte becomes the low byte of a unit.
void convert_raw_copy(byte_view work_string, unit_buffer& units) {
    const std::size_t n = work_string.size();
    const std::size_t padded = n + (n & 1);
    units.resize(padded + 2);
    if (n != 0) {
        std::memcpy(units.data(), work_string.data(), n);
    }
    std::memset(units.data() + n, 0, units.size() - n);
}

std::size_t emitted_size(const unit_buffer& units) {
    const std::uint8_t* p = units.data();
    const std::size_t pairs = units.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        if ((p[2 * i] | p[2 * i + 1]) == 0) {
            return 2 * i;
        }
    }
    return 2 * pairs;
}

}  // namespace textdump

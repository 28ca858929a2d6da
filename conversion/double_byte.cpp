#include "conversion/convert_text.h"
#include "conversion/double_byte_table.h"

namespace textdump {

namespace {

inline void put_unit(std::uint8_t*& out, std::uint16_t u) {
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out += 2;
}

// The printable test of the "C" locale, without depending on the locale.
inline bool is_printable(std::uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

// Printable bytes are one unit each; any other byte leads a pair looked up in
// `double_byte_table`. Only the index bound decides whether a pair is in the
// table, so a trail byte below 0x40 reads the previous lead's row. A pair
// outside the table writes its lead byte alone and the trail byte is examined
// again on its own; a lone non-printable last byte is dropped.
void convert_double_byte(byte_view work_string, unit_buffer& units) {
    const std::size_t n = work_string.size();
    // At most one unit per byte, plus the zero pair.
    units.resize(2 * n + 2);
    std::uint8_t* out = units.data();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = work_string[i];
        if (is_printable(c)) {
            put_unit(out, c);
            i += 1;
        } else if (i + 1 == n) {
            i += 1;
        } else {
            const long index = long{c} * 192 + long{work_string[i + 1]} - 0x6100;
            if (index >= 0 && index < static_cast<long>(double_byte_table_size)) {
                put_unit(out, double_byte_table[static_cast<std::size_t>(index)]);
                i += 2;
            } else {
                put_unit(out, c);
                i += 1;
            }
        }
    }
    put_unit(out, 0);
    units.resize(static_cast<std::size_t>(out - units.data()));
}

}  // namespace textdump

/*
 * Hands a text and its output buffer to the one decoder or encoder that fits the character set,
 * and returns that routine's result unchanged.
 */
#include "conversion/convert_text.h"

namespace textdump {

decoded convert_text(byte_view text, std::uint8_t* out, character_set set) {
    switch (set) {
        case character_set::single_byte:
            return convert_single_byte(text, out);
        case character_set::double_byte:
            return convert_double_byte(text, out);
        case character_set::raw_copy:
            break;
    }
    // Reached for raw copy and for a value outside the enumeration; without a default label,
    // compilers can warn of an unhandled set.
    return convert_raw_copy(text, out);
}

encoded encode_text(unit_view text, std::uint8_t* out, character_set set) {
    switch (set) {
        case character_set::single_byte:
            return encode_single_byte(text, out);
        case character_set::double_byte:
            return encode_double_byte(text, out);
        case character_set::raw_copy:
            break;
    }
    return encode_raw_copy(text, out);
}

}  // namespace textdump

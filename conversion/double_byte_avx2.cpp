/*
 * Forwards the text to the plain converter, with no vector step.
 */
#include "conversion/vector_paths.h"

namespace textdump::vector_paths {

conversion double_byte_avx2(byte_view text, std::uint8_t* out) {
    return double_byte_plain(text, out);
}

}  // namespace textdump::vector_paths

// Whether bytes are UTF-8, as the exchange formats' readers check whole
// files before they take them apart: the rules of RFC 3629 (no overlong
// forms, no surrogates, nothing past U+10FFFF). The plain check goes a
// character at a time; where the processor has AVX2 (the avx2 and avx512
// vector paths), 32 bytes are checked at a time by looking up what each
// byte and the byte before it allow, and only input that fails is checked
// again a character at a time to find where.
#pragma once

#include <cstddef>

#include "conversion/character_set.h"

namespace textdump {

// The offset of the first bytes of `text` that are not UTF-8, or
// text.size().
std::size_t first_not_utf8(byte_view text);

namespace vector_paths {

std::size_t first_not_utf8_plain(byte_view text);
// Whether the whole of `text` is UTF-8; only on a processor with AVX2.
bool is_utf8_avx2(byte_view text);

}  // namespace vector_paths

}  // namespace textdump

// UTF-16LE units written as UTF-8 eight at a time where each of the eight
// takes three bytes (U+0800 to U+FFFF but the surrogates): most of a CJK
// text. `put_three_byte_blocks` writes the units from the first in such
// blocks and stops before the first block with another unit, or where
// fewer than eight units are left; the caller writes on from there. Where
// it wrote a block and stopped at the last few units, it writes those too
// when each takes three bytes, so that a text of such characters goes
// whole.
//
// The plain path tests and writes each unit in turn. The AVX2 one tests the
// eight with two comparisons, forms the three bytes of each in 16-bit lanes
// and weaves them into 24 bytes with four byte shuffles; the last few units
// go as the block of the last eight, written again over the bytes of those
// of them already written, which are the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textdump {

// Writes the first units of the `n` units at `units` (two bytes each, low
// byte first, at any alignment) in whole blocks of three-byte characters, as
// UTF-8, at `out`, which has room for 3 bytes a unit. Returns the end of
// what was written; `done` is set to the units written: a multiple of
// eight, or all `n` units.
char* put_three_byte_blocks(char* out, const std::uint8_t* units, std::size_t n, std::size_t& done);

namespace vector_paths {

char* three_byte_blocks_plain(char* out, const std::uint8_t* units, std::size_t n,
                              std::size_t& done);
char* three_byte_blocks_avx2(char* out, const std::uint8_t* units, std::size_t n,
                             std::size_t& done);

}  // namespace vector_paths

}  // namespace textdump

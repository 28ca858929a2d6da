// The converters' vector paths: each character set has a plain converter,
// which any x86-64 or other processor runs, and versions that use the
// processor's vector instructions where it has them. The path is chosen once
// at start-up from what the processor reports; every path gives the same
// units and the same `conversion` as the plain one.
//
// TEXTDUMP_VECTOR_PATH=plain, avx2 or avx512 in the environment asks for one
// path, so that a benchmark can measure a processor without the wider
// instructions on one that has them. A path the processor lacks is not taken.
#pragma once

#include <array>
#include <cstdint>

#include "conversion/character_set.h"
#include "conversion/double_byte_table.h"

namespace textdump {

enum class vector_path : std::uint8_t {
    plain,   // one byte at a time, or eight in a 64-bit word
    avx2,    // AVX2 with BMI1 and BMI2
    avx512,  // AVX-512 BW, VL, VBMI and VBMI2 with BMI1 and BMI2
};

inline constexpr vector_path all_vector_paths[] = {vector_path::plain, vector_path::avx2,
                                                   vector_path::avx512};

const char* vector_path_name(vector_path path);

// Whether this processor (and its operating system) supports `path`.
bool vector_path_supported(vector_path path);

// The path the converters take.
vector_path active_vector_path();

// Makes every converter take `path` from now on. Returns false, and changes
// nothing, when the processor lacks what the path needs.
bool force_vector_path(vector_path path);

namespace vector_paths {

// The path each converter dispatches on; the start-up choice until
// force_vector_path changes it.
extern vector_path active;

// The double-byte table with room for one more cell after it, for the
// AVX-512 converter, whose gathers read four bytes for a cell. Filled at
// start-up, before `active` is set, where the processor has AVX-512.
extern std::array<std::uint16_t, double_byte_table_size + 2> double_byte_cells;

// Each converter of each path, of the shape of convert_text. Only the plain
// ones may be called on any processor.
decoded raw_copy_plain(byte_view text, std::uint8_t* out);
decoded raw_copy_avx2(byte_view text, std::uint8_t* out);
decoded raw_copy_avx512(byte_view text, std::uint8_t* out);
decoded single_byte_plain(byte_view text, std::uint8_t* out);
decoded single_byte_avx2(byte_view text, std::uint8_t* out);
decoded single_byte_avx512(byte_view text, std::uint8_t* out);
decoded double_byte_plain(byte_view text, std::uint8_t* out);
// The avx2 path takes the plain double-byte converter: without a compress
// instruction, and with gathers slower than the loads they stand for, the
// AVX2 versions tried were no faster than it.
decoded double_byte_avx512(byte_view text, std::uint8_t* out);

}  // namespace vector_paths

}  // namespace textdump

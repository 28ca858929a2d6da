// Turning one text's bytes into UTF-16LE code units.
//
// A converter reads the bytes of `work_string` and fills a `unit_buffer`:
// byte pairs, low byte first, each pair one UTF-16LE unit, ended by a pair of
// two zero bytes. The emitter writes the pairs up to the first zero pair, so a
// converter that produces the unit 0000 ends the text's output there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace textdump {

// Conversion modes a language row may name. Any other value is a raw copy.
inline constexpr std::uint8_t mode_single_byte = 1;
inline constexpr std::uint8_t mode_double_byte = 2;
inline constexpr std::uint8_t mode_counted_fields = 12;

using byte_view = std::span<const std::uint8_t>;

// Converted units as bytes, low byte first, ended by a zero pair. It grows to
// hold any text whole; its size is the number of bytes filled, zero pair
// included.
using unit_buffer = std::vector<std::uint8_t>;

// Fills `units` from `work_string` by `mode` and returns emitted_size(units).
// `work_string` holds no zero byte (the text reader cuts the text at its
// first one).
std::size_t convert_text(byte_view work_string, unit_buffer& units, std::uint8_t mode);

// Number of bytes of `units` before the first zero pair: what the emitter
// writes.
std::size_t emitted_size(const unit_buffer& units);
// The same for the `size` bytes of units at `units`.
std::size_t emitted_size(const std::uint8_t* units, std::size_t size);

// The same conversions into memory the caller provides, such as the output's
// own buffer, so that the units are written once and never copied.

// What a conversion wrote.
struct conversion {
    std::size_t filled;   // bytes of units, the zero pair included
    std::size_t emitted;  // bytes before the first zero pair: what the emitter writes
};

// The room a conversion of `n` bytes needs at most: a unit per byte, the
// zero pair, and eight units more that the double-byte converter may write
// past its end and not count. The single-byte converter writes 2n + 2 bytes
// and the raw copy n + 2 rounded up to even, no more.
constexpr std::size_t conversion_room(std::size_t n) {
    return 2 * n + 2 + 16;
}

// As `convert_text`, into conversion_room(work_string.size()) bytes at `out`.
conversion convert_text_to(byte_view work_string, std::uint8_t* out, std::uint8_t mode);

// As `convert_text_to`, for a text as it lies in the file, which the text
// reader has not looked at: returns false, and `out` holds nothing to keep,
// when the text holds a zero byte or a line break, which the reader must
// deal with first. The single-byte converter tells that from its own table
// lookups, with no pass of its own over the text.
bool convert_text_in_place(byte_view text, std::uint8_t* out, std::uint8_t mode, conversion& done);

// The converters behind `convert_text_to`.
conversion convert_raw_copy_to(byte_view work_string, std::uint8_t* out);
conversion convert_single_byte_to(byte_view work_string, std::uint8_t* out);
bool convert_single_byte_in_place(byte_view text, std::uint8_t* out, conversion& done);
conversion convert_double_byte_to(byte_view work_string, std::uint8_t* out);

}  // namespace textdump

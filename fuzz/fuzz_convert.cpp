// Fuzz target: convert_text and each converter over arbitrary text bytes.
//
// Input: byte 0 is the mode handed to convert_text, byte 1 how many stale
// bytes (times 3) the unit buffer holds beforehand, and the rest is the text,
// cut at its first zero byte as the text reader cuts it.
//
// Checked for every input and every converter:
// - the units are whole pairs and end in the zero pair;
// - no more units than the algorithm allows: raw copy ceil(n/2) + 1,
//   single-byte exactly n + 1, double-byte at most n + 1 (n text bytes);
// - nothing of the stale contents survives: the units are the reference's;
// - emitted_size stops at the first zero pair;
// - convert_text dispatches 1 to single-byte, 2 to double-byte and every
//   other mode to the raw copy.
// Each converter runs twice: into a buffer with stale contents, and into an
// empty one. An empty vector grows to exactly the size a converter asks for,
// so with AddressSanitizer a write past the units it sized the buffer for
// lands in the heap's red zone and stops the run.
#include <cstdint>
#include <span>

#include "conversion/convert_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference.h"

namespace {

using textdump::byte_view;
using textdump::unit_buffer;

unit_buffer stale_buffer(std::size_t size) {
    unit_buffer units(size);
    for (std::size_t i = 0; i < size; ++i) {
        units[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    }
    return units;
}

std::size_t first_zero_pair(const unit_buffer& units) {
    std::size_t at = 0;
    while (units[at] != 0 || units[at + 1] != 0) {
        at += 2;
    }
    return at;
}

void check_units(const unit_buffer& units, byte_view text, std::uint8_t mode,
                 std::size_t most_units) {
    FUZZ_CHECK(units.size() % 2 == 0);
    FUZZ_CHECK(units.size() >= 2 && units.size() / 2 <= most_units);
    FUZZ_CHECK(units[units.size() - 2] == 0 && units[units.size() - 1] == 0);
    FUZZ_CHECK(units == textdump::fuzzing::reference_convert(text, mode));
    FUZZ_CHECK(textdump::emitted_size(units) == first_zero_pair(units));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace textdump;
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    const std::size_t stale = size > 1 ? 3u * data[1] : 0;
    std::size_t n = 0;
    const std::uint8_t* text_start = size > 2 ? data + 2 : data;
    const std::size_t available = size > 2 ? size - 2 : 0;
    while (n < available && text_start[n] != 0) {
        ++n;
    }
    const byte_view text(text_start, n);

    const auto converted = [text, stale](std::uint8_t converter_mode) {
        unit_buffer fresh;
        convert_text(text, fresh, converter_mode);
        unit_buffer reused = stale_buffer(stale);
        convert_text(text, reused, converter_mode);
        FUZZ_CHECK(reused == fresh);
        return fresh;
    };

    const unit_buffer raw = converted(22);
    check_units(raw, text, 22, (n + 1) / 2 + 1);
    FUZZ_CHECK(raw.size() / 2 == (n + 1) / 2 + 1);

    const unit_buffer single = converted(mode_single_byte);
    check_units(single, text, mode_single_byte, n + 1);
    FUZZ_CHECK(single.size() / 2 == n + 1);

    const unit_buffer dual = converted(mode_double_byte);
    check_units(dual, text, mode_double_byte, n + 1);

    unit_buffer chosen = stale_buffer(stale);
    convert_text(text, chosen, mode);
    FUZZ_CHECK(chosen == (mode == mode_single_byte   ? single
                          : mode == mode_double_byte ? dual
                                                     : raw));
    return 0;
}

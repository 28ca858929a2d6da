// Fuzz target: convert_text and each converter over arbitrary text bytes.
//
// Input: byte 0 is the mode whose character set convert_text is handed, and
// the rest is the text, as it may lie in a data file.
//
// Checked for every input and every converter:
// - a text holding 0x00, 0x0A or 0x0D is refused, exactly then;
// - otherwise the units are whole pairs, end in the zero pair, and number no
//   more than the algorithm allows: raw copy ceil(n/2) + 1, single-byte
//   exactly n + 1, double-byte at most n + 1 (n text bytes);
// - they are the reference's, whatever the memory held before;
// - what the converter says it emits stops at the first zero pair;
// - convert_text dispatches mode 1 to single-byte, 2 to double-byte and every
//   other mode to the raw copy;
// on every vector path this processor has, each forced in turn.
// The converters write into memory of exactly the room they may use, so with
// AddressSanitizer a write past it lands in the heap's red zone and stops
// the run.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "conversion/convert_text.h"
#include "conversion/vector_paths.h"
#include "dump/text_reader.h"
#include "format/language_table.h"
#include "fuzz/fuzz_check.h"
#include "tests/reference/reference.h"

namespace {

using textdump::byte_view;
using textdump::decoded;
using bytes = std::vector<std::uint8_t>;

struct converted {
    decoded done;
    bytes units;  // the bytes filled
};

converted convert(byte_view text, textdump::character_set set) {
    bytes room(textdump::decode_room(text.size()));
    for (std::size_t i = 0; i < room.size(); ++i) {
        room[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    }
    const decoded done = textdump::convert_text(text, room.data(), set);
    FUZZ_CHECK(done.written <= room.size());
    room.resize(done.reader_byte ? 0 : done.written);
    return {done, room};
}

std::size_t first_zero_pair(const bytes& units) {
    std::size_t at = 0;
    while (units[at] != 0 || units[at + 1] != 0) {
        at += 2;
    }
    return at;
}

void check_units(const converted& out, byte_view text, std::uint8_t mode, bool holds_reader_byte,
                 std::size_t most_units) {
    FUZZ_CHECK(out.done.reader_byte == holds_reader_byte);
    if (holds_reader_byte) {
        return;
    }
    const bytes& units = out.units;
    FUZZ_CHECK(units.size() % 2 == 0);
    FUZZ_CHECK(units.size() >= 2 && units.size() / 2 <= most_units);
    FUZZ_CHECK(units[units.size() - 2] == 0 && units[units.size() - 1] == 0);
    FUZZ_CHECK(units == textdump::reference::reference_convert(text, mode));
    FUZZ_CHECK(out.done.kept == first_zero_pair(units));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace textdump;
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    const byte_view text = size > 0 ? byte_view(data + 1, size - 1) : byte_view();
    const std::size_t n = text.size();
    const bool holds = std::any_of(text.begin(), text.end(), [](std::uint8_t b) {
        return b == 0x00 || b == 0x0A || b == 0x0D;
    });

    const vector_path start_up = active_vector_path();
    for (const vector_path path : all_vector_paths) {
        if (!force_vector_path(path)) {
            continue;
        }
        const converted raw = convert(text, character_set::raw_copy);
        check_units(raw, text, mode_raw_copy, holds, (n + 1) / 2 + 1);
        FUZZ_CHECK(holds || raw.units.size() / 2 == (n + 1) / 2 + 1);

        const converted single = convert(text, character_set::single_byte);
        check_units(single, text, mode_single_byte, holds, n + 1);
        FUZZ_CHECK(holds || single.units.size() / 2 == n + 1);

        const converted dual = convert(text, character_set::double_byte);
        check_units(dual, text, mode_double_byte, holds, n + 1);

        const converted chosen = convert(text, character_set_of(mode));
        FUZZ_CHECK(chosen.units == (mode == mode_single_byte   ? single.units
                                    : mode == mode_double_byte ? dual.units
                                                               : raw.units));
    }
    force_vector_path(start_up);
    return 0;
}

// Bringing one text from the input file to the output file.
#pragma once

#include <cstdint>
#include <vector>

#include "conversion/convert_text.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

// The buffers reused for every text of a run. They grow to the longest text
// seen, so no text is ever cut or written past a buffer.
struct text_state {
    std::vector<std::uint8_t> text_buffer;
    unit_buffer units;
};

// Reads `length` bytes at `offset` (0xFF past the end of the file), turns each
// line break into a blank with a "%d Character replaced" notice carrying
// `record_total`, converts the bytes up to the first zero byte by `mode` and
// writes the units up to the first zero unit. A text that a zero unit cuts
// short gets one "%d Text cut at unmapped character" notice. A length of zero
// or less writes nothing.
void read_and_emit_text(const input_file& input, std::uint64_t offset, std::int32_t length,
                        output_sink& output, std::uint8_t mode, std::int32_t record_total,
                        text_state& state, console_stream& notices);

}  // namespace textdump

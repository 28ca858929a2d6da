// Lines of three counted fields, for rows of mode 12.
#pragma once

#include <cstdint>

#include "platform/input_file.h"
#include "platform/output_sink.h"

namespace textdump {

// Reads, from `position` on: a count and that many bytes, a count and that
// many bytes, two skipped bytes, a count and that many bytes. Writes them as
// one 8-bit line "f1","f2","f3" ended by a line feed, each field byte
// unchanged. Past the end of the file a count is zero and a field byte 0xFF.
void write_counted_fields(const input_file& input, std::uint64_t position, output_sink& output);

}  // namespace textdump

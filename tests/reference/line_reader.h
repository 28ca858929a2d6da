// A plain reader of the line format textdump writes, a unit at a time:
// the byte-order mark, then per entry a quote, six identifier characters,
// quote, comma, quote, the text, a quote and a carriage return. It shares no
// code with the program's texts file reader, so the tests can read the
// program's output back with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace textdump::reference {

struct dump_line {
    std::string id;       // the six identifier characters
    std::u16string text;  // the text as the line holds it
};

// The lines of `dump`, or nothing when it is not in the line format. A
// text may hold quotes; only the carriage return ends a line. The dump of
// language E has no byte-order mark.
inline std::optional<std::vector<dump_line>> read_dump_lines(const std::vector<std::uint8_t>& dump,
                                                             bool byte_order_mark = true) {
    const std::size_t start = byte_order_mark ? 2 : 0;
    if (dump.size() < start || dump.size() % 2 != 0 ||
        (byte_order_mark && (dump[0] != 0xFF || dump[1] != 0xFE))) {
        return std::nullopt;
    }
    std::vector<dump_line> lines;
    std::u16string line;
    for (std::size_t i = start; i < dump.size(); i += 2) {
        const auto u = static_cast<char16_t>(dump[i] | dump[i + 1] << 8);
        if (u != u'\r') {
            line.push_back(u);
            continue;
        }
        if (line.size() < 11 || line[0] != u'"' || line[7] != u'"' || line[8] != u',' ||
            line[9] != u'"' || line.back() != u'"') {
            return std::nullopt;
        }
        dump_line parsed;
        for (std::size_t j = 1; j <= 6; ++j) {
            if (line[j] < u'0' || line[j] > u'?') {
                return std::nullopt;
            }
            parsed.id.push_back(static_cast<char>(line[j]));
        }
        parsed.text = line.substr(10, line.size() - 11);
        lines.push_back(std::move(parsed));
        line.clear();
    }
    if (!line.empty()) {
        return std::nullopt;
    }
    return lines;
}

}  // namespace textdump::reference

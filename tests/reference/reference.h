// Plain, slow versions of the conversion, of the text reader and of the whole
// walk, one byte at a time, written straight from the data layout. The unit
// tests, the fuzz targets and the benchmarks check the program's fast paths
// against them. They share no code with the program apart from the two
// character tables, whose cells they read without depending on what the
// cells hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversion/double_byte_table.h"
#include "conversion/single_byte_table.h"
#include "format/language_table.h"

namespace textdump::reference {

using bytes = std::vector<std::uint8_t>;

// The byte at `offset`, or -1, the end-of-file value, past the end.
inline int file_byte(const bytes& file, std::uint64_t offset) {
    return offset < file.size() ? file[offset] : -1;
}

// The units of `text` by `mode`, low byte first, ended by the zero pair.
inline bytes reference_convert(std::span<const std::uint8_t> text, std::uint8_t mode) {
    bytes units;
    auto unit = [&units](unsigned u) {
        units.push_back(static_cast<std::uint8_t>(u & 0xFF));
        units.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    const std::size_t n = text.size();
    if (mode == 1) {
        for (std::uint8_t c : text) {
            if (c >= 0x5E && c <= 0x60) {
                unit(single_byte_table[c - 0x5Eu]);
            } else if (c >= 0x7B) {
                unit(single_byte_table[c - 0x78u]);
            } else {
                unit(c);
            }
        }
    } else if (mode == 2) {
        std::size_t i = 0;
        while (i < n) {
            const unsigned c = text[i];
            if (c >= 0x20 && c <= 0x7E) {
                unit(c);
                i += 1;
            } else if (i == n - 1) {
                i += 1;
            } else {
                const long index = static_cast<long>(c * 192 + text[i + 1]) - 0x6100;
                if (index >= 0 && index < static_cast<long>(double_byte_table.size())) {
                    unit(double_byte_table[static_cast<std::size_t>(index)]);
                    i += 2;
                } else {
                    unit(c);
                    i += 1;
                }
            }
        }
    } else {
        units.assign(text.begin(), text.end());
        if (n % 2 != 0) {
            units.push_back(0);
        }
    }
    unit(0);
    return units;
}

// The units up to the first zero pair: what the emitter writes of `units`.
inline bytes reference_emitted(const bytes& units) {
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        if (units[i] == 0 && units[i + 1] == 0) {
            return bytes(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return units;
}

// What the text reader writes and reports for one text.
struct reader_result {
    bytes kept;
    std::string notices;  // each line ended by "\n"
};

inline reader_result reference_read_text(const bytes& file, std::uint64_t offset,
                                         std::int32_t length, std::uint8_t mode,
                                         std::int32_t record_total) {
    reader_result result;
    if (length <= 0) {
        return result;
    }
    if (offset + static_cast<std::uint64_t>(length) > file.size()) {
        result.notices +=
            std::to_string(record_total) + " Text runs past the end of the input file\n";
    }
    bytes text;
    for (std::int32_t i = 0; i < length; ++i) {
        const int read = file_byte(file, offset + static_cast<std::uint64_t>(i));
        std::uint8_t b = read < 0 ? 0xFF : static_cast<std::uint8_t>(read);
        if (b == 0x0A || b == 0x0D) {
            result.notices += std::to_string(record_total) + " Character replaced\n";
            b = 0x20;
        }
        text.push_back(b);
    }
    std::size_t zero = 0;
    while (zero < text.size() && text[zero] != 0) {
        ++zero;
    }
    const bytes units = reference_convert(std::span<const std::uint8_t>(text.data(), zero), mode);
    result.kept = reference_emitted(units);
    if (result.kept.size() + 2 < units.size()) {
        result.notices += std::to_string(record_total) + " Text cut at unmapped character\n";
    }
    return result;
}

// What the walk must do with one data file.
struct reference_walk {
    bytes output;
    // The size in bytes of each line, in order, so that a reader can take
    // the output apart without looking for line ends inside texts.
    std::vector<std::size_t> line_sizes;
    // The notice lines, each without its "\n". The line for a table that
    // runs into the end of the file is left out: `end_offset` tells where.
    std::vector<std::string> notices;
    bool ran_into_end = false;
    std::uint64_t end_offset = 0;
    std::int32_t record_total = 0;
};

inline std::int32_t be24(const bytes& file, std::uint64_t at) {
    return file[at] * 65536 + file[at + 1] * 256 + file[at + 2];
}

// The bytes that the walk of `file` by `row` reads as texts, in all.
inline std::uint64_t text_volume(const bytes& file, const language_row& row) {
    std::uint64_t volume = 0;
    if (row.mode == 12) {
        return 0;
    }
    for (std::uint64_t entry = row.table_offset; entry + 38 <= file.size(); entry += 21) {
        const std::int32_t next = be24(file, entry + 35);
        if (next == 0) {
            break;
        }
        const std::int32_t length = next - be24(file, entry + 14) - 1;
        volume += length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }
    return volume;
}

// Walks `file` by `row`. Gives nothing when the texts of the table add up to
// more than `text_budget` bytes, so that a caller can pass such a file by
// rather than spend seconds on it.
inline std::optional<reference_walk> walk_reference(const bytes& file, const language_row& row,
                                                    char letter, std::uint64_t text_budget) {
    if (text_volume(file, row) > text_budget) {
        return std::nullopt;
    }
    reference_walk walk;
    bytes& out = walk.output;
    auto notice = [&walk](const char* format, long long value) {
        char line[64];
        std::snprintf(line, sizeof line, format, value);
        walk.notices.emplace_back(line);
    };
    if (letter != 'E') {
        out.insert(out.end(), {0xFF, 0xFE});
    }
    notice("Read from 0x%06llx", row.table_offset);
    for (std::uint64_t k = 0;; ++k) {
        const std::uint64_t entry = std::uint64_t{row.table_offset} + 21 * k;
        // The successor pointer must lie wholly in the file; the start pointer
        // and the identifier lie before it.
        if (entry + 35 + 3 > file.size()) {
            walk.ran_into_end = true;
            walk.end_offset = entry + 35;
            break;
        }
        const std::int32_t start = be24(file, entry + 14);
        const std::int32_t next = be24(file, entry + 35);
        if (next == 0) {
            break;
        }
        const std::size_t line_begin = out.size();
        if (row.mode == 12) {
            std::uint64_t at = entry + 38;
            auto field = [&](bool skip_two_first) {
                if (skip_two_first) {
                    at += 2;
                }
                const int count = file_byte(file, at++);
                for (int i = 0; i < (count < 0 ? 0 : count); ++i) {
                    const int b = file_byte(file, at++);
                    out.push_back(b < 0 ? 0xFF : static_cast<std::uint8_t>(b));
                }
            };
            out.push_back('"');
            field(false);
            out.insert(out.end(), {'"', ',', '"'});
            field(false);
            out.insert(out.end(), {'"', ',', '"'});
            field(true);
            out.insert(out.end(), {'"', '\n'});
            walk.record_total += 2;
        } else {
            const std::int32_t length = next - start - 1;
            auto put_unit = [&out](unsigned c) {
                out.push_back(static_cast<std::uint8_t>(c));
                out.push_back(0);
            };
            put_unit('"');
            for (std::uint64_t i = 0; i < 3; ++i) {
                const unsigned b = file[entry + 11 + i];
                put_unit('0' + (b >> 4));
                put_unit('0' + (b & 15));
            }
            for (char c : {'"', ',', '"'}) {
                put_unit(static_cast<unsigned>(c));
            }
            const std::uint64_t text_at = std::uint64_t{row.text_base} + std::uint32_t(start);
            const reader_result text =
                reference_read_text(file, text_at, length, row.mode, walk.record_total);
            out.insert(out.end(), text.kept.begin(), text.kept.end());
            for (std::size_t from = 0; from < text.notices.size();) {
                const std::size_t end = text.notices.find('\n', from);
                walk.notices.push_back(text.notices.substr(from, end - from));
                from = end + 1;
            }
            put_unit('"');
            put_unit('\r');
            walk.record_total += 1;
        }
        walk.line_sizes.push_back(out.size() - line_begin);
    }
    notice("Total= %lld", walk.record_total);
    return walk;
}

}  // namespace textdump::reference

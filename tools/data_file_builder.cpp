/*
 * Lays out a data file in a growable byte buffer and encodes the texts that go into it. The table
 * and entry writers all end in the span form of put, the one place where they grow the buffer, so
 * writes may come in any order and a later one overwrites an earlier one. Both encoders run
 * decode_utf8 over the whole input first, so malformed text throws before any byte is encoded.
 * Nothing reaches the disk until write is called.
 */
#include "tools/data_file_builder.h"

#include <fstream>
#include <stdexcept>

#include "conversion/single_byte_table.h"

namespace textdump::fixture {

data_file& data_file::put(std::uint64_t offset, std::span<const std::uint8_t> data) {
    const std::uint64_t end = offset + data.size();
    // A gap before the offset fills with zeros: three bytes put at 10 in an empty file make it 13
    // long. The buffer never shrinks here.
    if (contents_.size() < end) {
        contents_.resize(static_cast<std::size_t>(end));
    }
    std::copy(data.begin(), data.end(), contents_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

data_file& data_file::put(std::uint64_t offset, std::initializer_list<std::uint8_t> data) {
    return put(offset, std::span<const std::uint8_t>(data.begin(), data.size()));
}

data_file& data_file::put_be24(std::uint64_t offset, std::uint32_t value) {
    return put(offset, {static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

data_file& data_file::put_entry(std::uint32_t table, std::uint64_t k,
                                std::array<std::uint8_t, 3> id, std::uint32_t pointer) {
    // An entry takes 21 bytes, with the identifier at 11 to 13 and the pointer at 14 to 16; the
    // rest keep what they held. For a table at 100, entry 2 starts at 142 and its pointer at 156.
    const std::uint64_t entry = table + 21 * k;
    put(entry + 11, id);
    return put_be24(entry + 14, pointer);
}

std::vector<std::uint32_t> data_file::put_table(std::uint32_t table, std::uint32_t text_base,
                                                const std::vector<text_entry>& entries,
                                                std::uint32_t first_pointer) {
    std::vector<std::uint32_t> pointers;
    std::uint32_t pointer = first_pointer;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        pointers.push_back(pointer);
        put_entry(table, k, entries[k].id, pointer);
        put(std::uint64_t{text_base} + pointer, entries[k].text);
        // The byte after a text is not part of it.
        put(std::uint64_t{text_base} + pointer + entries[k].text.size(), {0x00});
        // The extra 1 steps over the skipped byte. From pointer 1, texts of 5 and 0 bytes get 1
        // and 7, and the closing entry gets 8.
        pointer += static_cast<std::uint32_t>(entries[k].text.size()) + 1;
    }
    // Tested after the loop, so a throw leaves the entries and texts written so far in the buffer.
    if (pointer > 0xFFFFFF) {
        throw std::invalid_argument("texts do not fit 24-bit pointers");
    }
    put_entry(table, entries.size(), {0, 0, 0}, pointer);
    put_entry(table, entries.size() + 1, {0, 0, 0}, 0);
    return pointers;
}

data_file& data_file::resize(std::uint64_t size) {
    contents_.resize(static_cast<std::size_t>(size));
    return *this;
}

bool data_file::write(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents_.data()),
               static_cast<std::streamsize>(contents_.size()));
    // Closing flushes the stream, so a failure that shows only then still reaches the state
    // returned below.
    file.close();
    return static_cast<bool>(file);
}

std::vector<char32_t> decode_utf8(std::string_view utf8) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80    ? 0
                          : lead >= 0xF0 ? 3
                          : lead >= 0xE0 ? 2
                          : lead >= 0xC0 ? 1
                                         : -1;
        // The test for -1 must come before the cast. A sequence needs extra + 1 bytes: with two
        // left and extra 2 it is cut short and refused.
        if (extra < 0 || utf8.size() - i <= static_cast<std::size_t>(extra)) {
            throw std::invalid_argument("malformed UTF-8");
        }
        // The mask keeps the lead byte's payload bits. E1 BA A1 starts as 1, becomes 0x7A and ends
        // as 0x1EA1.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int j = 1; j <= extra; ++j) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(j)]);
            if ((next & 0xC0) != 0x80) {
                throw std::invalid_argument("malformed UTF-8");
            }
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return points;
}

bytes encode_vietnamese(std::string_view utf8) {
    bytes out;
    for (char32_t point : decode_utf8(utf8)) {
        // The first byte whose unit is the character: plain characters keep
        // their code unless the set gives that byte to a letter, and a letter
        // on two bytes takes the lower.
        unsigned c = 0;
        // c is wider than a byte so that it can reach 256, which means no byte matched.
        while (c < 256 && single_byte_unit(static_cast<std::uint8_t>(c)) != point) {
            ++c;
        }
        if (c == 256) {
            throw std::invalid_argument("character not in the Vietnamese set");
        }
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

bytes encode_utf16le(std::string_view utf8) {
    bytes out;
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (char32_t point : decode_utf8(utf8)) {
        if (point >= 0x10000) {
            // U+1F600 leaves 0xF600, which gives the pair D83D DE00, stored as 3D D8 00 DE.
            point -= 0x10000;
            unit(0xD800 + (point >> 10));
            unit(0xDC00 + (point & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

}  // namespace textdump::fixture

// Builds data files in memory: entry tables, identifiers, pointers and texts
// at a language row's offsets. Used for test fixtures and the sample file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textdump::fixture {

using bytes = std::vector<std::uint8_t>;

struct text_entry {
    std::array<std::uint8_t, 3> id;
    bytes text;
};

class data_file {
  public:
    // Puts `data` at `offset`, growing the file with zero bytes as needed.
    data_file& put(std::uint64_t offset, std::span<const std::uint8_t> data);
    data_file& put(std::uint64_t offset, std::initializer_list<std::uint8_t> data);
    // A 24-bit big-endian number.
    data_file& put_be24(std::uint64_t offset, std::uint32_t value);
    // Entry k's identifier and start pointer in the table at `table`.
    data_file& put_entry(std::uint32_t table, std::uint64_t k, std::array<std::uint8_t, 3> id,
                         std::uint32_t pointer);

    // A whole table at `table`: the entries' texts laid out one after the
    // other at text_base + pointer, from `first_pointer` on, each followed by
    // one skipped byte; one more entry whose pointer ends the last text; then
    // the zero pointer that ends the walk. Returns the texts' pointers.
    std::vector<std::uint32_t> put_table(std::uint32_t table, std::uint32_t text_base,
                                         const std::vector<text_entry>& entries,
                                         std::uint32_t first_pointer = 1);

    // Makes the file exactly `size` bytes long.
    data_file& resize(std::uint64_t size);

    const bytes& contents() const { return contents_; }
    // Writes the file; false on failure.
    bool write(const std::string& path) const;

  private:
    bytes contents_;
};

// Encodes UTF-8 text into the 8-bit Vietnamese set by inverting
// single_byte_table. Throws std::invalid_argument for a character the set
// lacks. For sample data only: a test that took its bytes from here would
// agree with any wrong cell of the table.
bytes encode_vietnamese(std::string_view utf8);

// Encodes UTF-8 text as UTF-16LE.
bytes encode_utf16le(std::string_view utf8);

// Decodes UTF-8 into code points. Throws std::invalid_argument when malformed.
std::vector<char32_t> decode_utf8(std::string_view utf8);

}  // namespace textdump::fixture

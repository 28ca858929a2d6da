// A texts file as textdump writes it, or as an editor may have saved it: one
// line "ID","TEXT" per entry, in UTF-16LE, UTF-16BE or UTF-8, lines ended by
// CR, CR LF or LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace textdump {

// An entry's three identifier bytes, as the entry table holds them.
using entry_id = std::array<std::uint8_t, 3>;

enum class texts_encoding : std::uint8_t { utf16le, utf16be, utf8 };
enum class texts_line_end : std::uint8_t { cr, cr_lf, lf };

// What is wrong with a texts file and where. Lines and columns count from 1,
// columns in characters (a surrogate pair is one); column 0 means the line as
// a whole.
struct texts_problem {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string what;
};

// The column of a line's first text character: after the quote, the six
// identifier digits and the quote, comma and quote.
inline constexpr std::size_t text_column = 11;

// The six characters textdump writes for an identifier: '0' + each nibble,
// high nibble first ('0'-'9', then ':' to '?').
std::array<char, 6> digit_form(const entry_id& id);

// A character for a message: 'A' for printable ASCII, U+1EA4 'Ấ' (UTF-8)
// for other characters, U+0009 alone for control characters and surrogates.
std::string describe_character(char32_t c);

class texts_file {
  public:
    // Takes `bytes` apart into one line per entry of `ids`, in order, and
    // checks each line's form and identifier. On the first problem returns
    // nothing and fills `problem`. `bytes` must outlive the result.
    static std::optional<texts_file> read(std::span<const std::uint8_t> bytes,
                                          std::span<const entry_id> ids, texts_problem& problem);

    // The whole file, as given to `read`.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    texts_encoding encoding() const { return encoding_; }
    texts_line_end line_end() const { return line_end_; }
    std::size_t lines() const { return texts_.size(); }

    // Line k's text (k from 0) as UTF-16 units, replacing what `units` held.
    // A line feed inside the text is the unit 000A.
    void text_units(std::size_t k, std::u16string& units) const;

    // The text's bytes as they lie in the file, in the file's encoding.
    std::span<const std::uint8_t> text_bytes(std::size_t k) const {
        return bytes_.subspan(texts_[k].begin, texts_[k].end - texts_[k].begin);
    }

    // The column of the character that starts at unit `index` of line k's
    // text as text_units gives it.
    std::size_t column_of(std::size_t k, std::size_t index) const;

  private:
    struct span {
        std::size_t begin;
        std::size_t end;
    };

    std::span<const std::uint8_t> bytes_;
    texts_encoding encoding_ = texts_encoding::utf8;
    texts_line_end line_end_ = texts_line_end::lf;
    std::vector<span> texts_;
};

}  // namespace textdump

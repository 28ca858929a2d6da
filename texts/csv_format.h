// CSV files for spreadsheets and translation platforms.
//
// The export is RFC 4180: UTF-8 with a byte-order mark (spreadsheets need it
// to tell the encoding), CR LF between records, every field quoted and
// quotes doubled; a line break in a text is a line feed inside its field.
// The header row names the columns as Weblate's bilingual CSV does, so that
// the file loads there too:
//
//   context, source, target, developer_comments, fuzzy,
//   translator_comments, previous_source, obsolete
//
// `context` holds the entry's name after the prefix "id:" (id:000123,
// id:000001#2), which keeps a spreadsheet from taking it for a number or a
// formula. `developer_comments` holds the entry's index and the bytes its
// original takes ("index 4; bytes: 12"), and what the translator should
// know. `fuzzy` and `obsolete` hold True or False; an obsolete row (the
// merge's) is one the inserter passes over.
//
// The reader takes comma, semicolon and tab separators, told from the header
// row; UTF-8 with or without its mark and UTF-16 with its mark; CR LF or LF
// line ends; fields quoted or not. A name without the prefix is taken too,
// also one whose leading zeros a spreadsheet dropped (123 for 000123). A
// column of another name is passed over; a file without a context or a
// target column is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "texts/exchange_entry.h"
#include "texts/exchange_text.h"
#include "texts/text_entry.h"

namespace textdump::csv {

// The prefix of a name in the context column.
inline constexpr std::string_view name_prefix = "id:";

// The byte-order mark and the header row.
void append_header(write_buffer& out);

// One record.
void append_entry(write_buffer& out, const exchange_entry& entry);

// The common record in one piece, as append_entry writes one with no note,
// no translator's comment and no previous source: the inside of each text's
// field is written by `put_original` and `put_translation` (char* (char*
// out), returning the end, or null where the text needs append_entry),
// which write at most `room` bytes between them. Returns false, with
// nothing kept, where either gives null.
char* put_plain_head(char* out, const entry_name& name);
char* put_plain_middle(char* out);
char* put_plain_tail(char* out, const exchange_text::index_digits& index,
                     std::optional<std::uint32_t> bytes, bool fuzzy);
inline constexpr std::size_t plain_entry_room = 128;
template <typename original_writer, typename translation_writer>
bool append_plain_entry(write_buffer& out, const exchange_text::index_digits& index,
                        std::optional<std::uint32_t> bytes, const entry_name& name, bool fuzzy,
                        std::size_t room, original_writer put_original,
                        translation_writer put_translation) {
    char* p = put_plain_head(out.room(plain_entry_room + room), name);
    p = put_original(p);
    if (p == nullptr) {
        return false;
    }
    p = put_translation(put_plain_middle(p));
    if (p == nullptr) {
        return false;
    }
    out.commit(put_plain_tail(p, index, bytes, fuzzy));
    return true;
}

// A field of a record, as it lies in the file's UTF-8 bytes.
struct csv_field {
    std::uint32_t first = 0;  // its first byte (an opening quote, if quoted)
    std::uint32_t last = 0;   // just past its last byte
    std::uint32_t line = 0;   // the line it starts on, from 1
    bool quoted = false;
    bool present = false;  // the record has this column
    // Its bytes (between its quotes, if it has them) are its text: no
    // doubled quote and no CR in it.
    bool plain = false;
};

struct csv_entry {
    std::uint32_t line = 0;  // the record's first line, from 1
    csv_field context;
    csv_field source;
    csv_field target;
    csv_field translator_comments;
    csv_field previous_source;
    bool fuzzy = false;
    bool obsolete = false;
};

// Takes each record of a CSV file as it is read, instead of a list of them,
// with the UTF-8 bytes its fields lie in.
class entry_consumer {
  public:
    virtual void take(std::span<const std::uint8_t> bytes, const csv_entry& entry) = 0;

  protected:
    ~entry_consumer() = default;
};

class csv_file {
  public:
    // Takes `bytes` apart into records, checking the quoting and that the
    // text is UTF-8 (or UTF-16 with its mark, read as its UTF-8). On the
    // first problem returns nothing and fills `problem`. `bytes` must
    // outlive the result.
    static std::optional<csv_file> read(std::span<const std::uint8_t> bytes,
                                        texts_problem& problem);
    // The same, handing each record that entries() would hold to `each` as
    // it is read; the result then holds none. A result of nothing makes the
    // records handed over void.
    // `passed`, if given, is told as the check of the bytes goes through them.
    static std::optional<csv_file> read(std::span<const std::uint8_t> bytes, texts_problem& problem,
                                        entry_consumer& each, bytes_passed* passed = nullptr);

    // The records after the header row.
    const std::vector<csv_entry>& entries() const { return entries_; }

    // The UTF-8 bytes the fields lie in.
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // The text of `field` as UTF-16 units, replacing what `units` held.
    void units(const csv_field& field, std::u16string& units) const;
    // The text of `field` as UTF-8 (the notation left as it stands).
    std::string utf8(const csv_field& field) const { return utf8_of(bytes_, field); }
    // The same for a field of the UTF-8 `bytes` of a file read.
    static std::string utf8_of(std::span<const std::uint8_t> bytes, const csv_field& field);
    // Where unit `index` of the units of `field` lies: line and column (in
    // characters), from 1.
    std::pair<std::size_t, std::size_t> position(const csv_field& field, std::size_t index) const;

  private:
    static std::optional<csv_file> read_each(std::span<const std::uint8_t> bytes,
                                             texts_problem& problem, entry_consumer* each,
                                             bytes_passed* passed = nullptr);

    // A UTF-16 file as UTF-8, in memory that stays where it is when the
    // file is moved (a short string's would not).
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> bytes_;
    std::vector<csv_entry> entries_;
};

// Whether `bytes` start with a CSV header row: a first line that is not one
// of textdump's lines and names a column of the header above.
bool starts_with_header(std::span<const std::uint8_t> bytes);

}  // namespace textdump::csv

// PO files, as gettext and every PO editor read and write them.
//
// The export writes one entry per entry of the table: "#." comments with the
// entry's index and the bytes its original takes ("index 4; bytes: 12") and
// what the translator should know, msgctxt with the
// entry's name (its identifier, and "#n" for a repeat), msgid with the
// original and msgstr with the translation. Strings are written as gettext
// writes them without wrapping (msgcat --no-wrap): C escapes for '\\', '"',
// the line feed and the tab, every other character as it is, except those
// that exchange_text writes in its notation; a string with a line feed
// before its end is written as "" and then one line per line of the text.
//
// The reader takes the whole grammar that editors write: every kind of
// comment, strings over several lines, all C escapes, "#|" previous strings,
// flags, "#~" obsolete entries (kept apart), CR LF line ends and a UTF-8
// byte-order mark. It refuses a charset other than UTF-8 and msgid_plural.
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

namespace textdump::po {

struct header_fields {
    char letter = 0;                 // the row whose texts are translated
    const char* language = nullptr;  // its language code, when known
    char source_letter = 0;          // the row the originals come from, or 0
    const char* version = "";        // the program's, for X-Generator
};

// The header entry, and a comment before it on the form of the file.
void append_header(write_buffer& out, const header_fields& fields);

// One entry, after the blank line that separates it from the one before.
void append_entry(write_buffer& out, const exchange_entry& entry);

// The common entry in one piece, as append_entry writes an entry with no
// comment but its index, no flags and each string on one line: the inside
// of each string is written by `put_original` and `put_translation`
// (char* (char* out), returning the end, or null where the text needs
// append_entry), which write at most `room` bytes between them. Returns
// false, with nothing kept, where either gives null.
char* put_plain_head(char* out, const exchange_text::index_digits& index,
                     std::optional<std::uint32_t> bytes, const entry_name& name);
char* put_plain_middle(char* out);
char* put_plain_tail(char* out);
inline constexpr std::size_t plain_entry_room = 96;
template <typename original_writer, typename translation_writer>
bool append_plain_entry(write_buffer& out, const exchange_text::index_digits& index,
                        std::optional<std::uint32_t> bytes, const entry_name& name,
                        std::size_t room, original_writer put_original,
                        translation_writer put_translation) {
    char* p = put_plain_head(out.room(plain_entry_room + room), index, bytes, name);
    p = put_original(p);
    if (p == nullptr) {
        return false;
    }
    p = put_translation(put_plain_middle(p));
    if (p == nullptr) {
        return false;
    }
    out.commit(put_plain_tail(p));
    return true;
}

// A string of a PO file: one or more quoted pieces on consecutive lines.
struct po_string {
    std::uint32_t first = 0;  // offset of the first piece's opening quote
    std::uint32_t last = 0;   // offset just past the last piece's closing quote
    std::uint32_t line = 0;   // line of the first piece, from 1
    bool present = false;
    bool plain = false;  // one piece without a backslash: its bytes are the text's UTF-8
};

struct po_entry {
    std::uint32_t line = 0;            // the entry's first line, from 1
    std::uint32_t comments_first = 0;  // the comment lines before its keywords
    std::uint32_t comments_last = 0;
    po_string context;
    po_string id;
    po_string translation;
    po_string previous_id;  // "#| msgid"
    bool fuzzy = false;
    bool obsolete = false;  // "#~"
};

// Takes each entry of a PO file as it is read, instead of a list of them.
class entry_consumer {
  public:
    virtual void take(const po_entry& entry) = 0;

  protected:
    ~entry_consumer() = default;
};

class po_file {
  public:
    // Takes `bytes` apart into entries, checking the grammar, every escape
    // and that every string is UTF-8. On the first problem returns nothing
    // and fills `problem`. `bytes` must outlive the result.
    static std::optional<po_file> read(std::span<const std::uint8_t> bytes, texts_problem& problem);
    // The same, handing each entry that entries() would hold to `each` as
    // it is read; the result then holds none. Entries are handed over before
    // the whole file is checked, so a result of nothing makes them void.
    // `passed`, if given, is told as the check of the bytes goes through them.
    static std::optional<po_file> read(std::span<const std::uint8_t> bytes, texts_problem& problem,
                                       entry_consumer& each, bytes_passed* passed = nullptr);

    // The entries after the header, in file order, obsolete ones among
    // them.
    const std::vector<po_entry>& entries() const { return entries_; }

    // The text of `s` as UTF-16 units, replacing what `units` held.
    void units(const po_string& s, std::u16string& units) const { units_of(bytes_, s, units); }
    // The text of `s` as UTF-8 (the notation left as it stands).
    std::string utf8(const po_string& s) const { return utf8_of(bytes_, s); }
    // The same for a string of the file `bytes`, which read has checked.
    static void units_of(std::span<const std::uint8_t> bytes, const po_string& s,
                         std::u16string& units);
    static std::string utf8_of(std::span<const std::uint8_t> bytes, const po_string& s);
    // Where unit `index` of the units of `s` lies: line and column (in
    // characters), from 1.
    std::pair<std::size_t, std::size_t> position(const po_string& s, std::size_t index) const;

    // The translator's comments ("# ") and the flags besides fuzzy of
    // `entry`, as a merge carries them.
    void comments(const po_entry& entry, std::vector<std::string>& translator,
                  std::vector<std::string>& flags) const;

  private:
    std::span<const std::uint8_t> bytes_;
    std::vector<po_entry> entries_;
};

}  // namespace textdump::po

// XLIFF 1.2 files, as CAT tools (Trados, memoQ, OmegaT, Okapi) and Weblate
// read and write them.
//
// The export is UTF-8 with an XML declaration, in the XLIFF 1.2 namespace,
// with one <file> of datatype "plaintext". Each entry is a <trans-unit>:
//
// - `resname` holds the entry's name (000123, 000001#2); `id` holds the
//   same in a form that is an XML name token: the identifier's digits with
//   ':'-'?' written 'a'-'f' (its hexadecimal digits), and "_n" for the n-th
//   entry of a repeated identifier (000001_2).
// - `xml:space="preserve"`; <source> holds the original, <target> the
//   translation, a line break as a line feed. The units XML 1.0 cannot hold
//   (U+0001-U+001F but tab and line feed, U+FFFE, U+FFFF and unpaired
//   surrogates) are each a <ph ctype="x-unit"> whose content is "U+XXXX".
// - The target's state: "needs-translation" when empty, "needs-review-
//   translation" when fuzzy, else "translated" with approved="yes" (unless
//   the translation does not start and end with a line break where its
//   original does, which the PO form marks fuzzy).
// - `maxbytes` gives the bytes the original takes in its row's character
//   set, and `maxwidth` with size-unit "char" the most characters that
//   always fit in them (neither for an empty original, for which a limit
//   of 0 would flag every translation); a <note> gives the index and the
//   bytes again.
// - A changed original's old text is an <alt-trans alttranstype=
//   "previous-version">; the translator's comments are notes from
//   "translator"; a merge's obsolete entry is a unit with translate="no".
//
// The reader takes any XLIFF 1.2 document (the namespace read by URI, any
// prefix, elements and attributes of other namespaces passed over): every
// <trans-unit> of every <file>, named by its `resname`, or by its `id`
// where it has none. A target is fuzzy (waits for review) when its unit is
// not approved="yes" and its state is not "translated", "signed-off" or
// "final": translate-toolkit, and so Weblate, marks a unit that needs
// editing by taking its approval away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "texts/exchange_entry.h"
#include "texts/exchange_text.h"
#include "texts/text_entry.h"
#include "texts/xml_reader.h"

namespace textdump::xliff {

inline constexpr std::string_view xliff_namespace = "urn:oasis:names:tc:xliff:document:1.2";

struct header_fields {
    char letter = 0;                        // the row whose texts are translated
    const char* language = nullptr;         // its language code, when known
    char source_letter = 0;                 // the row the originals come from, or 0
    const char* source_language = nullptr;  // its language code, when known
    const char* version = "";               // the program's, for <tool>
};

// The XML declaration, the <xliff>, <file> and <header> elements and the
// opening of <body>.
void append_header(write_buffer& out, const header_fields& fields);

// One <trans-unit>.
void append_entry(write_buffer& out, const exchange_entry& entry);

// The ends of <body>, <file> and <xliff>.
void append_footer(write_buffer& out);

// ---- Straight from a row's bytes -------------------------------------------
// The export's common unit (an original with nothing to note, no
// translation) in one piece, as append_entry writes it, with the original's
// character data written from the data file's bytes by the writers of
// exchange_text through these tables.

// What each of the 256 bytes is written as in character data, for a
// character set that gives every byte one unit of its own (`units[b]`, 0
// for a byte with no unit alone): 0 for a byte left to append_entry.
exchange_text::byte_forms forms_of_bytes(const std::array<char16_t, 256>& units);
// What the units below 0x800 are written as; 0 for those left to
// append_entry.
exchange_text::low_unit_forms forms_of_low_units();
// Whether the `n` bytes at `bytes`, taken two by two as units low byte
// first, hold U+FFFE or U+FFFF, which travel as placeholders.
bool holds_noncharacter(const std::uint8_t* bytes, std::size_t n);

// The unit of entry `index`, of `name`, whose original takes `bytes` bytes
// and at most `width` characters, untranslated: `put_original` (char*
// (char* out), returning the end, or null where the text needs
// append_entry) writes the original's character data, at most `room` bytes.
// Returns false, with nothing kept, where it gives null.
char* put_plain_head(char* out, const entry_name& name, std::uint32_t bytes, std::uint32_t width);
char* put_plain_tail(char* out, const exchange_text::index_digits& index, std::uint32_t bytes);
inline constexpr std::size_t plain_entry_room = 320;
template <typename original_writer>
bool append_plain_entry(write_buffer& out, const exchange_text::index_digits& index,
                        const entry_name& name, std::uint32_t bytes, std::uint32_t width,
                        std::size_t room, original_writer put_original) {
    char* p = put_original(put_plain_head(out.room(plain_entry_room + room), name, bytes, width));
    if (p == nullptr) {
        return false;
    }
    out.commit(put_plain_tail(p, index, bytes));
    return true;
}

// The `id` of the unit of `name`.
std::string unit_id(const entry_name& name);
// The name a unit's `id` spells, or nothing.
std::optional<entry_name> name_of_id(std::string_view id);

// Whether a unit must travel as a <ph>.
constexpr bool needs_placeholder(char16_t u) {
    return (u < 0x20 && u != 0x09 && u != 0x0A) || u == 0xFFFE || u == 0xFFFF;
}

// A text of the file: the pieces of its content in order.
struct xliff_text {
    std::uint32_t first = 0;  // its first piece in the file's pieces
    std::uint32_t count = 0;
    std::uint32_t offset = 0;  // where its element starts
    bool present = false;
};

struct xliff_unit {
    std::uint32_t offset = 0;  // the <trans-unit> start tag's
    std::uint32_t line = 0;    // its line, from 1
    std::string id;
    std::string name;          // resname, or the name the id spells
    bool named_by_id = false;  // no resname
    xliff_text source;
    xliff_text target;
    xliff_text previous;  // an alt-trans of the previous version: its source
    bool fuzzy = false;
    bool obsolete = false;                      // translate="no": never put back
    std::vector<std::string> translator_notes;  // notes from anyone but textdump
};

// A unit as the import takes it, handed over as it is read: views valid
// only during the call.
struct streamed_unit {
    std::uint32_t offset = 0;  // the <trans-unit> start tag's
    std::uint32_t line = 0;    // its line, from 1
    std::string_view name;     // resname, or the name the id spells
    bool named_by_id = false;  // no resname
    bool fuzzy = false;
    bool obsolete = false;    // translate="no": never put back
    bool translated = false;  // its target holds a character
    // Where the target's text lies, for xliff_file::placed_units: with
    // `direct`, a copy of its UTF-8 that the file keeps; else either one
    // run of character data [first, last) of the file, or (when the file's
    // byte at `first` is '<', the target's start tag) text `last` of those
    // the file keeps.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool direct = false;
};

// Takes each unit of an XLIFF file as it is read.
class unit_consumer {
  public:
    virtual void take(const streamed_unit& unit) = 0;

  protected:
    ~unit_consumer() = default;
};

class xliff_file {
  public:
    // Reads `bytes`, checking that they are well-formed XML and an XLIFF 1.2
    // document. On the first problem returns nothing and fills `problem`.
    // `bytes` must outlive the result.
    static std::optional<xliff_file> read(std::span<const std::uint8_t> bytes,
                                          texts_problem& problem);
    // The same, handing each unit to `each` as it is read; the result then
    // holds no units, only the targets that are not one run of character
    // data. Units are handed over before the whole file is checked, so a
    // result of nothing makes them void. `passed`, if given, is told as the
    // reading goes through the bytes.
    static std::optional<xliff_file> read(std::span<const std::uint8_t> bytes,
                                          texts_problem& problem, unit_consumer& each,
                                          bytes_passed* passed = nullptr);

    // The text of a streamed unit's target, from its `first`, `last` and
    // `direct`, as UTF-16 units replacing what `units` held; and where its
    // unit `index` lies, as position() has it.
    void placed_units(std::uint32_t first, std::uint32_t last, bool direct,
                      std::u16string& units) const;
    std::pair<std::size_t, std::size_t> placed_position(std::uint32_t first, std::uint32_t last,
                                                        bool direct, std::size_t index) const;

    // Copies of short runs of characters, as they are read, in blocks of a
    // MiB: the loops that put the texts back then read them one after
    // another, not from all over the file. Each run follows the 4 bytes of
    // its offset in the file.
    class run_store {
      public:
        static constexpr std::uint32_t block_bits = 20;
        static constexpr std::size_t longest = 1 << 16;  // of a run copied
        // Where the copy of `bytes` (at most `longest`) starts.
        std::uint32_t add(std::uint32_t offset, std::string_view bytes);
        const std::uint8_t* at(std::uint32_t where) const {
            return blocks_[where >> block_bits].get() + (where & ((1u << block_bits) - 1));
        }
        // The bytes that may be read from `where` on.
        std::size_t readable(std::uint32_t where) const {
            return (std::size_t{1} << block_bits) - (where & ((1u << block_bits) - 1));
        }

      private:
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
        std::uint32_t used_ = 1u << block_bits;  // of the last block
    };

    xliff_file(xliff_file&&) noexcept;
    xliff_file& operator=(xliff_file&&) noexcept;
    ~xliff_file();

    const std::vector<xliff_unit>& units() const { return units_; }

    // The text of `t` as UTF-16 units, replacing what `units` held.
    void text_units(const xliff_text& t, std::u16string& units) const;
    // Whether `t` holds any character.
    bool empty(const xliff_text& t) const;
    // Where unit `index` of the units of `t` lies: line and column (in
    // characters), from 1.
    std::pair<std::size_t, std::size_t> position(const xliff_text& t, std::size_t index) const;

    // A piece of a text: character data, or one unit of a <ph>.
    struct piece {
        xml::raw_text raw;
        char16_t unit = 0;  // a placeholder's
        bool placeholder = false;
    };

  private:
    xliff_file() = default;
    // Character data [first, last) of the file, as the reader gave it.
    xml::raw_text run_of(std::uint32_t first, std::uint32_t last) const;

    std::span<const std::uint8_t> bytes_;
    std::vector<piece> pieces_;
    std::vector<xliff_unit> units_;
    std::vector<xliff_text> kept_;  // streamed: the targets not one run of character data
    run_store runs_;                // streamed: the targets that are all characters
};

}  // namespace textdump::xliff

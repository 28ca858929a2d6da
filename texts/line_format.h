// A texts file as textdump writes it, or as an editor may have saved it: one
// line "ID","TEXT" per entry (an empty text also as "ID", alone), in
// UTF-16LE, UTF-16BE or UTF-8, with or without the byte-order mark, lines
// ended by CR, CR LF or LF, the same for every line. Any run of line ends,
// and a DOS end-of-file byte 0x1A, may follow the last line. In UTF-16 every
// unit stands as it is, a surrogate without its partner too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/entry_table.h"
#include "texts/text_entry.h"

namespace textdump {

enum class texts_line_end : std::uint8_t { cr, cr_lf, lf };

// Told before a reader first looks at bytes of its file, so that what it
// reads can be known afterwards to be what the file held then.
class bytes_ahead {
  public:
    // The reader is about to look at the bytes before `end`. Returns where
    // the bytes it may look at now end: at `end` or after it, or at the
    // file's end.
    virtual std::size_t ahead(std::size_t end) = 0;
    // The file's last bytes, from here on, may be looked at from the start.
    virtual std::size_t ready_tail() const = 0;

  protected:
    ~bytes_ahead() = default;
};

class texts_file {
  public:
    // Takes `bytes` apart into one line per entry of `ids`, in order, and
    // checks each line's form and identifier. On the first problem returns
    // nothing and fills `problem`. `bytes` and `ids` must outlive the result.
    // `passed`, if given, is told as the bytes are gone through; `ahead`,
    // if given, before they are first looked at, and of them all before a
    // file is returned.
    static std::optional<texts_file> read(std::span<const std::uint8_t> bytes,
                                          std::span<const entry_id> ids, texts_problem& problem,
                                          bytes_passed* passed = nullptr,
                                          bytes_ahead* ahead = nullptr);

    // The whole file, as given to `read`.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    transformation_format encoding() const { return encoding_; }
    texts_line_end line_end() const { return line_end_; }
    std::size_t lines() const { return texts_.size(); }

    // Line k as the model of an entry: its text in the file's form.
    text_entry entry(std::size_t k) const { return {k, ids_[k], text_bytes(k), encoding_, k + 1}; }

    // Line k's text (k from 0) as UTF-16 units, replacing what `units` held.
    // A line feed inside the text is the unit 000A.
    void text_units(std::size_t k, std::u16string& units) const;

    // The same units, read in place where the file holds them as they are
    // (UTF-16LE on a little-endian machine), else put in `room`. The view
    // lasts as long as the file's bytes and `room` are left alone.
    std::span<const char16_t> text_view(std::size_t k, std::u16string& room) const;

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
    std::span<const entry_id> ids_;
    transformation_format encoding_ = transformation_format::utf8;
    texts_line_end line_end_ = texts_line_end::lf;
    std::vector<span> texts_;
};

}  // namespace textdump

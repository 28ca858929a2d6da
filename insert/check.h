// The proof that a new data file gives back the texts it was made from: the
// file is walked as textdump walks it, and every line must be the texts
// file's line for the same entry, in a texts file that is still what it was
// when the run began to read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/entry_table.h"
#include "format/language_table.h"
#include "insert/layout.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/path.h"
#include "texts/line_format.h"

namespace textdump {

// Gives back the memory of a mapped file's pages behind a reader that goes
// through its bytes from `start` on, in order, a step of a MiB or more at a
// time. A reader that goes back reads the pages from the file again.
class released_behind final : public bytes_passed {
  public:
    explicit released_behind(const input_file& file, std::uint64_t start = 0)
        : file_(file), done_(start) {}

    void passed(std::size_t offset) override { to(offset); }
    // The reader is done with the bytes before `offset`.
    // A pass that starts again before what was given back (a reader that
    // checks the bytes, then reads them) goes on from there.
    void to(std::uint64_t offset) {
        if (offset + step <= done_) {
            done_ = offset;
        }
        if (offset >= done_ + step) {
            file_.release(done_, offset - done_);
            done_ = offset;
        }
    }

  private:
    static constexpr std::uint64_t step = std::uint64_t{1} << 20;
    const input_file& file_;
    std::uint64_t done_;
};

// Gives back the memory of a new file's table and block behind a walk that
// has reached entry k: the walk reads both in order.
class walked_behind {
  public:
    walked_behind(const input_file& file, const language_row& row, std::size_t n)
        : file_(file),
          row_(row),
          n_(n),
          table_(file, row.table_offset),
          block_(file, std::uint64_t{row.text_base} + pointer(0)) {}

    void reached(std::size_t k) {
        if (k == 0 || k > n_) {
            return;
        }
        table_.to(row_.table_offset + entry_table::entry_size * (k - 1));
        block_.to(std::uint64_t{row_.text_base} + pointer(k - 1));
    }

  private:
    std::uint32_t pointer(std::size_t k) const {
        const std::uint8_t* at = file_.bytes_at(
            row_.table_offset + entry_table::entry_size * k + entry_table::pointer_offset, 3);
        return at == nullptr ? 0 : entry_table::read_be24(at);
    }

    const input_file& file_;
    const language_row& row_;
    std::size_t n_;
    released_behind table_;
    released_behind block_;
};

// The texts file as the run found it. A regular file is read where it lies,
// mapped, so a process that rewrites it during the run changes the bytes
// under the run: the lines read, the texts encoded and the lines compared
// with the new file's walk may each come from another version of the file.
// A digest of its bytes, taken before anything reads them, tells afterwards
// whether they are still the same.
class texts_snapshot final : public bytes_ahead {
  public:
    // Reads the whole file once; `texts` must outlive the snapshot.
    explicit texts_snapshot(const input_file& texts);

    // Takes the digest of the file's last bytes now, and of the rest as a
    // reader goes through them, just ahead of it (ahead()): the bytes are
    // then read once for both. The digest is whole once the reader has
    // asked for every byte; till then the file counts as changed.
    struct as_read_t {};
    static constexpr as_read_t as_read{};
    texts_snapshot(const input_file& texts, as_read_t);

    std::size_t ahead(std::size_t end) override;
    std::size_t ready_tail() const override;

    // Whether the file's size or its bytes are no longer those it had: it is
    // read whole again when `read_again` or when its size or modification
    // time changed.
    bool changed(bool read_again) const;

    const std::string& name() const { return texts_.name(); }
    const input_file& file() const { return texts_; }

  private:
    const input_file& texts_;
    file_identity identity_;
    std::uint64_t digest_ = 0;
    bool taken_ = false;  // digest_ is whole
    // While the digest is taken as the file is read: the lanes of the bytes
    // before done_, and the digest of the last bytes.
    std::uint64_t lanes_[8] = {};
    std::size_t done_ = 0;
    std::uint64_t tail_ = 0;
};

// Walks `file` as textdump does and compares every line with the line of
// `lines`, read from the texts file `texts`, for the same entry of `table`,
// a line feed in a text read as the blank that textdump writes. A texts
// file that changed during the run is reported as such on `err`; a
// difference in one that did not is an internal error.
bool check_insertion(const input_file& file, const texts_file& lines, const text_table& table,
                     const language_row& row, char letter, const texts_snapshot& texts,
                     console_stream& err);

}  // namespace textdump

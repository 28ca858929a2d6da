// Laying the texts of an entry table out anew: the table as the walk reads
// it, the new text block slot by slot, and where that block goes.
//
// Text k runs from pointer k to pointer k+1, so the texts lie in entry order,
// back to back: each slot is the text and the one byte before the next text
// that the walk skips. The block of slots starts at pointer 0; pointers 0 to
// n are rewritten (pointer n ends the last text), and the zero end marker and
// every other byte of the file stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/entry_table.h"
#include "format/language_table.h"
#include "platform/input_file.h"
#include "platform/large_memory.h"

namespace textdump {

using entry_table::largest_pointer;

// A row's entry table as the walk reads it, up to its zero end marker.
struct text_table {
    std::vector<std::uint32_t> pointers;  // pointers 0 to n of the n texts
    std::vector<entry_id> ids;            // identifiers of entries 0 to n-1

    std::size_t texts() const { return ids.size(); }
};

// Reads `row`'s table, the entries the walk reads. Returns nothing when the
// table runs into the end of the file before its zero end marker;
// `end_offset` is then where the missing pointer would lie, as the walk
// reports it.
std::optional<text_table> read_text_table(const input_file& in, const language_row& row,
                                          std::uint64_t& end_offset);

enum class block_placement {
    unchanged,     // every text kept: the file stays as it is
    in_place,      // within the old block, the rest of which is cleared
    grown_at_end,  // from the old block's start on, past the end of the file
    moved_to_end,  // after the end of the file; the old block is left as it was
};

struct block_layout {
    block_placement placement = block_placement::unchanged;
    std::uint64_t offset = 0;   // file offset of the block
    std::uint64_t size = 0;     // bytes of the block
    std::uint64_t cleared = 0;  // bytes of the old block cleared after it
};

// Where the new file's bytes go, in order.
class byte_writer {
  public:
    // Takes the next `count` bytes at `bytes`; false once they could not be
    // written, with the reason in `error`.
    virtual bool write(const std::uint8_t* bytes, std::size_t count, std::string& error) = 0;

  protected:
    ~byte_writer() = default;
};

// Builds the new data file: the new block, slot by slot, with where each
// slot starts in it. The block goes over the old block for as long as it
// fits there (or past the end of the file where the old block ends it),
// else after the end of the file, where the old block is left as it was.
// The file itself is only ever written out, in order: the old file's bytes
// from `in`, its table with the pointers rewritten, the block.
class new_file_builder {
  public:
    // `in` and `table` must outlive the builder. `expected_block` is how
    // many bytes the block will take about, for reserving memory.
    new_file_builder(const input_file& in, const language_row& row, const text_table& table,
                     std::size_t expected_block);

    // The bytes text k has in the old file (bytes past its end read 0xFF):
    // its text alone, and its whole slot with the skipped byte.
    std::int32_t text_length(std::size_t k) const;
    const std::uint8_t* text_bytes(std::size_t k, std::vector<std::uint8_t>& scratch) const;

    // Appends text k's slot as it was: the bytes from pointer k to pointer
    // k+1, none when that pointer does not lie after it. The slots kept
    // before any is put are copied into the block only once one is: a file
    // whose every text is kept never copies its block.
    void keep_slot(std::size_t k);
    // Appends a slot of the `n` bytes at `text`, followed by the old slot's
    // last byte, or 0x00 when the old slot had none.
    void put_slot(std::size_t k, const std::uint8_t* text, std::size_t n);

    // The bytes the slots take so far. Once they are more than any block can
    // have, the slots are only counted, no longer kept.
    std::uint64_t block_size() const { return block_size_; }

    // Settles where the block goes and what the pointers become;
    // `any_changed` false leaves the file as it was. Returns nothing when the
    // 24-bit pointers cannot reach the block; `available` then tells the
    // most bytes a block may have.
    std::optional<block_layout> place(bool any_changed, std::uint64_t& available);

    // The size of the new file, after `place`.
    std::uint64_t file_size() const { return file_size_; }

    // Writes the new file to `out`, after `place`: the old file's bytes
    // where nothing changed, read in place and their memory given back
    // behind the writing, the table through a window with its pointers
    // rewritten, and the block with what it clears.
    bool write(byte_writer& out, std::string& error) const;

  private:
    // Where the next slot's `n` bytes go; null when the block is too large to
    // keep.
    std::uint8_t* start_slot(std::uint64_t n);
    // Copies the slots kept before the first one put into the block.
    void fill_first_kept();
    // Writes the new file's bytes [from, to) that are the old file's, or
    // zeros past its end.
    bool write_old(byte_writer& out, std::uint64_t from, std::uint64_t to,
                   std::string& error) const;
    bool write_table(byte_writer& out, std::string& error) const;

    const input_file& in_;
    const language_row& row_;
    const text_table& table_;
    std::uint64_t old_start_ = 0;         // the old block: from pointer 0
    std::uint64_t old_end_ = 0;           // to pointer n
    std::uint64_t in_place_limit_ = 0;    // the end of the old block within the file
    bool reusable_ = false;               // its texts lay back to back, clear of the table
    bool reaches_file_end_ = false;       // and it ends the file, so it may grow
    bool in_place_ = false;               // the slots so far go from old_start_
    std::uint64_t block_start_ = 0;       // where a block after the end of the file starts
    std::vector<std::uint32_t> offsets_;  // where each slot starts in the block
    std::uint64_t block_size_ = 0;
    bool too_large_ = false;
    // Until a slot is put, the slots (all kept) have no bytes in the block;
    // once filled_, every slot's bytes are written as it comes.
    bool filled_ = false;
    // The block's bytes, in memory that is never filled before the slots
    // are written to it.
    large_memory block_;
    // After `place`.
    block_layout layout_;
    std::uint64_t first_pointer_ = 0;  // pointer 0 of the new table
    std::uint64_t file_size_ = 0;
};

}  // namespace textdump

/*
 * Reads a data file's entry table and builds the new file around a rewritten block of texts.
 * read_text_table gives the ids and pointers, and the builder starts from a copy of the old file
 * with the block growing behind it, one slot per text through keep_slot or put_slot. Slot offsets
 * count from the start of the block until place() has chosen where it goes; only then are they
 * turned into pointers and written into the table. place() must therefore come after the last
 * slot, and take() after place().
 */
#include "driver/textinsert_layout.h"

#include <algorithm>
#include <cstring>

namespace textdump {

namespace {

// Offsets inside an entry. The three-byte id ends at 14, where the three-byte pointer begins, so
// one read can cover both.
constexpr std::uint64_t entry_size = 21;
constexpr std::uint64_t id_offset = 11;
constexpr std::uint64_t pointer_offset = 14;

// High byte first: 01 02 03 gives 0x010203.
std::uint32_t be24_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

}  // namespace

// Gives one pointer more than ids, since a text ends where the next entry points. Entries with
// pointers 10, 20, 30 and 0 give pointers {10, 20, 30} and two ids: the third entry only closes
// the second text. `end_offset` is set only on failure, to the pointer that did not fit.
std::optional<text_table> read_text_table(const input_file& in, const language_row& row,
                                          std::uint64_t& end_offset) {
    text_table table;
    // The same steps as the walk: entry k's pointer, then the next entry's,
    // whose zero ends the table before entry k.
    for (std::uint64_t entry = row.table_offset;; entry += entry_size) {
        const std::uint64_t next_at = entry + entry_size + pointer_offset;
        if (next_at + 3 > in.size()) {
            end_offset = next_at;
            return std::nullopt;
        }
        // One read of 27 bytes, from this entry's id to the end of the next pointer: the id is at
        // 0, the pointer at 3 and the next pointer at 24. The size test above covers its last
        // byte.
        const std::uint8_t* fields =
            in.bytes_at(entry + id_offset, next_at + 3 - entry - id_offset);
        table.pointers.push_back(be24_at(fields + (pointer_offset - id_offset)));
        if (be24_at(fields + (next_at - entry - id_offset)) == 0) {
            return table;
        }
        table.ids.push_back({fields[0], fields[1], fields[2]});
    }
}

new_file_builder::new_file_builder(const input_file& in, const language_row& row,
                                   const text_table& table, std::size_t expected_block)
    : in_(in), row_(row), table_(table) {
    // The block is built after the end of the file, where it stays when it
    // moves there. Its first pointer must not be zero when a text base lies
    // past the end of the file: zero bytes fill the gap.
    const std::uint64_t size = in.size();
    // With a text base of 0x1000 and a file of 0x0F00 bytes the block starts at 0x1001, which
    // makes its first pointer 1.
    block_start_ = size > row.text_base ? size : std::uint64_t{row.text_base} + 1;
    bytes_.reserve(static_cast<std::size_t>(block_start_) + expected_block);
    const std::uint8_t* all = in.bytes_at(0, static_cast<std::size_t>(size));
    bytes_.assign(all, all + size);
    bytes_.resize(static_cast<std::size_t>(block_start_), 0);
    offsets_.reserve(table.texts() + 1);
}

// The last byte of a slot does not belong to its text: pointers 100 and 106 mean 5 bytes. Equal
// pointers give -1 and descending ones less, which callers treat as empty.
std::int32_t new_file_builder::text_length(std::size_t k) const {
    return static_cast<std::int32_t>(table_.pointers[k + 1]) -
           static_cast<std::int32_t>(table_.pointers[k]) - 1;
}

const std::uint8_t* new_file_builder::text_bytes(std::size_t k,
                                                 std::vector<std::uint8_t>& scratch) const {
    const std::int32_t length = text_length(k);
    if (length <= 0) {
        return nullptr;
    }
    const std::uint64_t at = std::uint64_t{row_.text_base} + table_.pointers[k];
    const auto n = static_cast<std::size_t>(length);
    // The result points into the file where bytes_at can offer that, and otherwise into `scratch`,
    // which must then stay untouched while the result is in use.
    if (const std::uint8_t* lying = in_.bytes_at(at, n)) {
        return lying;
    }
    scratch.resize(n);
    in_.read_at(at, n, scratch.data());
    return scratch.data();
}

// Notes where the slot starts, then counts it: slots of 6 and 4 bytes get offsets 0 and 6 and a
// size of 10. The result tells the caller whether to append its bytes. The size keeps growing
// after the limit is passed, so that the error message can name the full need.
bool new_file_builder::start_slot(std::uint64_t n) {
    if (!too_large_) {
        offsets_.push_back(static_cast<std::uint32_t>(block_size_));
    }
    block_size_ += n;
    if (!too_large_ && block_size_ > largest_pointer) {
        // No pointer reaches past this block's end: it cannot be placed, and
        // a hostile table could make it huge.
        too_large_ = true;
        bytes_.resize(static_cast<std::size_t>(block_start_));
        bytes_.shrink_to_fit();
    }
    return !too_large_;
}

void new_file_builder::keep_slot(std::size_t k) {
    const std::uint32_t from = table_.pointers[k];
    const std::uint32_t to = table_.pointers[k + 1];
    // An empty slot still needs its offset, so start_slot runs in any case. Descending pointers
    // become equal ones here, and the text stays empty.
    if (!start_slot(to > from ? to - from : 0) || to <= from) {
        return;
    }
    const std::uint64_t at = std::uint64_t{row_.text_base} + from;
    const std::size_t n = to - from;
    if (const std::uint8_t* lying = in_.bytes_at(at, n)) {
        bytes_.insert(bytes_.end(), lying, lying + n);
    } else {
        const std::size_t end = bytes_.size();
        bytes_.resize(end + n);
        in_.read_at(at, n, bytes_.data() + end);
    }
}

// Stores the text and one byte behind it, the one text_length leaves out. That byte is taken from
// the end of the old slot, for pointers 100 and 106 the byte at 105. It is FF if that lies past
// the end of the file, and 00 if the old slot was empty.
void new_file_builder::put_slot(std::size_t k, const std::uint8_t* text, std::size_t n) {
    if (!start_slot(std::uint64_t{n} + 1)) {
        return;
    }
    bytes_.insert(bytes_.end(), text, text + n);
    const std::uint32_t from = table_.pointers[k];
    const std::uint32_t to = table_.pointers[k + 1];
    std::uint8_t skipped = 0x00;
    if (to > from) {
        const int last = in_.byte_at(std::uint64_t{row_.text_base} + to - 1);
        skipped = last == end_of_file ? 0xFF : static_cast<std::uint8_t>(last);
    }
    bytes_.push_back(skipped);
}

void new_file_builder::put_be24(std::uint64_t at, std::uint32_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value >> 16);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    bytes_[at + 2] = static_cast<std::uint8_t>(value);
}

std::optional<block_layout> new_file_builder::place(bool any_changed, std::uint64_t& available) {
    const std::vector<std::uint32_t>& p = table_.pointers;
    const std::size_t n = table_.texts();
    const std::uint64_t file_size = in_.size();
    const std::uint64_t base = row_.text_base;
    const std::uint64_t size = block_size();
    const std::uint64_t old_start = base + p.front();
    const std::uint64_t old_end = base + p.back();
    // The block behind the copy is cut off again and the table is left alone, so the result equals
    // the old file.
    if (!any_changed) {
        bytes_.resize(static_cast<std::size_t>(file_size));
        return block_layout{block_placement::unchanged, old_start, 0, 0};
    }
    if (!too_large_) {
        // The end of the block serves the last pointer, so there are now as many offsets as
        // pointers.
        offsets_.push_back(static_cast<std::uint32_t>(size));
    }

    // The old block can take the new one only where its texts lay back to
    // back and clear of the entries the walk reads, which stay.
    const bool back_to_back = std::is_sorted(p.begin(), p.end());
    const std::uint64_t table_start = row_.table_offset;
    // The texts' entries, the one that closes the last text and the one with the zero pointer: 4
    // entries or 84 bytes for two texts.
    const std::uint64_t table_end = table_start + entry_size * (n + 2);
    const bool clear_of_table = old_end <= table_start || table_end <= old_start;
    const bool reusable = back_to_back && clear_of_table;
    const bool reaches_file_end = reusable && old_end >= file_size && old_start <= file_size;
    const std::uint64_t moved_pointer = block_start_ - base;

    block_layout layout;
    std::uint64_t first_pointer;
    // The old block may claim to reach past the end of the file, so both limits count. With an old
    // block from 1000 to 1100 and a new size of 90, 10 bytes are cleared, or 5 if the file ends at
    // 1095.
    if (reusable && old_start + size <= old_end && old_start + size <= file_size) {
        layout = {block_placement::in_place, old_start, size,
                  std::min(old_end, file_size) - (old_start + size)};
        first_pointer = p.front();
    } else if (reaches_file_end && p.front() + size <= largest_pointer) {
        layout = {block_placement::grown_at_end, old_start, size, 0};
        first_pointer = p.front();
    } else if (moved_pointer + size <= largest_pointer) {
        layout = {block_placement::moved_to_end, block_start_, size, 0};
        first_pointer = moved_pointer;
    } else {
        // Reports the best of the three placements, so the user learns how far the texts must
        // shrink.
        available = 0;
        if (reusable && old_start < file_size) {
            available = std::min(old_end, file_size) - old_start;
        }
        if (reaches_file_end) {
            available = std::max<std::uint64_t>(available, largest_pointer - p.front());
        }
        if (moved_pointer <= largest_pointer) {
            available = std::max<std::uint64_t>(available, largest_pointer - moved_pointer);
        }
        return std::nullopt;
    }

    std::uint8_t* const data = bytes_.data();
    switch (layout.placement) {
        case block_placement::in_place:
            std::memmove(data + old_start, data + block_start_, static_cast<std::size_t>(size));
            std::memset(data + old_start + size, 0, static_cast<std::size_t>(layout.cleared));
            bytes_.resize(static_cast<std::size_t>(file_size));
            break;
        case block_placement::grown_at_end:
            // Source and target can overlap: 300 bytes moved from 1000 to 900 share the range from
            // 1000 to 1200. That is why this is memmove, and why the file is cut only afterwards.
            std::memmove(data + old_start, data + block_start_, static_cast<std::size_t>(size));
            bytes_.resize(static_cast<std::size_t>(old_start + size));
            break;
        case block_placement::moved_to_end:
        case block_placement::unchanged:
            break;
    }
    // Includes k == n, the pointer that closes the last text, but not the zero behind it. A first
    // pointer of 256 with offsets 0, 6 and 10 writes 256, 262 and 266.
    for (std::size_t k = 0; k <= n; ++k) {
        put_be24(table_start + entry_size * k + pointer_offset,
                 static_cast<std::uint32_t>(first_pointer + offsets_[k]));
    }
    return layout;
}

}  // namespace textdump

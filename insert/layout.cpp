#include "insert/layout.h"

#include <algorithm>
#include <cstring>

namespace textdump {

using namespace entry_table;

std::optional<text_table> read_text_table(const input_file& in, const language_row& row,
                                          std::uint64_t& end_offset) {
    text_table table;
    const std::uint64_t reachable = reachable_entries(in.size(), row.table_offset);
    const std::uint8_t* const entries =
        reachable == 0
            ? nullptr
            : in.bytes_at(row.table_offset, static_cast<std::size_t>(reachable_bytes(reachable)));
    const std::uint64_t count = entries_before_end_marker(entries, reachable);
    if (count == reachable) {
        end_offset = end_test_offset(row.table_offset, reachable);
        return std::nullopt;
    }
    // Every entry's pointer, and the last one's, where text n-1 ends.
    table.pointers.resize(count + 1);
    table.ids.resize(count);
    for (std::uint64_t k = 0; k <= count; ++k) {
        const std::uint8_t* entry = entries + k * entry_size;
        table.pointers[k] = read_be24(entry + pointer_offset);
        if (k < count) {
            std::memcpy(table.ids[k].data(), entry + id_offset, 3);
        }
    }
    return table;
}

new_file_builder::new_file_builder(const input_file& in, const language_row& row,
                                   const text_table& table, std::size_t expected_block)
    : in_(in), row_(row), table_(table) {
    const std::vector<std::uint32_t>& p = table.pointers;
    const std::uint64_t size = in.size();
    old_start_ = std::uint64_t{row.text_base} + p.front();
    old_end_ = std::uint64_t{row.text_base} + p.back();
    // The old block can take the new one only where its texts lay back to
    // back and clear of the entries the walk reads, which stay.
    const std::uint64_t table_start = row.table_offset;
    const std::uint64_t table_end = table_start + entry_size * (table.texts() + 2);
    const bool clear_of_table = old_end_ <= table_start || table_end <= old_start_;
    reusable_ = std::is_sorted(p.begin(), p.end()) && clear_of_table;
    reaches_file_end_ = reusable_ && old_end_ >= size && old_start_ <= size;
    in_place_limit_ = std::min(old_end_, size);
    // A block after the end of the file: its first pointer must not be zero
    // when a text base lies past the end of the file, so zero bytes fill the
    // gap.
    block_start_ = size > row.text_base ? size : std::uint64_t{row.text_base} + 1;

    bytes_.reserve(static_cast<std::size_t>(std::max(block_start_, old_start_)) + expected_block);
    const std::uint8_t* all = in.bytes_at(0, static_cast<std::size_t>(size));
    bytes_.assign(all, all + size);
    // Slots are written where the old block starts for as long as they fit
    // there, else after the end of the file.
    in_place_ = reusable_ && old_start_ <= in_place_limit_;
    if (!in_place_) {
        bytes_.resize(static_cast<std::size_t>(block_start_), 0);
    }
    offsets_.reserve(table.texts() + 1);
}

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
    if (const std::uint8_t* lying = in_.bytes_at(at, n)) {
        return lying;
    }
    scratch.resize(n);
    in_.read_at(at, n, scratch.data());
    return scratch.data();
}

std::uint8_t* new_file_builder::start_slot(std::uint64_t n) {
    if (too_large_) {
        block_size_ += n;
        return nullptr;
    }
    offsets_.push_back(static_cast<std::uint32_t>(block_size_));
    if (block_size_ + n > largest_pointer) {
        // No pointer reaches past this block's end: it cannot be placed, and
        // a hostile table could make it huge. The slots are counted only.
        if (in_place_) {
            in_.read_at(old_start_, static_cast<std::size_t>(block_size_),
                        bytes_.data() + old_start_);
        }
        bytes_.resize(static_cast<std::size_t>(in_.size()));
        bytes_.shrink_to_fit();
        too_large_ = true;
        in_place_ = false;
        block_size_ += n;
        return nullptr;
    }
    std::uint64_t at = old_start_ + block_size_;
    if (in_place_ && !reaches_file_end_ && at + n > in_place_limit_) {
        // The block outgrows the old one: it goes after the end of the file,
        // and the old block is as it was.
        const auto written = static_cast<std::size_t>(block_size_);
        bytes_.resize(static_cast<std::size_t>(block_start_ + block_size_), 0);
        std::memcpy(bytes_.data() + block_start_, bytes_.data() + old_start_, written);
        in_.read_at(old_start_, written, bytes_.data() + old_start_);
        in_place_ = false;
    }
    if (!in_place_) {
        at = block_start_ + block_size_;
    }
    block_size_ += n;
    if (bytes_.size() < at + n) {
        bytes_.resize(static_cast<std::size_t>(at + n));
    }
    return bytes_.data() + at;
}

void new_file_builder::keep_slot(std::size_t k) {
    const std::uint32_t from = table_.pointers[k];
    const std::uint32_t to = table_.pointers[k + 1];
    const std::size_t n = to > from ? to - from : 0;
    std::uint8_t* slot = start_slot(n);
    if (slot != nullptr && n > 0) {
        in_.read_at(std::uint64_t{row_.text_base} + from, n, slot);
    }
}

void new_file_builder::put_slot(std::size_t k, const std::uint8_t* text, std::size_t n) {
    std::uint8_t* slot = start_slot(std::uint64_t{n} + 1);
    if (slot == nullptr) {
        return;
    }
    if (n > 0) {
        std::memcpy(slot, text, n);
    }
    const std::uint32_t from = table_.pointers[k];
    const std::uint32_t to = table_.pointers[k + 1];
    std::uint8_t skipped = 0x00;
    if (to > from) {
        const int last = in_.byte_at(std::uint64_t{row_.text_base} + to - 1);
        skipped = last == end_of_file ? 0xFF : static_cast<std::uint8_t>(last);
    }
    slot[n] = skipped;
}

std::optional<block_layout> new_file_builder::place(bool any_changed, std::uint64_t& available) {
    const std::vector<std::uint32_t>& p = table_.pointers;
    const std::size_t n = table_.texts();
    const std::uint64_t file_size = in_.size();
    const std::uint64_t size = block_size_;
    if (!any_changed) {
        // Every slot was the old one, where it was.
        bytes_.resize(static_cast<std::size_t>(file_size));
        return block_layout{block_placement::unchanged, old_start_, 0, 0};
    }
    offsets_.push_back(static_cast<std::uint32_t>(size));

    block_layout layout;
    std::uint64_t first_pointer = p.front();
    const std::uint64_t moved_pointer = block_start_ - row_.text_base;
    if (in_place_ && old_start_ + size <= file_size) {
        layout = {block_placement::in_place, old_start_, size,
                  in_place_limit_ - (old_start_ + size)};
        std::memset(bytes_.data() + old_start_ + size, 0, static_cast<std::size_t>(layout.cleared));
    } else if (in_place_ && p.front() + size <= largest_pointer) {
        layout = {block_placement::grown_at_end, old_start_, size, 0};
    } else if (!in_place_ && !too_large_ && moved_pointer + size <= largest_pointer) {
        layout = {block_placement::moved_to_end, block_start_, size, 0};
        first_pointer = moved_pointer;
    } else {
        available = 0;
        if (reusable_ && old_start_ < file_size) {
            available = in_place_limit_ - old_start_;
        }
        if (reaches_file_end_) {
            available = std::max<std::uint64_t>(available, largest_pointer - p.front());
        }
        if (moved_pointer <= largest_pointer) {
            available = std::max<std::uint64_t>(available, largest_pointer - moved_pointer);
        }
        return std::nullopt;
    }
    for (std::size_t k = 0; k <= n; ++k) {
        write_be24(bytes_.data() + row_.table_offset + entry_size * k + pointer_offset,
                   static_cast<std::uint32_t>(first_pointer + offsets_[k]));
    }
    return layout;
}

}  // namespace textdump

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

namespace {

// How much of the old file is written, or of the table rewritten, at a time.
constexpr std::size_t write_step = std::size_t{1} << 20;
constexpr std::size_t table_window = entry_size * 3120;  // whole entries, about 64 KiB

// Writes `count` zero bytes.
bool write_zeros(byte_writer& out, std::uint64_t count, std::string& error) {
    static constexpr std::uint8_t zeros[64 * 1024] = {};
    while (count > 0) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!out.write(zeros, step, error)) {
            return false;
        }
        count -= step;
    }
    return true;
}

}  // namespace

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
    // Slots are written where the old block starts for as long as they fit
    // there, else after the end of the file.
    in_place_ = reusable_ && old_start_ <= in_place_limit_;
    block_ = large_memory(std::min<std::size_t>(expected_block, std::size_t{largest_pointer} + 1));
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
        block_ = large_memory();
        too_large_ = true;
        in_place_ = false;
        block_size_ += n;
        return nullptr;
    }
    // The block outgrows the old one: it goes after the end of the file, and
    // the old block is as it was.
    if (in_place_ && !reaches_file_end_ && old_start_ + block_size_ + n > in_place_limit_) {
        in_place_ = false;
    }
    const auto end = static_cast<std::size_t>(block_size_ + n);
    if (end > block_.size()) {
        large_memory grown(std::max(end, 2 * block_.size()));
        if (block_size_ > 0) {
            std::memcpy(grown.data(), block_.data(), static_cast<std::size_t>(block_size_));
        }
        block_ = std::move(grown);
    }
    std::uint8_t* slot = block_.data() + block_size_;
    block_size_ += n;
    return slot;
}

void new_file_builder::keep_slot(std::size_t k) {
    const std::uint32_t from = table_.pointers[k];
    const std::uint32_t to = table_.pointers[k + 1];
    const std::size_t n = to > from ? to - from : 0;
    std::uint8_t* slot = start_slot(n);
    if (filled_ && slot != nullptr && n > 0) {
        in_.read_at(std::uint64_t{row_.text_base} + from, n, slot);
    }
}

void new_file_builder::fill_first_kept() {
    filled_ = true;
    // Every slot started so far was kept.
    const std::size_t first_kept = offsets_.size();
    if (too_large_ || first_kept == 0) {
        return;
    }
    const std::vector<std::uint32_t>& p = table_.pointers;
    const std::uint64_t base = row_.text_base;
    if (!std::is_sorted(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(first_kept) + 1)) {
        for (std::size_t k = 0; k < first_kept; ++k) {
            if (p[k + 1] > p[k]) {
                in_.read_at(base + p[k], p[k + 1] - p[k], block_.data() + offsets_[k]);
            }
        }
        return;
    }
    // Slots of pointers in order lie back to back in the old file as in the
    // block: one run, copied a step at a time, the old file's memory of each
    // step given back after it (the per-text loop had already let it go).
    const std::uint64_t start = base + p.front();
    const std::uint64_t size = p[first_kept] - p.front();
    constexpr std::uint64_t step = std::uint64_t{1} << 20;
    for (std::uint64_t at = 0; at < size; at += step) {
        const auto count = static_cast<std::size_t>(std::min(step, size - at));
        in_.read_at(start + at, count, block_.data() + at);
        in_.release(start + at, count);
    }
}

void new_file_builder::put_slot(std::size_t k, const std::uint8_t* text, std::size_t n) {
    if (!filled_) {
        fill_first_kept();
    }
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
    const std::uint64_t file_size = in_.size();
    const std::uint64_t size = block_size_;
    file_size_ = file_size;
    if (!any_changed) {
        // Every slot was the old one, where it was.
        layout_ = {block_placement::unchanged, old_start_, 0, 0};
        return layout_;
    }
    offsets_.push_back(static_cast<std::uint32_t>(size));

    first_pointer_ = p.front();
    const std::uint64_t moved_pointer = block_start_ - row_.text_base;
    if (in_place_ && old_start_ + size <= file_size) {
        layout_ = {block_placement::in_place, old_start_, size,
                   in_place_limit_ - (old_start_ + size)};
    } else if (in_place_ && p.front() + size <= largest_pointer) {
        layout_ = {block_placement::grown_at_end, old_start_, size, 0};
        file_size_ = old_start_ + size;
    } else if (!in_place_ && !too_large_ && moved_pointer + size <= largest_pointer) {
        layout_ = {block_placement::moved_to_end, block_start_, size, 0};
        first_pointer_ = moved_pointer;
        file_size_ = block_start_ + size;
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
    return layout_;
}

bool new_file_builder::write_old(byte_writer& out, std::uint64_t from, std::uint64_t to,
                                 std::string& error) const {
    const std::uint64_t old_size = in_.size();
    while (from < std::min(to, old_size)) {
        const auto step = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(to, old_size) - from, write_step));
        if (!out.write(in_.bytes_at(from, step), step, error)) {
            return false;
        }
        in_.release(from, step);
        from += step;
    }
    return from >= to || write_zeros(out, to - from, error);
}

bool new_file_builder::write_table(byte_writer& out, std::string& error) const {
    const std::uint64_t table = row_.table_offset;
    const std::size_t n = table_.texts();
    // Up to the last pointer, that of the entry after the last text.
    const std::uint64_t end = table + entry_size * n + pointer_offset + 3;
    std::vector<std::uint8_t> window(table_window);
    std::size_t k = 0;
    for (std::uint64_t at = table; at < end; at += table_window) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, table_window));
        in_.read_at(at, step, window.data());
        for (; k <= n && entry_size * k + pointer_offset + 3 <= at - table + step; ++k) {
            write_be24(window.data() + (table + entry_size * k - at) + pointer_offset,
                       static_cast<std::uint32_t>(first_pointer_ + offsets_[k]));
        }
        if (!out.write(window.data(), step, error)) {
            return false;
        }
        in_.release(at, step);
    }
    return true;
}

bool new_file_builder::write(byte_writer& out, std::string& error) const {
    if (layout_.placement == block_placement::unchanged) {
        return write_old(out, 0, file_size_, error);
    }
    const std::uint64_t table = row_.table_offset;
    const std::uint64_t table_end = table + entry_size * table_.texts() + pointer_offset + 3;
    const std::uint64_t block = layout_.offset;
    const std::uint64_t block_end = block + layout_.size;
    const std::uint64_t cleared_end = block_end + layout_.cleared;
    const auto write_block = [&] {
        return out.write(block_.data(), static_cast<std::size_t>(layout_.size), error) &&
               write_zeros(out, layout_.cleared, error);
    };
    // The table lies wholly before the block or wholly after it.
    if (table < block) {
        return write_old(out, 0, table, error) && write_table(out, error) &&
               write_old(out, table_end, block, error) && write_block() &&
               write_old(out, cleared_end, file_size_, error);
    }
    return write_old(out, 0, block, error) && write_block() &&
           write_old(out, cleared_end, table, error) && write_table(out, error) &&
           write_old(out, table_end, file_size_, error);
}

}  // namespace textdump

#include "insert/check_exchange.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/compose.h"
#include "conversion/composition_table.h"
#include "dump/extract_texts.h"
#include "dump/shown_text.h"
#include "dump/text_reader.h"
#include "format/entry_table.h"
#include "insert/check.h"
#include "platform/output_sink.h"

namespace textdump {

namespace {

using line_format::utf16le::head_size;
using line_format::utf16le::line_end;
using line_format::utf16le::write_line_head;

// Whether the unit `u` is a mark that composes with a letter.
bool is_composing_mark(char16_t u) {
    bool any = false;
    for (const composition_mark_range& range : composition_mark_ranges) {
        any |= static_cast<std::uint32_t>(u - range.first) <=
               static_cast<std::uint32_t>(range.last - range.first);
    }
    return any;
}

// Writes `units` at `out` as the dump's UTF-16LE shows them (a line feed as
// the blank), and tells whether they hold a mark that composes with a
// letter: most texts hold none, and one look at every unit, eight at a time
// where the processor has SSE2, does both.
bool put_dumped_units(unit_view units, std::uint8_t* out) {
    const std::size_t n = units.size();
    const char16_t* in = units.data();
    std::size_t i = 0;
    bool any = false;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        static_assert(composition_mark_ranges.size() == 2);
        const auto splat = [](std::uint32_t u) { return _mm_set1_epi16(static_cast<short>(u)); };
        const __m128i first0 = splat(composition_mark_ranges[0].first);
        const __m128i span0 =
            splat(composition_mark_ranges[0].last - composition_mark_ranges[0].first);
        const __m128i first1 = splat(composition_mark_ranges[1].first);
        const __m128i span1 =
            splat(composition_mark_ranges[1].last - composition_mark_ranges[1].first);
        const __m128i line_feed = splat(0x000A);
        const __m128i blank = splat(dumped_unit(0x000A));
        const __m128i zero = _mm_setzero_si128();
        __m128i marks = zero;
        for (; i + 8 <= n; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            // u - first <= span, unsigned: nothing is left of it saturated.
            marks = _mm_or_si128(
                marks, _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, first0), span0), zero));
            marks = _mm_or_si128(
                marks, _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, first1), span1), zero));
            const __m128i breaks = _mm_cmpeq_epi16(v, line_feed);
            v = _mm_or_si128(_mm_andnot_si128(breaks, v), _mm_and_si128(breaks, blank));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), v);
        }
        any = _mm_movemask_epi8(marks) != 0;
    }
#endif
    for (; i < n; ++i) {
        const char16_t u = dumped_unit(in[i]);
        any |= is_composing_mark(in[i]);
        out[2 * i] = static_cast<std::uint8_t>(u);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return any;
}

// The lines the new file's walk must write, made one at a time as the walk's
// output comes, and compared with it; none of the dump is held.
class expected_lines final : public output_consumer {
  public:
    expected_lines(const input_file& file, const input_file& original, const texts_input& texts,
                   const input_file& texts_file, const text_table& table, const language_row& row,
                   char letter, walked_behind& walk)
        : file_(file),
          table_offset_(row.table_offset),
          original_(original),
          texts_(texts),
          table_(table),
          text_base_(row.text_base),
          set_(character_set_of(row.mode)),
          shower_(set_),
          walk_(walk),
          texts_behind_(texts_file),
          old_behind_(original, std::uint64_t{row.text_base} +
                                    (table.pointers.empty() ? 0 : table.pointers.front())) {
        if (line_format::writes_byte_order_mark(letter)) {
            line_.assign(line_format::byte_order_mark,
                         line_format::byte_order_mark + sizeof line_format::byte_order_mark);
            line_size_ = line_.size();
        }
    }

    void consume(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0 && same_) {
            if (passing_) {
                const std::size_t used = pass_text(bytes, count);
                bytes += used;
                count -= used;
                continue;
            }
            if (at_ == line_size_) {
                if (next_ == table_.texts()) {
                    same_ = false;
                    return;
                }
                if (next_ % 1024 == 0) {
                    release_behind(next_);
                }
                make_line(next_++);
            }
            const std::size_t n = std::min(count, line_size_ - at_);
            if (std::memcmp(line_.data() + at_, bytes, n) != 0) {
                same_ = false;
                return;
            }
            at_ += n;
            bytes += n;
            count -= n;
            if (at_ == line_size_ && text_passes_) {
                text_passes_ = false;
                passing_ = true;
                last_unit_ = 0;
            }
        }
    }

    bool same_whole() const {
        return same_ && !passing_ && next_ == table_.texts() && at_ == line_size_;
    }
    // The line that differs, from 1, when one does.
    std::size_t line() const { return next_; }

  private:
    // Entry k's line is next: the walk, the texts file and the old file
    // are done with what lies before it, where the entries lie in order.
    void release_behind(std::size_t k) {
        walk_.reached(k);
        if (const std::optional<std::size_t> at = texts_.offset_of(k)) {
            texts_behind_.to(*at);
        }
        old_behind_.to(text_base_ + table_.pointers[k]);
    }

    // Room for a line of `size` bytes at the start of `line_`, which only
    // grows: nothing is filled for it per line.
    std::uint8_t* line_room(std::size_t size) {
        if (line_.size() < size) {
            line_.resize(size);
        }
        return line_.data();
    }

    void make_line(std::size_t k) {
        at_ = 0;
        if (texts_.keeps(k) && same_text_bytes(k)) {
            return;
        }
        if (texts_.keeps(k)) {
            const std::uint32_t start = table_.pointers[k];
            const auto length = static_cast<std::int32_t>(table_.pointers[k + 1] - start - 1);
            const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
            old_bytes_.resize(n);
            if (n > 0) {
                original_.read_at(text_base_ + start, n, old_bytes_.data());
            }
            shower_.show(old_bytes_.data(), n, units_);
            put_line(k, units_, false);
        } else {
            put_line(k, texts_.text_view(k, units_), true);
        }
    }

    // Makes entry k's line of `units`; `typed`: units of a translation, put
    // back as the per-text loop stores them.
    void put_line(std::size_t k, unit_view units, bool typed) {
        std::uint8_t* line = line_room(head_size + 2 * units.size() + sizeof line_end);
        write_line_head(line, table_.ids[k].data());
        if (put_dumped_units(units, line + head_size) && typed) {
            // As it was put back: a set holds no combining mark, so a text
            // that composes was stored composed.
            composed_.assign(units.begin(), units.end());
            compose_units(composed_, set_);
            units = composed_;
            put_dumped_units(units, line + head_size);
        }
        std::memcpy(line + head_size + 2 * units.size(), line_end, sizeof line_end);
        line_size_ = head_size + 2 * units.size() + sizeof line_end;
    }

    // Whether the new file holds kept text k in the very bytes the old file
    // does, both wholly in their files: the walk then writes the old file's
    // line, and only its head is compared; the units after it are passed
    // over up to the line's end. No unit of a text is a carriage return
    // (the walk writes a carriage-return byte as the blank), so the first
    // one ends the line.
    bool same_text_bytes(std::size_t k) {
        const std::uint8_t* entry = file_.bytes_at(table_offset_ + entry_table::entry_size * k,
                                                   2 * entry_table::entry_size);
        if (entry == nullptr) {
            return false;
        }
        const std::uint32_t start = table_.pointers[k];
        const std::uint32_t new_start = entry_table::read_be24(entry + entry_table::pointer_offset);
        const auto length = static_cast<std::int32_t>(table_.pointers[k + 1] - start - 1);
        const auto new_length = static_cast<std::int32_t>(
            entry_table::read_be24(entry + entry_table::next_pointer_offset) - new_start - 1);
        if (length != new_length) {
            return false;
        }
        if (length > 0) {
            const auto n = static_cast<std::size_t>(length);
            const std::uint8_t* old = original_.bytes_at(text_base_ + start, n);
            const std::uint8_t* now = file_.bytes_at(text_base_ + new_start, n);
            if (old == nullptr || now == nullptr || std::memcmp(old, now, n) != 0) {
                return false;
            }
        }
        write_line_head(line_room(head_size), table_.ids[k].data());
        line_size_ = head_size;
        text_passes_ = true;
        return true;
    }

    // Passes over the units of a text whose line the walk writes from the
    // old file's bytes, up to the line end (a closing quote, then the
    // carriage return), of the `count` bytes at `p`; returns how many bytes
    // it took. A unit may come split between two pieces.
    std::size_t pass_text(const std::uint8_t* p, std::size_t count) {
        const auto unit_at = [](const std::uint8_t* q) {
            return static_cast<char16_t>(q[0] | q[1] << 8);
        };
        std::size_t i = 0;
        if (half_) {
            half_ = false;
            const auto u = static_cast<char16_t>(half_low_ | p[0] << 8);
            i = 1;
            if (u == line_end_unit) {
                end_passed_line();
                return i;
            }
            last_unit_ = u;
        }
        const std::size_t units = (count - i) / 2;
        const std::size_t found = find_unit(p + i, units, line_end_unit);
        if (found < units) {
            if (found > 0) {
                last_unit_ = unit_at(p + i + 2 * (found - 1));
            }
            end_passed_line();
            return i + 2 * found + 2;
        }
        if (units > 0) {
            last_unit_ = unit_at(p + i + 2 * (units - 1));
        }
        i += 2 * units;
        if (i < count) {
            half_ = true;
            half_low_ = p[i];
            ++i;
        }
        return i;
    }

    // At the carriage return that ends a passed line: the unit before it
    // must be the closing quote.
    void end_passed_line() {
        passing_ = false;
        same_ = same_ && last_unit_ == static_cast<char16_t>(line_end[0]);
    }

    // The index of the first of the `n` units (low byte first) at `p` that
    // is `unit`, or n; eight units a look where the processor has SSE2.
    static std::size_t find_unit(const std::uint8_t* p, std::size_t n, char16_t unit) {
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted));
            if (mask != 0) {
                return i +
                       static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))) / 2;
            }
        }
#endif
        for (; i < n; ++i) {
            if ((p[2 * i] | p[2 * i + 1] << 8) == unit) {
                return i;
            }
        }
        return n;
    }

    static constexpr char16_t line_end_unit = line_end[2];

    const input_file& file_;
    std::uint64_t table_offset_;
    const input_file& original_;
    const texts_input& texts_;
    const text_table& table_;
    std::uint64_t text_base_;
    character_set set_;
    text_shower shower_;
    std::vector<std::uint8_t> line_;
    std::size_t line_size_ = 0;  // the bytes of `line_` that are the line
    std::size_t at_ = 0;
    std::size_t next_ = 0;
    bool same_ = true;
    bool text_passes_ = false;  // the line's units are passed over once its head compares
    bool passing_ = false;      // passing over them now
    bool half_ = false;         // the low byte of a unit came last, kept in half_low_
    std::uint8_t half_low_ = 0;
    char16_t last_unit_ = 0;   // the unit passed over last
    std::u16string units_;     // room for the units of a line, which only grows
    std::u16string composed_;  // a translation's units composed
    std::vector<std::uint8_t> old_bytes_;
    walked_behind& walk_;
    released_behind texts_behind_;
    released_behind old_behind_;
};

}  // namespace

bool check_exchange(const input_file& file, const input_file& original, const texts_input& texts,
                    const input_file& texts_file, const text_table& table, const language_row& row,
                    char letter, console_stream& err) {
    walked_behind walk(file, row, table.texts());
    expected_lines expected(file, original, texts, texts_file, table, row, letter, walk);
    output_sink streamed(expected);
    console_stream notices;
    const walk_result walked = extract_texts(file, streamed, row, letter, notices);
    streamed.close();
    const std::size_t n = table.texts();
    if (walked.end != walk_end::end_marker || walked.record_total != static_cast<std::int32_t>(n)) {
        err.print(
            "textinsert: internal error: the new file's entry table reads back as %d lines, not "
            "%llu; nothing was written\n",
            static_cast<int>(walked.record_total), static_cast<unsigned long long>(n));
        return false;
    }
    if (!expected.same_whole()) {
        err.print(
            "textinsert: internal error: line %llu of the new file's texts differs from what the "
            "texts file says; nothing was written\n",
            static_cast<unsigned long long>(expected.line()));
        return false;
    }
    return true;
}

}  // namespace textdump

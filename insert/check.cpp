#include "insert/check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "conversion/compose.h"
#include "dump/extract_texts.h"
#include "dump/text_reader.h"
#include "insert/old_text.h"
#include "platform/output_sink.h"

namespace textdump {

namespace {

using line_format::utf16le::head_size;
using line_format::utf16le::line_end;
using line_format::utf16le::write_line_head;

// A digest of a file's bytes that any change of theirs changes, but for a
// chance of one in 2^64. Each step is a bijection of its lane (plus an odd
// multiple of the word, rotated, times an odd number), so that no change of
// one word leaves the lane as it was; eight lanes, one word each in turn, so
// that a step need not wait for the step before it: about as fast as memory
// gives the bytes. The lanes then go into the digest one by one, in the same
// steps. The file's last bytes (`tail_from` on) have lanes of their own, so
// that they can be taken first: a reader looks at them before the rest.
constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::size_t lane_count = 8;
constexpr std::size_t lanes_step = 8 * lane_count;
// A MiB at a time, whose memory may be given back after it.
constexpr std::size_t digest_piece = std::size_t{1} << 20;
static_assert(digest_piece % lanes_step == 0);
constexpr std::size_t tail_bytes = std::size_t{64} << 10;

std::uint64_t digest_step(std::uint64_t lane, std::uint64_t word) {
    return std::rotl(lane + word * prime2, 31) * prime1;
}

std::uint64_t word_at(const std::uint8_t* bytes, std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    return word;
}

// Where the last bytes, taken on their own, start: a whole number of lane
// steps from the start.
std::size_t tail_from(std::size_t n) {
    return n <= tail_bytes ? 0 : (n - tail_bytes) / lanes_step * lanes_step;
}

// The lanes over [from, to), a whole number of steps.
void feed_lanes(std::uint64_t (&lanes)[lane_count], const std::uint8_t* bytes, std::size_t from,
                std::size_t to) {
    for (std::size_t at = from; at < to; at += lanes_step) {
        for (std::size_t lane = 0; lane < lane_count; ++lane) {
            lanes[lane] = digest_step(lanes[lane], word_at(bytes, at + 8 * lane));
        }
    }
}

void start_lanes(std::uint64_t (&lanes)[lane_count]) {
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        lanes[lane] = prime1 * (lane + 1);
    }
}

// The lanes into one digest, then the bytes [at, to) after their last step.
std::uint64_t end_lanes(const std::uint64_t (&lanes)[lane_count], const std::uint8_t* bytes,
                        std::size_t at, std::size_t to) {
    std::uint64_t digest = to;
    for (const std::uint64_t lane : lanes) {
        digest = digest_step(digest, lane);
    }
    for (; at + 8 <= to; at += 8) {
        digest = digest_step(digest, word_at(bytes, at));
    }
    for (; at < to; ++at) {
        digest = digest_step(digest, bytes[at]);
    }
    return digest;
}

// The digest of the last bytes, from tail_from(n) on.
std::uint64_t tail_digest(const std::uint8_t* bytes, std::size_t n) {
    const std::size_t from = tail_from(n);
    std::uint64_t lanes[lane_count];
    start_lanes(lanes);
    const std::size_t steps_end = n - (n - from) % lanes_step;
    feed_lanes(lanes, bytes, from, steps_end);
    return end_lanes(lanes, bytes, steps_end, n);
}

// The whole digest of the file's first bytes [0, tail_from(n)) and its
// last ones.
std::uint64_t file_digest(std::uint64_t head, std::uint64_t tail) {
    return digest_step(digest_step(prime2, head), tail);
}

// The digest of the whole file, read in order, its memory given back a
// piece at a time behind the reading.
std::uint64_t digest_of(const input_file& file) {
    const auto n = static_cast<std::size_t>(file.size());
    const std::uint8_t* const bytes = file.bytes_at(0, n);
    const std::size_t split = tail_from(n);
    std::uint64_t lanes[lane_count];
    start_lanes(lanes);
    for (std::size_t at = 0; at < split;) {
        const std::size_t end = std::min(split, at + digest_piece);
        feed_lanes(lanes, bytes, at, end);
        file.release(at, end - at);
        at = end;
    }
    const std::uint64_t head = end_lanes(lanes, bytes, split, split);
    return file_digest(head, tail_digest(bytes, n));
}

bool internal_error(console_stream& err, const std::string& what) {
    err.print("textinsert: internal error: %s; nothing was written\n", what.c_str());
    return false;
}

bool walked_whole(const walk_result& walked, std::size_t n) {
    return walked.end == walk_end::end_marker &&
           walked.record_total == static_cast<std::int32_t>(n);
}

// Compares what a walk writes with given bytes as it is written, holding
// none of it.
class comparing_consumer final : public output_consumer {
  public:
    comparing_consumer(const texts_file& lines, const input_file& texts, walked_behind& walk)
        : lines_(lines),
          expected_(lines.bytes()),
          texts_(texts),  // the lines' bytes are the whole file
          walk_(walk) {}
    void consume(const std::uint8_t* bytes, std::size_t count) override {
        if (same_ && count <= expected_.size() - at_ &&
            (count == 0 || std::memcmp(expected_.data() + at_, bytes, count) == 0)) {
            at_ += count;
        } else {
            same_ = false;
            return;
        }
        // The line the walk has reached, by where the lines' texts end.
        while (k_ < lines_.lines() &&
               static_cast<std::size_t>(lines_.text_bytes(k_).data() - expected_.data()) +
                       lines_.text_bytes(k_).size() <
                   at_) {
            ++k_;
        }
        texts_.to(at_);
        walk_.reached(k_);
    }
    bool same_whole() const { return same_ && at_ == expected_.size(); }

  private:
    const texts_file& lines_;
    std::span<const std::uint8_t> expected_;
    released_behind texts_;
    walked_behind& walk_;
    std::size_t at_ = 0;
    std::size_t k_ = 0;
    bool same_ = true;
};

// A texts file as textdump writes it, edited with the same line ends, is the
// walk's output itself: compared as the walk writes it, the dump is never
// held in memory.
bool dumps_as_written(const input_file& file, const texts_file& lines, const input_file& texts,
                      std::size_t n, const language_row& row, char letter) {
    walked_behind walk(file, row, n);
    comparing_consumer comparison(lines, texts, walk);
    output_sink streamed(comparison);
    console_stream notices;
    const walk_result walked = extract_texts(file, streamed, row, letter, notices);
    streamed.close();
    return walked_whole(walked, n) && comparison.same_whole();
}

// Any other texts file is compared line by line with the walk's output as
// it is written, holding none of it: each piece the walk writes is taken
// off the texts file's next expected line, which takes two bytes a
// character, as UTF-16LE texts do. A line that the block boundaries cut is
// carried over in a buffer until the next block completes it.
class line_comparison final : public output_consumer {
  public:
    line_comparison(const texts_file& lines, const text_table& table, character_set set,
                    bool marked, const input_file& texts, walked_behind& walk)
        : lines_(lines),
          table_(table),
          texts_(texts),  // the lines' bytes are the whole file
          walk_(walk),
          set_(set),
          mark_due_(marked),
          same_form_(lines.encoding() == transformation_format::utf16le &&
                     std::endian::native == std::endian::little) {}

    void consume(const std::uint8_t* bytes, std::size_t count) override {
        compare(bytes, count);
        if (k_ < lines_.lines()) {
            texts_.to(
                static_cast<std::size_t>(lines_.text_bytes(k_).data() - lines_.bytes().data()));
        }
        walk_.reached(k_);
    }

    // After the walk: whether it wrote exactly the texts file's lines; else
    // what differs, in `difference`.
    bool finish(std::string& difference) { return finish_comparison(difference); }

  private:
    void compare(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0 && !failed_) {
            if (carried_.empty()) {
                const std::size_t used = take(bytes, count, false);
                if (!failed_ && used < count) {
                    carried_.assign(bytes + used, bytes + count);
                }
                return;
            }
            const std::size_t add = std::min(count, needed_ - carried_.size());
            carried_.insert(carried_.end(), bytes, bytes + add);
            bytes += add;
            count -= add;
            if (carried_.size() < needed_) {
                return;
            }
            const std::size_t used = take(carried_.data(), carried_.size(), false);
            carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }

  public:
    bool finish_comparison(std::string& difference) {
        if (!failed_ && !carried_.empty() &&
            take(carried_.data(), carried_.size(), true) != carried_.size()) {
            failed_ = true;
        }
        if (mark_failed_) {
            difference = "the new file's walk does not start with the byte-order mark";
            return false;
        }
        if (failed_ || k_ < table_.texts()) {
            if (k_ == table_.texts()) {
                difference = "the new file's walk writes more than the texts file holds";
            } else {
                difference = "line " + std::to_string(k_ + 1) +
                             " of the new file's texts differs from the texts file's";
            }
            return false;
        }
        return true;
    }

  private:
    // Takes whole expected pieces off the front of the `n` bytes at `p`:
    // returns how many bytes; stops at a piece that needs more than are
    // left, noting how many in `needed_`, unless `last`, where no more
    // follow. A difference sets `failed_`.
    std::size_t take(const std::uint8_t* p, std::size_t n, bool last) {
        std::size_t at = 0;
        if (mark_due_) {
            constexpr std::size_t mark = sizeof line_format::byte_order_mark;
            if (n < mark && !last) {
                needed_ = mark;
                return 0;
            }
            if (n < mark || std::memcmp(p, line_format::byte_order_mark, mark) != 0) {
                failed_ = mark_failed_ = true;
                return 0;
            }
            at = mark;
            mark_due_ = false;
        }
        const std::size_t count = table_.texts();
        for (; k_ < count; ++k_) {
            const std::span<const std::uint8_t> text = lines_.text_bytes(k_);
            const bool wide = lines_.encoding() != transformation_format::utf8;
            // The units the line takes as typed; a UTF-8 text is decoded
            // first to know.
            if (!wide) {
                lines_.text_units(k_, units_);
            }
            const std::size_t typed = wide ? text.size() / 2 : units_.size();
            const std::size_t size = head_size + 2 * typed + sizeof line_end;
            const std::size_t left = n - at;
            if (left < size && !last) {
                needed_ = size;
                return at;
            }
            const std::uint8_t* line = p + at;
            std::uint8_t head[head_size];
            write_line_head(head, table_.ids[k_].data());
            if (left < head_size || std::memcmp(line, head, head_size) != 0) {
                failed_ = true;
                return at;
            }
            const std::uint8_t* shown = line + head_size;
            const std::size_t room = left - head_size;
            // As the texts file has it, unless a line feed stands where the
            // walk writes a blank; or stored with its decomposed letters
            // composed, which is never longer.
            std::size_t taken = 0;
            if (same_form_ && left >= size && std::memcmp(shown, text.data(), text.size()) == 0) {
                taken = text.size();
            } else {
                if (wide) {
                    lines_.text_units(k_, units_);
                }
                for (char16_t& u : units_) {
                    u = dumped_unit(u);
                }
                if (left >= size && same_units(shown, 2 * units_.size(), units_)) {
                    taken = 2 * units_.size();
                } else if (compose_units(units_, set_) && 2 * units_.size() <= room &&
                           same_units(shown, 2 * units_.size(), units_)) {
                    taken = 2 * units_.size();
                } else {
                    failed_ = true;
                    return at;
                }
            }
            if (room - taken < sizeof line_end ||
                std::memcmp(shown + taken, line_end, sizeof line_end) != 0) {
                failed_ = true;
                return at;
            }
            at += head_size + taken + sizeof line_end;
        }
        if (at < n) {
            failed_ = true;  // more than the texts file holds
        }
        return at;
    }

    const texts_file& lines_;
    const text_table& table_;
    released_behind texts_;
    walked_behind& walk_;
    character_set set_;
    bool mark_due_;
    bool same_form_;
    bool failed_ = false;
    bool mark_failed_ = false;
    std::size_t k_ = 0;
    std::size_t needed_ = 0;
    std::vector<std::uint8_t> carried_;
    std::u16string units_;
};

bool dumps_line_by_line(const input_file& file, const texts_file& lines, const input_file& texts,
                        const text_table& table, const language_row& row, char letter,
                        std::string& difference) {
    const std::size_t n = table.texts();
    walked_behind walk(file, row, n);
    line_comparison comparison(lines, table, character_set_of(row.mode),
                               line_format::writes_byte_order_mark(letter), texts, walk);
    output_sink streamed(comparison);
    console_stream notices;
    const walk_result walked = extract_texts(file, streamed, row, letter, notices);
    streamed.close();
    if (!walked_whole(walked, n)) {
        difference = "the new file's entry table reads back as " +
                     std::to_string(walked.record_total) + " lines, not " + std::to_string(n);
        return false;
    }
    return comparison.finish(difference);
}

}  // namespace

texts_snapshot::texts_snapshot(const input_file& texts)
    : texts_(texts), identity_(texts.identity()), digest_(digest_of(texts)), taken_(true) {}

texts_snapshot::texts_snapshot(const input_file& texts, as_read_t)
    : texts_(texts), identity_(texts.identity()) {
    const auto n = static_cast<std::size_t>(texts.size());
    const std::uint8_t* const bytes = texts.bytes_at(0, n);
    tail_ = tail_digest(bytes, n);
    start_lanes(lanes_);
    if (tail_from(n) == 0) {
        digest_ = file_digest(end_lanes(lanes_, bytes, 0, 0), tail_);
        taken_ = true;
    }
}

std::size_t texts_snapshot::ahead(std::size_t end) {
    const auto n = static_cast<std::size_t>(texts_.size());
    if (taken_) {
        return n;
    }
    const std::size_t split = tail_from(n);
    // A piece more than asked for, so that a reader need not ask for each
    // line.
    const std::size_t to = end >= split || split - end <= digest_piece
                               ? split
                               : end / digest_piece * digest_piece + digest_piece;
    // Pieces that lie well before where the reader is to look (when it asks
    // for much at once, as the line format's reader does for the whole file
    // before it reports a problem) are given back as soon as they are
    // taken, so that the digest never holds the whole file in memory; the
    // reader reads them in again when it comes to them. Those it is about to
    // read stay.
    const std::uint8_t* const bytes = texts_.bytes_at(0, n);
    while (done_ < to) {
        const std::size_t piece_end = std::min(to, done_ + digest_piece);
        feed_lanes(lanes_, bytes, done_, piece_end);
        if (piece_end + 2 * digest_piece <= end) {
            texts_.release(done_, piece_end - done_);
        }
        done_ = piece_end;
    }
    if (done_ == split) {
        digest_ = file_digest(end_lanes(lanes_, texts_.bytes_at(0, n), split, split), tail_);
        taken_ = true;
        return n;
    }
    return done_;
}

std::size_t texts_snapshot::ready_tail() const {
    return tail_from(static_cast<std::size_t>(texts_.size()));
}

bool texts_snapshot::changed(bool read_again) const {
    if (texts_.changed_size() || !taken_) {
        return true;
    }
    const file_identity now = texts_.identity();
    const bool same_status = now.known == identity_.known && now.device == identity_.device &&
                             now.file == identity_.file && now.size == identity_.size &&
                             now.modified == identity_.modified;
    return (read_again || !same_status) && digest_of(texts_) != digest_;
}

bool check_insertion(const input_file& file, const texts_file& lines, const text_table& table,
                     const language_row& row, char letter, const texts_snapshot& texts,
                     console_stream& err) {
    std::string difference;
    // Only a file in textdump's own form can hold the walk's bytes: compared
    // any other way it would cost a whole walk that cannot match.
    const std::span<const std::uint8_t> bytes = lines.bytes();
    const bool marked = bytes.size() >= sizeof line_format::byte_order_mark &&
                        std::memcmp(bytes.data(), line_format::byte_order_mark,
                                    sizeof line_format::byte_order_mark) == 0;
    const bool own_form = lines.encoding() == transformation_format::utf16le &&
                          lines.line_end() == texts_line_end::cr &&
                          marked == line_format::writes_byte_order_mark(letter);
    const bool same =
        (own_form && dumps_as_written(file, lines, texts.file(), table.texts(), row, letter)) ||
        dumps_line_by_line(file, lines, texts.file(), table, row, letter, difference);
    // Lines that differ may not be the lines the texts were encoded from;
    // lines that compare the same may still come from a file that another
    // process is writing, which its modification time then tells.
    if (texts.changed(!same)) {
        err.print("textinsert: texts file '%s' changed during the run; nothing was written\n",
                  texts.name().c_str());
        return false;
    }
    return same || internal_error(err, difference);
}

}  // namespace textdump

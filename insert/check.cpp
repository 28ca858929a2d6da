#include "insert/check.h"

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

// A digest of `bytes` that any change of theirs changes, but for a chance
// of one in 2^64. Each step is a bijection of its lane (plus an odd multiple
// of the word, rotated, times an odd number), so that no change of one word
// leaves the lane as it was; eight lanes, one word each in turn, so that a
// step need not wait for the step before it: about as fast as memory gives
// the bytes. The lanes then go into the digest one by one, in the same steps.
std::uint64_t digest_of(const std::uint8_t* bytes, std::size_t n) {
    constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
    constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
    constexpr std::size_t lane_count = 8;
    const auto step = [](std::uint64_t lane, std::uint64_t word) {
        return std::rotl(lane + word * prime2, 31) * prime1;
    };
    const auto word_at = [bytes](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        return word;
    };
    std::uint64_t lanes[lane_count];
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        lanes[lane] = prime1 * (lane + 1);
    }
    std::size_t at = 0;
    for (; at + 8 * lane_count <= n; at += 8 * lane_count) {
        for (std::size_t lane = 0; lane < lane_count; ++lane) {
            lanes[lane] = step(lanes[lane], word_at(at + 8 * lane));
        }
    }
    std::uint64_t digest = n;
    for (const std::uint64_t lane : lanes) {
        digest = step(digest, lane);
    }
    for (; at + 8 <= n; at += 8) {
        digest = step(digest, word_at(at));
    }
    for (; at < n; ++at) {
        digest = step(digest, bytes[at]);
    }
    return digest;
}

std::uint64_t digest_of(const input_file& file) {
    const auto size = static_cast<std::size_t>(file.size());
    return digest_of(file.bytes_at(0, size), size);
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
    explicit comparing_consumer(std::span<const std::uint8_t> expected) : expected_(expected) {}
    void consume(const std::uint8_t* bytes, std::size_t count) override {
        if (same_ && count <= expected_.size() - at_ &&
            (count == 0 || std::memcmp(expected_.data() + at_, bytes, count) == 0)) {
            at_ += count;
        } else {
            same_ = false;
        }
    }
    bool same_whole() const { return same_ && at_ == expected_.size(); }

  private:
    std::span<const std::uint8_t> expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

// A texts file as textdump writes it, edited with the same line ends, is the
// walk's output itself: compared as the walk writes it, the dump is never
// held in memory.
bool dumps_as_written(const input_file& file, const texts_file& lines, std::size_t n,
                      const language_row& row, char letter) {
    comparing_consumer comparison(lines.bytes());
    output_sink streamed(comparison);
    console_stream notices;
    const walk_result walked = extract_texts(file, streamed, row, letter, notices);
    streamed.close();
    return walked_whole(walked, n) && comparison.same_whole();
}

// A reader of the dump that takes expected pieces off its front.
class dump_cursor {
  public:
    explicit dump_cursor(const std::vector<std::uint8_t>& dump) : dump_(dump) {}

    bool take(const std::uint8_t* bytes, std::size_t size) {
        if (dump_.size() - at_ < size ||
            (size > 0 && std::memcmp(dump_.data() + at_, bytes, size) != 0)) {
            return false;
        }
        at_ += size;
        return true;
    }

    // The units of a texts file's text as the dump shows them.
    bool take_units(std::u16string& units) {
        for (char16_t& u : units) {
            u = dumped_unit(u);
        }
        if (2 * units.size() > dump_.size() - at_ ||
            !same_units(dump_.data() + at_, 2 * units.size(), units)) {
            return false;
        }
        at_ += 2 * units.size();
        return true;
    }

    bool at_end() const { return at_ == dump_.size(); }

  private:
    const std::vector<std::uint8_t>& dump_;
    std::size_t at_ = 0;
};

// Any other texts file is compared line by line with the dump, which takes
// two bytes a character, as UTF-16LE texts do. A difference is described in
// `difference`.
bool dumps_line_by_line(const input_file& file, const texts_file& lines, const text_table& table,
                        const language_row& row, char letter, std::string& difference) {
    const std::size_t n = table.texts();
    output_sink output;
    const std::size_t texts_size = lines.bytes().size();
    output.reserve_memory(lines.encoding() == transformation_format::utf8 ? 2 * texts_size
                                                                          : texts_size);
    console_stream notices;
    const walk_result walked = extract_texts(file, output, row, letter, notices);
    output.close();
    if (!walked_whole(walked, n)) {
        difference = "the new file's entry table reads back as " +
                     std::to_string(walked.record_total) + " lines, not " + std::to_string(n);
        return false;
    }
    dump_cursor dump(output.memory());
    if (line_format::writes_byte_order_mark(letter) &&
        !dump.take(line_format::byte_order_mark, sizeof line_format::byte_order_mark)) {
        difference = "the new file's walk does not start with the byte-order mark";
        return false;
    }
    const bool same_form = lines.encoding() == transformation_format::utf16le &&
                           std::endian::native == std::endian::little;
    std::uint8_t head[head_size];
    std::u16string units;
    for (std::size_t k = 0; k < n; ++k) {
        write_line_head(head, table.ids[k].data());
        bool same = dump.take(head, head_size);
        // As the texts file has it, unless a line feed stands where the walk
        // writes a blank.
        const std::span<const std::uint8_t> text = lines.text_bytes(k);
        if (same && !(same_form && dump.take(text.data(), text.size()))) {
            lines.text_units(k, units);
            // A line stored with its decomposed letters composed.
            same = dump.take_units(units) ||
                   (compose_units(units, character_set_of(row.mode)) && dump.take_units(units));
        }
        if (!same || !dump.take(line_end, sizeof line_end)) {
            difference = "line " + std::to_string(k + 1) +
                         " of the new file's texts differs from the texts file's";
            return false;
        }
    }
    if (!dump.at_end()) {
        difference = "the new file's walk writes more than the texts file holds";
        return false;
    }
    return true;
}

}  // namespace

texts_snapshot::texts_snapshot(const input_file& texts)
    : texts_(texts), identity_(texts.identity()), digest_(digest_of(texts)) {}

bool texts_snapshot::changed(bool read_again) const {
    if (texts_.changed_size()) {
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
    const bool same = (own_form && dumps_as_written(file, lines, table.texts(), row, letter)) ||
                      dumps_line_by_line(file, lines, table, row, letter, difference);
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

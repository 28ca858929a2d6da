/*
 * Puts the lines of an edited texts file back into a copy of a data file, and gives that copy its
 * name only after a walk of it has returned the same lines. run_textinsert settles the arguments
 * and the three files, then insert_texts reads the entry table and decides text by text, in table
 * order, between the old bytes and a fresh encoding of the line. The builder collects the slots
 * and places them as one block. The old file is let go before check_insertion walks the new bytes,
 * so the two are not needed at once. Any failure on this path prints its reason and ends in an
 * empty result, and the output is then never committed.
 */
#include "driver/textinsert.h"

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/encode_text.h"
#include "driver/entry_table.h"
#include "driver/extract_texts.h"
#include "driver/textinsert_texts.h"
#include "platform/output_sink.h"
#include "platform/replacement_file.h"

namespace textdump {

namespace {

// A count for "%llu", which every C library's printf takes.
unsigned long long count_of(std::size_t n) {
    return n;
}

// A pair is one such unit and then a low one: U+1F600 is D83D DE00, with D83D in this range and
// DE00 in the next.
bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Whether the `size` bytes of units at `bytes` (low byte first) are `units`.
bool same_units(const std::uint8_t* bytes, std::size_t size, std::u16string_view units) {
    if (size != 2 * units.size()) {
        return false;
    }
    // Here a char16_t lies in memory low byte first, just as the dumped units do, so the bytes can
    // be compared directly. The size test keeps memcmp away from the pointers of empty ranges.
    if constexpr (std::endian::native == std::endian::little) {
        return size == 0 || std::memcmp(bytes, units.data(), size) == 0;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        // On other machines each unit is put together by hand: the bytes 41 00 give 0x0041.
        if ((bytes[2 * i] | bytes[2 * i + 1] << 8) != units[i]) {
            return false;
        }
    }
    return true;
}

// Whether textdump writes the `length` bytes of an old text as `units`: line
// breaks read as blanks, a zero byte ends the text, and the units up to the
// first zero unit are written.
class old_text_check {
  public:
    explicit old_text_check(text_encoding character_set) : character_set_(character_set) {}

    bool dumps_as(const std::uint8_t* text, std::int32_t length, std::u16string_view units) {
        // Equal or descending table pointers give a length of zero or less. Such a text dumps as
        // an empty line, and `text` may then be null, so this must come before any use of it.
        if (length <= 0) {
            return units.empty();
        }
        const auto n = static_cast<std::size_t>(length);
        // No character set gives more units than bytes.
        if (units.size() > n) {
            return false;
        }
        room_.resize(conversion_room(n));
        // An edited text mostly differs from the old one early on: the units
        // of the first bytes are the first units of the whole text (a lead
        // byte that the prefix cuts from its trail byte gives nothing), so a
        // difference there settles it without converting the rest.
        constexpr std::size_t prefix = 8;
        if (n > 2 * prefix) {
            // `emitted` counts bytes, two a unit. If the first 8 bytes of a 20-byte text give 8
            // units, 16 bytes, and the line has only 5 units, 10 bytes, the line is already too
            // short. A prefix flagged with reader_byte decides nothing, because such a text is
            // rewritten below before it counts.
            const conversion first =
                convert_text(byte_view(text, prefix), room_.data(), character_set_);
            const std::size_t seen = std::min(first.emitted, 2 * units.size());
            if (!first.reader_byte &&
                (first.emitted > 2 * units.size() ||
                 !same_units(room_.data(), seen, units.substr(0, seen / 2)))) {
                return false;
            }
        }
        conversion done = convert_text(byte_view(text, n), room_.data(), character_set_);
        if (done.reader_byte) {
            // The rewriting needs a copy, since `text` is not ours to change. The bytes 41 0A 42
            // 00 43 become 41 20 42 00 43, the first zero is at index 3, and so only 41 20 42 is
            // converted again.
            work_.assign(text, text + n);
            for (std::uint8_t& b : work_) {
                if (b == 0x0A || b == 0x0D) {
                    b = 0x20;
                }
            }
            const void* zero = std::memchr(work_.data(), 0, n);
            const std::size_t cut =
                zero == nullptr ? n
                                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) -
                                                           work_.data());
            done = convert_text(byte_view(work_.data(), cut), room_.data(), character_set_);
        }
        return same_units(room_.data(), done.emitted, units);
    }

  private:
    text_encoding character_set_;
    // Both buffers live as long as the object, so that a run over many texts does not allocate
    // them anew for each one.
    std::vector<std::uint8_t> room_;
    std::vector<std::uint8_t> work_;
};

// Why a raw-copy row cannot hold the unit `u` where it stands.
std::string raw_copy_reason(char16_t u) {
    const unsigned low = u & 0xFFu;
    const unsigned high = u >> 8;
    char text[160];
    // Tested first because 000A holds a zero byte as well as a line-break byte, and the general
    // wording below would not tell the user about the line break.
    if (u == 0x000A) {
        return "a line break can only end a text there, since its unit 000A holds a zero byte, "
               "which ends a text";
    }
    if (low == 0 || high == 0) {
        std::snprintf(text, sizeof text,
                      "its unit %04X holds a zero byte, which ends a text (only a text's last "
                      "character may be below U+0100)",
                      static_cast<unsigned>(u));
    } else {
        // Reached only when neither byte is zero, and it takes as given that the encoder refused
        // `u`, so that one byte is 0A or 0D. For 0D41 the low byte is 41, so the message names the
        // high byte, 0D.
        std::snprintf(text, sizeof text,
                      "its unit %04X holds the line-break byte 0x%02X, which reads as a blank",
                      static_cast<unsigned>(u), low == 0x0A || low == 0x0D ? low : high);
    }
    return text;
}

// Gathers the characters that cannot be stored over all lines of a run, so that the user sees many
// of them at once and not just the first. Counting goes on when the listing stops, and finish()
// reports the difference. The object keeps references only: the lines, the name, the row and the
// console must outlive it.
class character_report {
  public:
    character_report(const texts_file& lines, const std::string& texts_name,
                     const language_row& row, console_stream& err)
        : lines_(lines), texts_name_(texts_name), row_(row), err_(err) {}

    // Lists each unit of line k's `units` that the row's character set cannot
    // hold, encoding the rest into `room` (encoding_room(units.size())).
    void find_all(std::size_t k, std::u16string_view units, std::uint8_t* room,
                  std::size_t first_bad) {
        const text_encoding character_set = encoding_of(row_.mode);
        std::size_t bad = first_bad;
        // `first_bad` is where the caller's encoding stopped, and each round encodes again from
        // behind the character reported. With units 2 and 4 of six unheld, the round at 2 encodes
        // from 3, reads one unit and sets `bad` to 4; the next encodes from 5, reads one and ends
        // at 6. `end` lies past `bad` every time, so the loop always advances.
        while (bad < units.size()) {
            // Report the whole character, a surrogate pair as one.
            std::size_t start = bad;
            if (is_low_surrogate(units[bad]) && bad > 0 && is_high_surrogate(units[bad - 1])) {
                start = bad - 1;
            }
            std::size_t end = start + 1;
            char32_t c = units[start];
            if (is_high_surrogate(units[start]) && end < units.size() &&
                is_low_surrogate(units[end])) {
                // D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hexadecimal. A
                // surrogate without its partner keeps its own value and is reported alone.
                c = 0x10000 + ((c - 0xD800) << 10) + (units[end] - 0xDC00);
                ++end;
            }
            // The column is that of the character's first unit, but the reason must look at the
            // unit the encoder stopped at, which can be the second half of a pair.
            report(k, start, c, units[bad]);
            const encoding rest = encode_text(units.substr(end), room, character_set);
            bad = end + rest.read;
        }
    }

    std::size_t count() const { return count_; }

    // The line for the characters not listed.
    void finish() {
        // With 130 characters found, 100 have their own message and this line speaks of 30 more.
        if (count_ > listed_characters) {
            err_.print(
                "textinsert: texts file '%s': %llu more characters that language %c "
                "cannot hold\n",
                texts_name_.c_str(), count_of(count_ - listed_characters), row_.letter);
        }
    }

  private:
    void report(std::size_t k, std::size_t start, char32_t c, char16_t unit) {
        // Counted before the limit is tested, because insert_texts takes a count above zero as the
        // sign that the run has failed.
        if (++count_ > listed_characters) {
            return;
        }
        std::string why;
        // Only a raw copy refuses a unit for the bytes it is made of, so only there does the
        // message explain the unit itself.
        if (encoding_of(row_.mode) == text_encoding::raw_copy) {
            why = describe_character(c) + " cannot be stored in language " + row_.letter +
                  "'s texts: " + raw_copy_reason(unit);
        } else {
            why = describe_character(c) + " is not in the character set of language " + row_.letter;
        }
        err_.print("textinsert: texts file '%s', line %llu, column %llu: %s\n", texts_name_.c_str(),
                   count_of(k + 1), count_of(lines_.column_of(k, start)), why.c_str());
    }

    const texts_file& lines_;
    const std::string& texts_name_;
    const language_row& row_;
    console_stream& err_;
    std::size_t count_ = 0;
};

using entry_table::line_end;
using entry_table::separator;

// Compares what a walk writes with given bytes as it is written, holding
// none of it.
class comparing_consumer final : public output_consumer {
  public:
    explicit comparing_consumer(std::span<const std::uint8_t> expected) : expected_(expected) {}
    void consume(const std::uint8_t* bytes, std::size_t count) override {
        // `at_` never passes the end of `expected_`, so the subtraction cannot wrap. After one
        // difference `same_` stays false, and later pieces that happen to match cannot repair it.
        if (same_ && count <= expected_.size() - at_ &&
            (count == 0 || std::memcmp(expected_.data() + at_, bytes, count) == 0)) {
            at_ += count;
        } else {
            same_ = false;
        }
    }
    // The position must be tested too: a walk that stops early matches everything it wrote and
    // still leaves expected bytes over.
    bool same_whole() const { return same_ && at_ == expected_.size(); }

  private:
    std::span<const std::uint8_t> expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

}  // namespace

// Tries a whole comparison first and, if that fails, a slower one line by line that also accepts
// another encoding, other line ends and line feeds inside texts. A mismatch in the first pass is
// therefore no error and prints nothing; only the second pass reports.
bool check_insertion(const input_file& file, const texts_file& lines, const text_table& table,
                     const language_row& row, char letter, console_stream& err) {
    const std::size_t n = table.texts();
    auto internal_error = [&err](const std::string& what) {
        err.print("textinsert: internal error: %s; nothing was written\n", what.c_str());
        return false;
    };
    // Reaching the end marker is not enough: a table whose marker comes too soon ends properly as
    // well, but with fewer than `n` records.
    auto walked_whole = [n](const walk_result& walked) {
        return walked.end == walk_end::end_marker &&
               walked.record_total == static_cast<std::int32_t>(n);
    };

    // A texts file as textdump writes it, edited with the same line ends, is
    // the walk's output itself: compared as the walk writes it, the dump is
    // never held in memory.
    const std::span<const std::uint8_t> whole = lines.bytes();
    {
        comparing_consumer comparison(whole);
        output_sink streamed(comparison);
        console_stream notices;
        const walk_result walked = extract_texts(file, streamed, row, letter, notices);
        streamed.close();
        // Asked only after close(), when the walk and its sink have nothing more to hand over.
        if (walked_whole(walked) && comparison.same_whole()) {
            return true;
        }
    }

    // Otherwise the texts file's lines are compared one by one with the dump,
    // which takes two bytes a character, as UTF-16LE texts do.
    output_sink output;
    // An estimate to avoid regrowth. A UTF-8 byte never yields more than one UTF-16 unit, so 100
    // bytes of it need at most 200 bytes in the dump.
    output.reserve_memory(lines.encoding() == texts_encoding::utf8 ? 2 * whole.size()
                                                                   : whole.size());
    console_stream notices;
    const walk_result walked = extract_texts(file, output, row, letter, notices);
    output.close();
    const std::vector<std::uint8_t>& dump = output.memory();
    if (!walked_whole(walked)) {
        return internal_error("the new file's entry table reads back as " +
                              std::to_string(walked.record_total) + " lines, not " +
                              std::to_string(n));
    }
    std::size_t at = 0;
    // Moves `at` forward only on a match. A failed call leaves it where it was, which lets the
    // loop below try the same text again in another way, and `at` never passes the end of the
    // dump.
    auto has = [&dump, &at](const std::uint8_t* bytes, std::size_t size) {
        if (dump.size() - at < size ||
            (size > 0 && std::memcmp(dump.data() + at, bytes, size) != 0)) {
            return false;
        }
        at += size;
        return true;
    };
    if (letter != 'E') {
        constexpr std::uint8_t mark[] = {0xFF, 0xFE};
        if (!has(mark, sizeof mark)) {
            return internal_error("the new file's walk does not start with the byte-order mark");
        }
    }
    // Only when the texts file already has the dump's form can a line's bytes be compared as they
    // lie; otherwise they go through text_units first.
    const bool same_form =
        lines.encoding() == texts_encoding::utf16le && std::endian::native == std::endian::little;
    std::u16string units;
    for (std::size_t k = 0; k < n; ++k) {
        // The opening quote and six digits, each as a two-byte unit with the low byte first: 2 + 6
        // * 2 = 14 bytes. The first digit goes to head[2], with its zero byte in head[3].
        std::uint8_t head[14] = {'"', 0};
        const std::array<char, 6> digits = digit_form(table.ids[k]);
        for (std::size_t i = 0; i < 6; ++i) {
            head[2 + 2 * i] = static_cast<std::uint8_t>(digits[i]);
            head[3 + 2 * i] = 0;
        }
        bool same = has(head, sizeof head) && has(separator, sizeof separator);
        if (same) {
            // As the texts file has it, unless a line feed stands where the
            // walk writes a blank.
            const std::span<const std::uint8_t> text = lines.text_bytes(k);
            if (!(same_form && has(text.data(), text.size()))) {
                lines.text_units(k, units);
                for (char16_t& u : units) {
                    if (u == 0x000A) {
                        u = 0x0020;
                    }
                }
                // The size is tested before same_units reads the dump, which may end inside this
                // text.
                same = 2 * units.size() <= dump.size() - at &&
                       same_units(dump.data() + at, 2 * units.size(), units);
                at += same ? 2 * units.size() : 0;
            }
        }
        if (!same || !has(line_end, sizeof line_end)) {
            return internal_error("line " + std::to_string(k + 1) +
                                  " of the new file's texts differs from the texts file's");
        }
    }
    // All lines can match while the walk still wrote something after the last one, so the dump
    // must be used up exactly.
    if (at != dump.size()) {
        return internal_error("the new file's walk writes more than the texts file holds");
    }
    return true;
}

// Takes over `in`, so the caller's object is spent even when this fails. On success `changed` and
// `kept` add up to the number of texts, because a line that is neither stored nor kept means a
// return without a result.
std::optional<insertion> insert_texts(input_file in, const input_file& texts,
                                      const language_row& row, char letter, console_stream& err) {
    if (row.mode == mode_counted_fields) {
        err.print(
            "textinsert: language %c holds lines of counted fields, which lie inside its entry "
            "table; only texts can be put back\n",
            row.letter);
        return std::nullopt;
    }
    std::uint64_t end_offset = 0;
    const std::optional<text_table> table = read_text_table(in, row, end_offset);
    if (!table) {
        err.print(
            "textinsert: entry table of input file '%s' runs into the end of the file at offset "
            "0x%06llx without its zero end marker\n",
            in.name().c_str(), static_cast<unsigned long long>(end_offset));
        return std::nullopt;
    }

    texts_problem problem;
    const std::size_t texts_size = static_cast<std::size_t>(texts.size());
    const std::optional<texts_file> lines =
        texts_file::read(std::span<const std::uint8_t>(texts.bytes_at(0, texts_size), texts_size),
                         table->ids, problem);
    if (!lines) {
        // Column 0 marks a problem of the line as a whole, so no column is printed.
        if (problem.column == 0) {
            err.print("textinsert: texts file '%s', line %llu: %s\n", texts.name().c_str(),
                      count_of(problem.line), problem.what.c_str());
        } else {
            err.print("textinsert: texts file '%s', line %llu, column %llu: %s\n",
                      texts.name().c_str(), count_of(problem.line), count_of(problem.column),
                      problem.what.c_str());
        }
        return std::nullopt;
    }

    const text_encoding character_set = encoding_of(row.mode);
    const std::size_t n = table->texts();
    std::size_t changed = 0;
    std::size_t kept = 0;
    std::optional<block_layout> layout;
    std::vector<std::uint8_t> new_bytes;
    {
        // The old file is needed only to build the new one.
        const input_file original = std::move(in);
        // About what the texts take in the texts file, which for every
        // character set is at least what they take encoded.
        new_file_builder builder(original, row, *table, texts_size + n);
        character_report unheld(*lines, texts.name(), row, err);
        old_text_check old_text(character_set);
        std::u16string units;
        std::vector<std::uint8_t> encoded;
        std::vector<std::uint8_t> scratch;
        // The builder records offsets in the order of its calls, so each text must reach it once
        // and in table order. The exception is a line that cannot be encoded: the slots are then
        // incomplete, but the function returns before place() uses them.
        for (std::size_t k = 0; k < n; ++k) {
            lines->text_units(k, units);
            encoded.resize(encoding_room(units.size()));
            // `read` falls short of the line at the first unit that the character set cannot hold,
            // and that index is where find_all starts.
            const encoding done = encode_text(units, encoded.data(), character_set);
            const bool held = done.read == units.size();
            const std::int32_t length = builder.text_length(k);
            // Null when the length is zero or less. Otherwise it may point into `scratch` and is
            // good only until the next round.
            const std::uint8_t* old = builder.text_bytes(k, scratch);
            // Bytes that encode the line as the old ones did are the old
            // text; otherwise the old bytes may still dump as the line, also
            // with characters that no encoding gives.
            const bool same_bytes = held && length > 0 && old != nullptr &&
                                    done.written == static_cast<std::size_t>(length) &&
                                    std::memcmp(encoded.data(), old, done.written) == 0;
            if (same_bytes || old_text.dumps_as(old, length, units)) {
                builder.keep_slot(k);
                ++kept;
            } else if (!held) {
                // `encoded` serves as working room here and loses its contents, which are not
                // needed because this line will not be stored.
                unheld.find_all(k, units, encoded.data(), done.read);
            } else if (unheld.count() == 0) {
                builder.put_slot(k, encoded.data(), done.written);
                ++changed;
            }
        }
        // Tested once the loop has finished reading old bytes, and before the unheld characters
        // decide the result.
        if (original.changed_size()) {
            err.print("textinsert: input file '%s' changed size during the run\n",
                      original.name().c_str());
            return std::nullopt;
        }
        if (unheld.count() > 0) {
            unheld.finish();
            return std::nullopt;
        }
        std::uint64_t available = 0;
        // With nothing changed the builder drops its block and gives back the old bytes as they
        // were, even if it could have packed the kept texts differently.
        layout = builder.place(changed > 0, available);
        if (!layout) {
            err.print(
                "textinsert: the texts need %llu bytes, but 24-bit pointers leave room for at "
                "most %llu bytes of texts\n",
                static_cast<unsigned long long>(builder.block_size()),
                static_cast<unsigned long long>(available));
            return std::nullopt;
        }
        // Must happen inside this scope: the builder refers to `original`, and both are gone at
        // the closing brace.
        new_bytes = builder.take();
    }

    input_file file(std::move(new_bytes));
    if (!check_insertion(file, *lines, *table, row, letter, err)) {
        return std::nullopt;
    }
    // Comes last because the check above has read the lines once more.
    if (texts.changed_size()) {
        err.print("textinsert: texts file '%s' changed size during the run\n",
                  texts.name().c_str());
        return std::nullopt;
    }
    return insertion{std::move(file), changed, kept, *layout};
}

namespace {

void print_usage(const std::string& program, console_stream& out) {
    out.print("Usage: %s <in file> <texts file> <out file> ", program.c_str());
    for (std::size_t i = 0; i < language_table.size(); ++i) {
        if (i != 0) {
            out.print("|");
        }
        out.print("%c", language_table[i].letter);
    }
    out.print("\n");
}

// Only a block written in place can leave old bytes behind it, so only that case reports cleared
// ones; in the other two the file ends with the block.
void print_summary(const insertion& done, console_stream& err) {
    err.print("Texts: %llu changed, %llu kept\n", count_of(done.changed), count_of(done.kept));
    const block_layout& block = done.block;
    const auto offset = static_cast<unsigned long long>(block.offset);
    const auto size = static_cast<unsigned long long>(block.size);
    switch (block.placement) {
        case block_placement::unchanged:
            err.print("Text block unchanged\n");
            break;
        case block_placement::in_place:
            err.print("Text block in place at 0x%06llx: %llu bytes, %llu cleared after them\n",
                      offset, size, static_cast<unsigned long long>(block.cleared));
            break;
        case block_placement::grown_at_end:
            err.print("Text block grown at the end of the file from 0x%06llx: %llu bytes\n", offset,
                      size);
            break;
        case block_placement::moved_to_end:
            err.print("Text block moved to the end of the file at 0x%06llx: %llu bytes\n", offset,
                      size);
            break;
    }
}

}  // namespace

int run_textinsert(const command_line& command, console_stream& out, console_stream& err) {
    const std::vector<std::string>& args = command.args;
    // The program name counts, so this means four typed arguments. The list can even be empty, in
    // which case there is no name to print.
    if (args.size() != 5) {
        print_usage(args.empty() ? std::string() : args[0], out);
        return status_failed;
    }
    // Only the first byte counts: "Ex" selects the same row as "E". An empty argument is looked up
    // as a zero byte.
    const char letter = args[4].empty() ? '\0' : args[4][0];
    const language_row* row = find_language(language_table, letter);
    if (row == nullptr) {
        out.print("Unknown language %c\n", letter);
        return status_unknown_language;
    }

    const native_path& input_path = command.paths[1];
    const native_path& texts_path = command.paths[2];
    const native_path& output_path = command.paths[3];
    const std::string output_name = display_name(output_path);
    std::string error;
    std::optional<input_file> input = input_file::open(input_path, error);
    if (!input) {
        err.print("textinsert: cannot open input file '%s': %s\n", display_name(input_path).c_str(),
                  error.c_str());
        return status_failed;
    }
    std::optional<input_file> texts = input_file::open(texts_path, error);
    if (!texts) {
        err.print("textinsert: cannot open texts file '%s': %s\n", display_name(texts_path).c_str(),
                  error.c_str());
        return status_failed;
    }
    // OUT is never opened: the new file replaces it by name. A name that
    // reaches IN or TEXTS through any link or mount is refused.
    const file_identity output_identity = identity_of(output_path);
    if (same_file(input->identity(), output_identity)) {
        err.print("textinsert: output file '%s' is the input file '%s'; not overwriting it\n",
                  output_name.c_str(), input->name().c_str());
        return status_failed;
    }
    if (same_file(texts->identity(), output_identity)) {
        err.print("textinsert: output file '%s' is the texts file '%s'; not overwriting it\n",
                  output_name.c_str(), texts->name().c_str());
        return status_failed;
    }
    // Made first, so that an output that cannot be made is known before
    // the work; removed again unless everything succeeds.
    std::optional<replacement_file> output = replacement_file::create(output_path, error);
    if (!output) {
        err.print("textinsert: cannot create output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }

    // `input` is moved from here, so nothing after this call may ask it for its name or identity.
    const std::optional<insertion> done =
        insert_texts(std::move(*input), *texts, *row, letter, err);
    if (!done) {
        return status_failed;
    }
    const auto size = static_cast<std::size_t>(done->file.size());
    // The order matters: commit is reached only when every byte has been written, so a failed
    // write never replaces an existing file.
    if (!output->write(done->file.bytes_at(0, size), size, error) || !output->commit(error)) {
        err.print("textinsert: cannot write output file '%s': %s\n", output_name.c_str(),
                  error.c_str());
        return status_failed;
    }
    // Printed only after the commit, so the summary never describes a file that did not come into
    // being.
    print_summary(*done, err);
    return status_done;
}

}  // namespace textdump

// Fuzz target: textinsert on arbitrary texts files, through insert_texts,
// against small data files of every character set (see texts_input.h).
//
// Checked for every input:
// 1. No internal error: whatever the texts file holds, the new file is
//    either made and gives back its lines, or refused for what the texts
//    file holds.
// 2. A refusal says why: at least one message, and every line of the
//    messages is a "textinsert:" message.
// 3. A new file is whole: its walk reads as many lines as the table has
//    texts and ends at the zero end marker, and its own dump, put back into
//    it, gives it back byte for byte with no text changed (or is refused for
//    an unpaired surrogate that a raw copy can hold but a texts file cannot
//    carry).
// 4. The line format's reader, let through to the file's bytes a few at a
//    time as it asks, its last bytes from the start, reads the file as it
//    does when it may look at every byte at once, and (under
//    AddressSanitizer, which is told the bytes not let through yet) looks
//    at no byte before it has asked for it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dump/extract_texts.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/texts_input.h"
#include "insert/insert_texts.h"
#include "tests/insert_in_memory.h"
#include "texts/line_format.h"
#include "texts/texts_input.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace {

using namespace textdump;

using testing::inserted;

inserted insert(const std::vector<std::uint8_t>& in, std::span<const std::uint8_t> texts,
                const language_row& row) {
    return testing::insert_in_memory(in, texts, row, row.letter);
}

void check_messages(const inserted& r) {
    FUZZ_CHECK(r.messages.find("internal error") == std::string::npos);
    if (r.done) {
        return;
    }
    FUZZ_CHECK(!r.messages.empty());
    FUZZ_CHECK(r.messages.back() == '\n');
    for (std::size_t at = 0; at < r.messages.size(); at = r.messages.find('\n', at) + 1) {
        FUZZ_CHECK(r.messages.compare(at, 12, "textinsert: ") == 0);
    }
}

// A copy of a texts file let through to a reader `step` bytes at a time
// beyond what it asks for, and from `tail` on from the start, in whole
// granules of the sanitizer's shadow (8 bytes).
class stepped_bytes final : public bytes_ahead {
  public:
    stepped_bytes(std::span<const std::uint8_t> bytes, std::size_t tail, std::size_t step)
        : copy_(bytes.begin(), bytes.end()), tail_(tail / 8 * 8), step_(step) {
        ASAN_POISON_MEMORY_REGION(copy_.data(), tail_);
    }
    ~stepped_bytes() { ASAN_UNPOISON_MEMORY_REGION(copy_.data(), tail_); }
    stepped_bytes(const stepped_bytes&) = delete;
    stepped_bytes& operator=(const stepped_bytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return copy_; }

    std::size_t ahead(std::size_t end) override {
        const std::size_t to = std::min((std::max(end, ready_ + step_) + 7) / 8 * 8, tail_);
        if (to > ready_) {
            ASAN_UNPOISON_MEMORY_REGION(copy_.data() + ready_, to - ready_);
            ready_ = to;
        }
        return ready_ >= tail_ ? copy_.size() : ready_;
    }
    std::size_t ready_tail() const override { return tail_; }

  private:
    std::vector<std::uint8_t> copy_;
    std::size_t tail_;
    std::size_t step_;
    std::size_t ready_ = 0;
};

void check_stepped_reading(std::span<const std::uint8_t> texts, const std::vector<std::uint8_t>& in,
                           const language_row& row) {
    if (texts_format_of(texts) != texts_format::lines) {
        return;
    }
    std::uint64_t end_offset = 0;
    const std::optional<text_table> table = read_text_table(input_file(in), row, end_offset);
    FUZZ_CHECK(table.has_value());
    texts_problem whole_problem;
    const std::optional<texts_file> whole = texts_file::read(texts, table->ids, whole_problem);
    // The steps and the last bytes from what the texts are.
    const std::size_t step = 1 + texts.size() % 61;
    const std::size_t tail = texts.size() - std::min(texts.size(), texts.size() % 23);
    stepped_bytes stepped(texts, tail, step);
    texts_problem problem;
    const std::optional<texts_file> file =
        texts_file::read(stepped.bytes(), table->ids, problem, nullptr, &stepped);
    FUZZ_CHECK(file.has_value() == whole.has_value());
    if (!file) {
        FUZZ_CHECK(problem.line == whole_problem.line && problem.column == whole_problem.column &&
                   problem.what == whole_problem.what);
        return;
    }
    FUZZ_CHECK(file->encoding() == whole->encoding() && file->line_end() == whole->line_end());
    FUZZ_CHECK(file->lines() == whole->lines());
    for (std::size_t k = 0; k < file->lines(); ++k) {
        const std::span<const std::uint8_t> a = file->text_bytes(k);
        const std::span<const std::uint8_t> b = whole->text_bytes(k);
        FUZZ_CHECK(a.data() - stepped.bytes().data() == b.data() - texts.data());
        FUZZ_CHECK(a.size() == b.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::texts_case c = fuzzing::decode_texts_input(std::span(data, size));
    check_stepped_reading(c.texts, c.file, c.row);
    const inserted r = insert(c.file, c.texts, c.row);
    check_messages(r);
    if (!r.done) {
        return 0;
    }

    std::uint64_t end_offset = 0;
    const std::optional<text_table> table = read_text_table(input_file(c.file), c.row, end_offset);
    FUZZ_CHECK(table.has_value());
    FUZZ_CHECK(r.done->changed + r.done->kept == table->texts());
    const input_file made(r.file);
    output_sink dump;
    console_stream notices;
    const walk_result walked = extract_texts(made, dump, c.row, c.row.letter, notices);
    FUZZ_CHECK(dump.close());
    FUZZ_CHECK(walked.end == walk_end::end_marker);
    FUZZ_CHECK(walked.record_total == static_cast<std::int32_t>(table->texts()));

    const inserted again = insert(r.file, dump.memory(), c.row);
    check_messages(again);
    if (again.done) {
        FUZZ_CHECK(again.file == r.file);
        FUZZ_CHECK(again.done->changed == 0);
    } else {
        FUZZ_CHECK(again.messages.find("unpaired UTF-16 surrogate") != std::string::npos);
    }
    return 0;
}

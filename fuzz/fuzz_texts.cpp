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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::texts_case c = fuzzing::decode_texts_input(std::span(data, size));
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

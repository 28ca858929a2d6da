#include "dump/export_texts.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "conversion/byte_words.h"
#include "conversion/convert_text.h"
#include "dump/shown_text.h"
#include "dump/text_reader.h"
#include "format/entry_table.h"
#include "texts/csv_format.h"
#include "texts/exchange_text.h"
#include "texts/po_format.h"
#include "texts/texts_input.h"
#include "texts/xliff_format.h"

namespace textdump {

namespace {

using namespace entry_table;

// The output's own buffer as the writers' memory: they write in place, and
// a piece larger than the whole buffer goes through memory of its own.
class output_target final : public write_buffer::target {
  public:
    explicit output_target(output_sink& output) : output_(output) {}

    char* next_room(char* used_end, std::size_t n, char*& room_end) override {
        if (large_) {
            output_.put(reinterpret_cast<const std::uint8_t*>(large_room_.data()),
                        static_cast<std::size_t>(used_end - large_room_.data()));
            large_ = false;
        } else if (used_end != nullptr) {
            output_.commit_until(reinterpret_cast<std::uint8_t*>(used_end));
        }
        if (n > output_sink::capacity) {
            large_room_.resize(n);
            large_ = true;
            room_end = large_room_.data() + n;
            return large_room_.data();
        }
        char* room = reinterpret_cast<char*>(output_.room(n));
        room_end = reinterpret_cast<char*>(const_cast<std::uint8_t*>(output_.buffer_end()));
        return room;
    }

  private:
    output_sink& output_;
    std::string large_room_;
    bool large_ = false;
};

// A row's entries as the walk reaches them: identifier and text of each, up
// to the zero end marker or the last entry the file holds.
struct walked_table {
    std::vector<entry_id> ids;
    // The entries in place, read again for each text's pointer and length.
    const std::uint8_t* entries = nullptr;
    bool ran_out = false;          // no end marker before the end of the file
    std::uint64_t end_offset = 0;  // where the missing marker would lie
};

walked_table walk_table(const input_file& input, const language_row& row) {
    walked_table table;
    const std::uint64_t at = row.table_offset;
    const std::uint64_t walkable = reachable_entries(input.size(), at);
    const std::uint8_t* entries =
        walkable == 0 ? nullptr
                      : input.bytes_at(at, static_cast<std::size_t>(reachable_bytes(walkable)));
    const std::uint64_t count = entries_before_end_marker(entries, walkable);
    table.ids.resize(count);
    table.entries = entries;
    for (std::uint64_t k = 0; k < count; ++k) {
        std::memcpy(table.ids[k].data(), entries + k * entry_size + id_offset, 3);
    }
    if (count == walkable) {
        table.ran_out = true;
        table.end_offset = end_test_offset(at, count);
    }
    return table;
}

// Where text k of a walked table starts, and its length.
struct text_place {
    std::uint32_t start;
    std::int32_t length;
};
text_place place_of(const walked_table& table, std::size_t k) {
    const std::uint8_t* entry = table.entries + k * entry_size;
    const auto start = static_cast<std::int32_t>(read_be24(entry + pointer_offset));
    const auto next = static_cast<std::int32_t>(read_be24(entry + next_pointer_offset));
    return {static_cast<std::uint32_t>(start), next - start - 1};
}

// The bytes the text takes in the data file, as the walk reads them.
std::uint32_t bytes_of(const text_place& place) {
    return place.length > 0 ? static_cast<std::uint32_t>(place.length) : 0;
}

// Reads text k of a row as shown, with its notes.
class text_source {
  public:
    text_source(const input_file& input, const language_row& row)
        : input_(input), text_base_(row.text_base), shower_(character_set_of(row.mode)) {}

    text_notes show(std::uint32_t start, std::int32_t length, std::u16string& units) {
        const std::uint64_t offset = text_base_ + start;
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        const std::uint8_t* bytes = input_.bytes_at(offset, n);
        bool past_end = false;
        if (bytes == nullptr) {
            scratch_.resize(n + 1);
            input_.read_at(offset, n, scratch_.data());
            bytes = scratch_.data();
            past_end = true;
        }
        text_notes notes = shower_.show(bytes, n, units);
        notes.past_end = past_end;
        return notes;
    }

  private:
    const input_file& input_;
    std::uint64_t text_base_;
    text_shower shower_;
    std::vector<std::uint8_t> scratch_;
};

void add_notes(std::vector<std::string>& notes, const text_notes& shown, const char* whose) {
    if (!shown.past_end && !shown.cut && !shown.zero_byte && !shown.carriage_return) {
        return;
    }
    const std::string of = whose;
    if (shown.past_end) {
        notes.push_back(of + " runs past the end of the data file: its bytes there read as 0xFF");
    }
    if (shown.cut) {
        notes.push_back(of + " is cut at a byte with no character: what follows is not shown");
    }
    if (shown.zero_byte) {
        notes.push_back(of + " holds a zero byte, which ends what is shown");
    }
    if (shown.carriage_return) {
        notes.push_back(of +
                        " holds a carriage return, shown as a line break; a changed text "
                        "writes line breaks as line feeds");
    }
}

bool starts_with_line_break(const std::u16string& text) {
    return !text.empty() && text.front() == u'\n';
}
bool ends_with_line_break(const std::u16string& text) {
    return !text.empty() && text.back() == u'\n';
}

// The most characters of `set` that always fit in `bytes`.
std::uint32_t width_of(std::uint32_t bytes, character_set set) {
    return set == character_set::single_byte ? bytes : bytes / 2;
}

// The common entry straight from the data file's bytes to the format's
// UTF-8, with no units between: a text of the row alone (no other row's
// originals, no merge), wholly in the file, that converts as it lies, with
// no character that needs more than its form. Any other goes through its
// units, as `show` gives them.
class direct_texts {
  public:
    direct_texts(character_set set, texts_format format) : format_(format) {
        if (set == character_set::single_byte) {
            // Each byte is one unit on its own: its unit decoded alone, none
            // for a byte the reader acts on or one with no character.
            std::array<char16_t, 256> units{};
            for (unsigned b = 0; b < 256; ++b) {
                const std::uint8_t byte = static_cast<std::uint8_t>(b);
                std::uint8_t room[decode_room(1)];
                const decoded done = convert_text(byte_view(&byte, 1), room, set);
                if (!done.reader_byte && done.kept == 2) {
                    units[b] = static_cast<char16_t>(room[0] | room[1] << 8);
                }
            }
            byte_forms_ = format == texts_format::xliff
                              ? xliff::forms_of_bytes(units)
                              : exchange_text::forms_of_bytes(units, format);
            kind_ = kind::single_byte;
        } else if (set == character_set::raw_copy) {
            low_forms_ = format == texts_format::xliff ? xliff::forms_of_low_units()
                                                       : exchange_text::forms_of_low_units(format);
            kind_ = kind::raw_copy;
        }
    }

    // Writes the entry of index `k`, of `name`, whose text is the `n` bytes
    // at `bytes`; false, with nothing kept, where the text needs its units.
    bool append(write_buffer& out, const exchange_text::index_digits& k, const entry_name& name,
                const std::uint8_t* bytes, std::size_t n) const {
        const auto count = static_cast<std::uint32_t>(n);
        if (kind_ == kind::single_byte) {
            return append_with(out, k, count, count, name, 3 * n + 4, [&](char* p) {
                return exchange_text::put_bytes(p, bytes, n, byte_forms_);
            });
        }
        // U+FFFE and U+FFFF are placeholders in XLIFF, characters elsewhere.
        if (kind_ == kind::raw_copy && !byte_words::holds_reader_byte(bytes, n) &&
            (format_ != texts_format::xliff || !xliff::holds_noncharacter(bytes, n))) {
            return append_with(out, k, count, count / 2, name, 2 * n + 8, [&](char* p) {
                return exchange_text::put_utf16le(p, bytes, n, low_forms_);
            });
        }
        return false;
    }

  private:
    template <typename writer>
    bool append_with(write_buffer& out, const exchange_text::index_digits& k, std::uint32_t bytes,
                     std::uint32_t width, const entry_name& name, std::size_t room,
                     writer put_original) const {
        if (format_ == texts_format::xliff) {
            return xliff::append_plain_entry(out, k, name, bytes, width, room, put_original);
        }
        const auto no_translation = [](char* p) { return p; };
        if (format_ == texts_format::csv) {
            return csv::append_plain_entry(out, k, bytes, name, false, room, put_original,
                                           no_translation);
        }
        return po::append_plain_entry(out, k, bytes, name, room, put_original, no_translation);
    }

    enum class kind : std::uint8_t { none, single_byte, raw_copy };
    kind kind_ = kind::none;
    texts_format format_;
    exchange_text::byte_forms byte_forms_{};
    exchange_text::low_unit_forms low_forms_{};
};

void write_entry(write_buffer& buffer, texts_format format, const exchange_entry& entry) {
    if (format == texts_format::csv) {
        csv::append_entry(buffer, entry);
    } else if (format == texts_format::xliff) {
        xliff::append_entry(buffer, entry);
    } else {
        po::append_entry(buffer, entry);
    }
}

}  // namespace

const char* language_code(char letter) {
    return letter == 'V' ? "vi" : nullptr;
}

walk_result export_texts(const input_file& input, output_sink& output, const language_row& row,
                         const export_request& request, console_stream& notices) {
    notices.print("Read from 0x%06x\n", static_cast<unsigned>(row.table_offset));
    const walked_table table = walk_table(input, row);
    const entry_names names(table.ids);

    // The originals of another row, by name.
    std::optional<walked_table> source_table;
    std::optional<entry_names> source_names;
    std::optional<text_source> source_texts;
    if (request.source != nullptr) {
        notices.print("Originals from language %c at 0x%06x\n", request.source->letter,
                      static_cast<unsigned>(request.source->table_offset));
        source_table = walk_table(input, *request.source);
        if (source_table->ran_out) {
            notices.print("textdump: %s\n",
                          table_runs_out(input.name(), source_table->end_offset).c_str());
        }
        source_names.emplace(source_table->ids);
        source_texts.emplace(input, *request.source);
    }

    output_target target(output);
    write_buffer buffer(target);
    po::header_fields header;
    header.letter = row.letter;
    header.language = language_code(row.letter);
    header.source_letter = request.source != nullptr ? request.source->letter : 0;
    header.version = request.version;
    if (request.format == texts_format::csv) {
        csv::append_header(buffer);
    } else if (request.format == texts_format::xliff) {
        xliff::header_fields fields;
        fields.letter = row.letter;
        fields.language = header.language;
        fields.source_letter = header.source_letter;
        fields.source_language =
            request.source != nullptr ? language_code(request.source->letter) : nullptr;
        fields.version = request.version;
        xliff::append_header(buffer, fields);
    } else {
        po::append_header(buffer, header);
    }
    const character_set own_set = character_set_of(row.mode);

    text_source texts(input, row);
    // The common entry straight from its bytes.
    const bool direct = request.source == nullptr && request.merge == nullptr;
    const direct_texts direct_writer(character_set_of(row.mode), request.format);
    exchange_entry entry;
    std::u16string own;
    const std::size_t n = table.ids.size();
    std::size_t k = 0;
    // The index of entry k in digits, stepped on with it.
    exchange_text::index_digits index(0);
    // Its name, set field by field: a name made whole for each entry is
    // stored in pieces and read back at once, which costs the processor a
    // stall every time.
    entry_name direct_name;
    for (; k < n; ++k, index.step()) {
        if (direct) {
            const text_place place = place_of(table, k);
            const std::size_t length =
                place.length > 0 ? static_cast<std::size_t>(place.length) : 0;
            const std::uint8_t* bytes =
                input.bytes_at(std::uint64_t{row.text_base} + place.start, length);
            direct_name.id = table.ids[k];
            direct_name.occurrence = names.occurrence_of(k);
            if (bytes != nullptr &&
                direct_writer.append(buffer, index, direct_name, bytes, length)) {
                if (!output.ok()) {
                    return {walk_end::output_failed, static_cast<std::int32_t>(k + 1)};
                }
                continue;
            }
        }
        const auto record_total = static_cast<int>(k);
        entry.index = k;
        entry.name = names.name_of(k);
        entry.fuzzy = false;
        entry.flags.clear();
        entry.previous.reset();
        entry.notes.clear();
        entry.translator_comments.clear();
        entry.obsolete = false;
        const text_place place = place_of(table, k);
        const text_notes shown = texts.show(place.start, place.length, own);
        if (shown.past_end) {
            notices.print("%d Text runs past the end of the input file\n", record_total);
        }
        if (shown.cut) {
            notices.print("%d Text cut at unmapped character\n", record_total);
        }
        if (request.source == nullptr) {
            entry.original.swap(own);
            entry.translation.clear();
            entry.original_bytes = bytes_of(place);
            entry.original_width = width_of(*entry.original_bytes, own_set);
            add_notes(entry.notes, shown, "the text");
        } else {
            entry.translation.swap(own);
            add_notes(entry.notes, shown,
                      (std::string("the text of language ") + row.letter).c_str());
            const std::optional<std::size_t> j = source_names->find(entry.name, k);
            if (j) {
                const text_place original_place = place_of(*source_table, *j);
                const text_notes original =
                    source_texts->show(original_place.start, original_place.length, entry.original);
                entry.original_bytes = bytes_of(original_place);
                entry.original_width =
                    width_of(*entry.original_bytes, character_set_of(request.source->mode));
                add_notes(entry.notes, original,
                          (std::string("the original (language ") + request.source->letter + ")")
                              .c_str());
            } else {
                entry.original.clear();
                entry.original_bytes = 0;
                entry.original_width = 0;
                entry.notes.push_back(std::string("language ") + request.source->letter +
                                      " has no entry of this name");
            }
        }
        if (request.merge != nullptr) {
            request.merge->carry(entry);
        }
        // gettext's checks want a translation to start and end with a line
        // break where its original does.
        if (request.format == texts_format::po && !entry.fuzzy && !entry.translation.empty() &&
            (starts_with_line_break(entry.original) != starts_with_line_break(entry.translation) ||
             ends_with_line_break(entry.original) != ends_with_line_break(entry.translation))) {
            entry.fuzzy = true;
            entry.notes.push_back(
                "marked fuzzy: the translation and the original do not both start and end with "
                "a line break, as gettext's checks want");
        }
        write_entry(buffer, request.format, entry);
        if (!output.ok()) {
            return {walk_end::output_failed, static_cast<std::int32_t>(k + 1)};
        }
    }
    if (request.merge != nullptr) {
        std::size_t ordinal = 0;
        for (exchange_entry& old : request.merge->leftovers()) {
            old.index = ordinal++;  // what tells the obsolete entries apart in XLIFF
            write_entry(buffer, request.format, old);
        }
    }
    if (request.format == texts_format::xliff) {
        xliff::append_footer(buffer);
    }
    buffer.finish();
    const auto record_total = static_cast<std::int32_t>(k);
    walk_end end = walk_end::end_marker;
    if (table.ran_out) {
        end = walk_end::end_of_file;
        notices.print("textdump: %s\n", table_runs_out(input.name(), table.end_offset).c_str());
    }
    if (source_table && source_table->ran_out) {
        end = walk_end::end_of_file;
    }
    if (!output.flush()) {
        return {walk_end::output_failed, record_total};
    }
    if (input.changed_size()) {
        return {walk_end::input_changed, record_total};
    }
    notices.print("Total= %d\n", static_cast<int>(record_total));
    return {end, record_total};
}

}  // namespace textdump

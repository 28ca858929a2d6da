#include "insert/insert_texts.h"

#include <cstring>
#include <string>
#include <vector>

#include "conversion/compose.h"
#include "conversion/convert_text.h"
#include "dump/text_reader.h"
#include "insert/character_report.h"
#include "insert/check.h"
#include "insert/check_exchange.h"
#include "insert/old_text.h"
#include "texts/texts_input.h"

namespace textdump {

namespace {

// The table of `in`, or nothing, with the reason on `err`.
std::optional<text_table> table_of(const input_file& in, const language_row& row,
                                   console_stream& err) {
    if (row.mode == mode_counted_fields) {
        err.print(
            "textinsert: language %c holds lines of counted fields, which lie inside its entry "
            "table; only texts can be put back\n",
            row.letter);
        return std::nullopt;
    }
    std::uint64_t end_offset = 0;
    std::optional<text_table> table = read_text_table(in, row, end_offset);
    if (table) {
        // Read again through a window when the new file is written.
        in.release(row.table_offset, entry_table::entry_size * (table->texts() + 1));
    }
    if (!table) {
        err.print("textinsert: %s\n", entry_table::table_runs_out(in.name(), end_offset).c_str());
    }
    return table;
}

// The texts of `texts`, in whichever format, for the entries of `table`, or
// nothing, with the problem on `err`; `found` takes its digest of the bytes
// just ahead of the reading.
std::optional<texts_input> lines_of(const input_file& texts, const text_table& table,
                                    const texts_options& options, console_stream& err,
                                    texts_snapshot& found) {
    texts_problem problem;
    const auto size = static_cast<std::size_t>(texts.size());
    released_behind passed(texts);
    std::optional<texts_input> lines =
        texts_input::read(std::span<const std::uint8_t>(texts.bytes_at(0, size), size), table.ids,
                          options, problem, &passed, &found);
    if (lines) {
        return lines;
    }
    if (problem.column == 0) {
        err.print("textinsert: texts file '%s', line %llu: %s\n", texts.name().c_str(),
                  count_of(problem.line), problem.what.c_str());
    } else {
        err.print("textinsert: texts file '%s', line %llu, column %llu: %s\n", texts.name().c_str(),
                  count_of(problem.line), count_of(problem.column), problem.what.c_str());
    }
    return std::nullopt;
}

struct slots_done {
    std::size_t changed = 0;
    std::size_t kept = 0;
    std::vector<grown_text> grown;  // names filled in at the end
};

// Settles every text's slot: kept as it was when the texts file keeps it or
// its text is what the old bytes read as, else the text's encoding;
// characters the set cannot hold are reported instead. A text that cannot
// be stored as typed is stored with its decomposed letters composed
// (conversion/compose.h), if that makes it one that can.
slots_done fill_slots(new_file_builder& builder, const texts_input& lines, std::size_t n,
                      const language_row& row, character_report& unheld, const input_file& texts,
                      const input_file& in, const text_table& table) {
    // The memory of what the loop is done with is given back behind it: the
    // texts file's lines or translations, and the old texts, where they lie
    // in order.
    released_behind texts_behind(texts);
    released_behind old_behind(in, std::uint64_t{row.text_base} + table.pointers.front());
    const character_set set = character_set_of(row.mode);
    old_text_check old_text(
        set, lines.shows_line_breaks() ? old_text_view::shown : old_text_view::dumped);
    slots_done done;
    std::u16string units;
    std::vector<std::uint8_t> encoded_bytes;
    std::vector<std::uint8_t> scratch;
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 1024 == 0) {
            if (const std::optional<std::size_t> at = lines.offset_of(k)) {
                texts_behind.to(*at);
            }
            old_behind.to(std::uint64_t{row.text_base} + table.pointers[k]);
        }
        if (lines.keeps(k)) {
            builder.keep_slot(k);
            ++done.kept;
            continue;
        }
        // The line's units where they lie in the texts file when it holds
        // them as they are: no copy per text.
        unit_view typed = lines.text_view(k, units);
        const std::int32_t length = builder.text_length(k);
        const std::uint8_t* old = builder.text_bytes(k, scratch);
        // An unedited line is mostly shown so by its old bytes as they
        // stand, without encoding it.
        if (old_text.plainly_reads_as(old, length, typed)) {
            builder.keep_slot(k);
            ++done.kept;
            continue;
        }
        // Room that only grows: nothing is filled for it per text.
        if (encoded_bytes.size() < encode_room(typed.size())) {
            encoded_bytes.resize(encode_room(typed.size()));
        }
        encoded text = encode_text(typed, encoded_bytes.data(), set);
        bool composed = false;
        if (text.read < typed.size()) {
            if (typed.data() != units.data()) {
                units.assign(typed.begin(), typed.end());
            } else {
                units.resize(typed.size());
            }
            composed = compose_units(units, set);
            typed = units;
        }
        if (composed) {
            text = encode_text(typed, encoded_bytes.data(), set);
        }
        const bool held = text.read == typed.size();
        // Bytes that encode the line as the old ones did are the old text;
        // otherwise the old bytes may still dump as the line, also with
        // characters that no encoding gives.
        const bool same_bytes = held && length > 0 && old != nullptr &&
                                text.written == static_cast<std::size_t>(length) &&
                                std::memcmp(encoded_bytes.data(), old, text.written) == 0;
        if (same_bytes || old_text.dumps_as(old, length, typed)) {
            builder.keep_slot(k);
            ++done.kept;
        } else if (!held && !composed) {
            unheld.find_all(k, typed, encoded_bytes.data(), text.read);
        } else if (!held) {
            // What is left after composition, each unit where it was typed,
            // so that the columns are those of the line as typed; a space,
            // which both sets that compose hold, stands for each mark that
            // composed.
            lines.text_units(k, units);
            compose_in_typed_places(units, set, u' ');
            const std::size_t first_bad = encode_text(units, encoded_bytes.data(), set).read;
            unheld.find_all(k, units, encoded_bytes.data(), first_bad);
        } else if (unheld.count() == 0) {
            builder.put_slot(k, encoded_bytes.data(), text.written);
            ++done.changed;
            const std::size_t old_bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
            if (text.written > old_bytes) {
                done.grown.push_back({k, {}, old_bytes, text.written});
            }
        }
    }
    return done;
}

// Where the new file goes, and the file the check then walks.
class new_file_target : public byte_writer {
  public:
    // The file as written, to walk; nothing, with the reason on `err`, when
    // it cannot be read.
    virtual std::optional<input_file> written(console_stream& err) = 0;

  protected:
    ~new_file_target() = default;
};

// The new file in memory.
class memory_target final : public new_file_target {
  public:
    explicit memory_target(std::size_t size) { bytes_.reserve(size); }
    bool write(const std::uint8_t* bytes, std::size_t count, std::string&) override {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        return true;
    }
    std::optional<input_file> written(console_stream&) override {
        return input_file(std::move(bytes_));
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

// The new file written to the file that will replace OUT, and read back
// from there.
class replacement_target final : public new_file_target {
  public:
    explicit replacement_target(replacement_file& output) : output_(output) {}
    bool write(const std::uint8_t* bytes, std::size_t count, std::string& error) override {
        return output_.write(bytes, count, error);
    }
    std::optional<input_file> written(console_stream& err) override {
        // The disk takes the file while the check reads it back.
        output_.start_flush();
        std::string error;
        std::optional<input_file> file = output_.read_back(error);
        if (!file) {
            err.print("textinsert: cannot read back the new file '%s': %s\n",
                      display_name(output_.temporary_path()).c_str(), error.c_str());
        }
        return file;
    }

  private:
    replacement_file& output_;
};

struct built {
    slots_done slots;
    block_layout block;
};

// Makes the new file and writes it to `target`; nothing, with the reason on
// `err`, when it cannot be made or written.
std::optional<built> build_new_file(const input_file& original, const texts_input& lines,
                                    const text_table& table, const language_row& row,
                                    const input_file& texts, new_file_target& target,
                                    const std::string& target_name, console_stream& err) {
    // About what the texts take in the texts file, which for every character
    // set is at least what they take encoded.
    new_file_builder builder(original, row, table,
                             static_cast<std::size_t>(texts.size()) + table.texts());
    character_report unheld(lines, texts.name(), row, err);
    const slots_done slots =
        fill_slots(builder, lines, table.texts(), row, unheld, texts, original, table);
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
    const std::optional<block_layout> layout = builder.place(slots.changed > 0, available);
    if (!layout) {
        err.print(
            "textinsert: the texts need %llu bytes, but 24-bit pointers leave room for at most "
            "%llu bytes of texts\n",
            static_cast<unsigned long long>(builder.block_size()),
            static_cast<unsigned long long>(available));
        return std::nullopt;
    }
    std::string error;
    if (!builder.write(target, error)) {
        err.print("textinsert: cannot write output file '%s': %s\n", target_name.c_str(),
                  error.c_str());
        return std::nullopt;
    }
    return built{slots, *layout};
}

struct checked {
    insertion_summary summary;
    input_file file;
};

std::optional<checked> insert_into(input_file in, const input_file& texts, const language_row& row,
                                   char letter, console_stream& err, const texts_options& options,
                                   new_file_target& target, const std::string& target_name) {
    texts_snapshot found(texts, texts_snapshot::as_read);
    const std::optional<text_table> table = table_of(in, row, err);
    if (!table) {
        return std::nullopt;
    }
    const std::optional<texts_input> lines = lines_of(texts, *table, options, err, found);
    if (!lines) {
        return std::nullopt;
    }
    std::optional<input_file> original(std::move(in));
    std::optional<built> made =
        build_new_file(*original, *lines, *table, row, texts, target, target_name, err);
    if (!made) {
        return std::nullopt;
    }
    // The line format's check needs the old file no more; an exchange
    // file's compares the texts it keeps with the old file's.
    if (lines->lines() != nullptr) {
        original.reset();
    }
    std::optional<input_file> file = target.written(err);
    if (!file) {
        return std::nullopt;
    }
    const bool same =
        lines->lines() != nullptr
            ? check_insertion(*file, *lines->lines(), *table, row, letter, found, err)
            : check_exchange(*file, *original, *lines, texts, *table, row, letter, err);
    if (!same) {
        return std::nullopt;
    }
    // The exchange formats' check reports a difference itself; the texts
    // file may still have changed under it.
    if (lines->lines() == nullptr && found.changed(false)) {
        err.print("textinsert: texts file '%s' changed during the run; nothing was written\n",
                  texts.name().c_str());
        return std::nullopt;
    }
    if (!made->slots.grown.empty()) {
        const entry_names names(table->ids);
        for (grown_text& g : made->slots.grown) {
            g.name = name_text(names.name_of(g.index));
        }
    }
    return checked{{made->slots.changed, made->slots.kept, made->block, lines->format(),
                    lines->counts(), std::move(made->slots.grown)},
                   std::move(*file)};
}

}  // namespace

std::optional<insertion> insert_texts(input_file in, const input_file& texts,
                                      const language_row& row, char letter, console_stream& err,
                                      const texts_options& options) {
    memory_target target(static_cast<std::size_t>(in.size()));
    std::optional<checked> done =
        insert_into(std::move(in), texts, row, letter, err, options, target, "<memory>");
    if (!done) {
        return std::nullopt;
    }
    return insertion{done->summary, std::move(done->file)};
}

std::optional<insertion_summary> insert_texts_into(replacement_file& output,
                                                   const std::string& output_name, input_file in,
                                                   const input_file& texts, const language_row& row,
                                                   char letter, console_stream& err,
                                                   const texts_options& options) {
    replacement_target target(output);
    const std::optional<checked> done =
        insert_into(std::move(in), texts, row, letter, err, options, target, output_name);
    if (!done) {
        return std::nullopt;
    }
    return done->summary;
}

}  // namespace textdump

// Double-byte (code page 936) conversion: the converter's paths through
// `convert_text`, and a mode-2 language row walked end to end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion/convert_text.h"
#include "dump/extract_texts.h"
#include "dump/text_reader.h"
#include "format/language_table.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/output_sink.h"
#include "tests/byte_assert.h"
#include "tests/convert_fixture.h"
#include "tests/walk_fixture.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

using testing::bytes;
using testing::concat;

std::string hex(const bytes& b) {
    return testing::hex(b, 0, b.size());
}

// UTF-16 units as bytes, low byte first.
bytes unit_bytes(const std::vector<std::uint16_t>& units) {
    bytes b;
    for (std::uint16_t u : units) {
        b.push_back(static_cast<std::uint8_t>(u));
        b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
}

// The whole unit buffer, into room reused from one text to the next.
bytes converted(const bytes& text, bytes& room) {
    return testing::convert_into(text, character_set::double_byte, room).units;
}

struct conversion_case {
    const char* what;
    bytes text;
    std::vector<std::uint16_t> units;  // what the converter writes, before the zero pair
};

// Index = lead * 192 + trail - 0x6100; the table has 24192 cells.
const std::vector<conversion_case> cases = {
    {"empty text", {}, {}},
    {"printable bytes, 20 and 7E the bounds", {0x20, 0x41, 0x7E}, {0x0020, 0x0041, 0x007E}},
    {"pair between printable bytes", {0x41, 0xB0, 0xA1, 0x42}, {0x0041, 0x554A, 0x0042}},
    {"two pairs", {0xC4, 0xE3, 0xBA, 0xC3}, {0x4F60, 0x597D}},
    {"printable trail byte belongs to its pair", {0xB0, 0x41}, {0x7646}},
    {"first cell, index 0", {0x81, 0x40}, {0x4E02}},
    {"private-use cell in the last row", {0xFE, 0xA0}, {0xE864}},
    {"dash A1AA, reverse of the converters", {0xA1, 0xAA}, {0x2015}},
    {"dash A844, reverse of the converters", {0xA8, 0x44}, {0x2014}},
    {"middle dot", {0xA1, 0xA4}, {0x00B7}},
    {"lone last byte is dropped", {0x41, 0xB0}, {0x0041}},
    {"lone byte alone", {0xB0}, {}},
    {"DEL is not printable and is dropped last", {0x41, 0x7F}, {0x0041}},
    {"tab then A: negative index", {0x09, 0x41}, {0x0009, 0x0041}},
    {"DEL then A: negative index", {0x7F, 0x41}, {0x007F, 0x0041}},
    {"lead 80: negative index", {0x80, 0x41}, {0x0080, 0x0041}},
    {"80 FF: index -1, then FF is a lone last byte", {0x80, 0xFF}, {0x0080}},
    {"81 3F: index -1", {0x81, 0x3F}, {0x0081, 0x003F}},
    {"81 20: below the first row", {0x81, 0x20}, {0x0081, 0x0020}},
    {"81 09 41: the lead, then the tab leads a pair outside the table",
     {0x81, 0x09, 0x41},
     {0x0081, 0x0009, 0x0041}},
    {"81 09: the lead alone, then the tab is a lone last byte", {0x81, 0x09}, {0x0081}},
    {"byte after a pair outside the table leads the next pair",
     {0x80, 0xB0, 0xA1},
     {0x0080, 0x554A}},
    {"FF 41: index 24193, past the end", {0xFF, 0x41}, {0x00FF, 0x0041}},
    {"FF 40: index 24192, just past the end", {0xFF, 0x40}, {0x00FF, 0x0040}},
    {"FF 3F: index 24191, the last cell FE FF, empty", {0xFF, 0x3F}, {0x0000}},
    {"B1 30 reads the cell of B0 F0", {0xB1, 0x30}, {0x6886}},
    {"82 01 reads the cell of 81 C1", {0x82, 0x01}, {0x4F2D}},
    {"D8 20 reads the cell of D7 E0", {0xD8, 0x20}, {0x594F}},
    {"B0 20 reads the user-defined cell AF E0", {0xB0, 0x20}, {0x0000}},
    // The converter goes on after a zero cell; the emitter stops there.
    {"trail 7F is an empty cell", {0x81, 0x7F, 0x41}, {0x0000, 0x0041}},
    {"trail FF is an empty cell", {0xB0, 0xFF}, {0x0000}},
    {"user-defined cell AA A1", {0xAA, 0xA1}, {0x0000}},
    {"unassigned cell D7 FA", {0xD7, 0xFA}, {0x0000}},
};

TEST(double_byte_conversion, cases) {
    bytes units;
    for (const conversion_case& c : cases) {
        const bytes expected = concat({unit_bytes(c.units), {0x00, 0x00}});
        EXPECT_BYTES(expected, converted(c.text, units)) << c.what;
    }
}

// The same cases after printable bytes and after a pair: the converter starts
// each text fresh and stays in step after a pair.
TEST(double_byte_conversion, cases_after_a_prefix) {
    bytes units;
    for (const bytes& prefix : {bytes{0x20, 0x7E, 0x41}, bytes{0xB0, 0xA1}}) {
        const bytes prefix_units = converted(prefix, units);
        for (const conversion_case& c : cases) {
            const bytes expected = concat({bytes(prefix_units.begin(), prefix_units.end() - 2),
                                           unit_bytes(c.units),
                                           {0x00, 0x00}});
            EXPECT_BYTES(expected, converted(concat({prefix, c.text}), units))
                << c.what << ", after " << hex(prefix);
        }
    }
}

TEST(double_byte_conversion, lead_ff_with_a_trail_below_40_reads_an_empty_cell) {
    bytes units;
    for (unsigned trail = 0x01; trail < 0x40; ++trail) {
        // Line breaks never reach a converter: the text reader makes them blanks.
        if (trail == 0x0A || trail == 0x0D) {
            continue;
        }
        const bytes text = {0xFF, static_cast<std::uint8_t>(trail)};
        EXPECT_BYTES((bytes{0x00, 0x00, 0x00, 0x00}), converted(text, units)) << hex(text);
    }
}

TEST(double_byte_conversion, shorter_text_after_a_longer_one_shows_none_of_it) {
    bytes units;
    converted({0xC4, 0xE3, 0xBA, 0xC3, 0x41, 0x42, 0x43}, units);
    EXPECT_BYTES((bytes{0x44, 0x00, 0x00, 0x00}), converted({0x44}, units));
    EXPECT_BYTES((bytes{0x00, 0x00}), converted({}, units));
}

TEST(double_byte_conversion, only_mode_2_converts_pairs) {
    bytes units;
    const bytes text = {0xB0, 0xA1};
    EXPECT_BYTES((bytes{0xB0, 0xA1, 0x00, 0x00}),
                 testing::convert_into(text, character_set_of(mode_raw_copy), units).units);
    EXPECT_BYTES((bytes{0x4A, 0x55, 0x00, 0x00}),
                 testing::convert_into(text, character_set_of(mode_double_byte), units).units);
}

// A whole walk of a mode-2 row over a data file built for it.
TEST(double_byte_conversion, walk_of_a_mode_2_row) {
    const language_row row = {'C', mode_double_byte, 0x40, 0x200};
    fixture::data_file file;
    file.put_table(row.table_offset, row.text_base,
                   {
                       {{0x00, 0x00, 0x01}, {0xC4, 0xE3, 0xBA, 0xC3, 0x20, 0x41}},
                       // Cut at the empty cell 81 7F: only A is written.
                       {{0x00, 0x00, 0x02}, {0x41, 0x81, 0x7F, 0x42}},
                       // The line break becomes a blank, and B0 20 reads the
                       // empty cell AF E0.
                       {{0x00, 0x00, 0x03}, {0xB0, 0x0D, 0xA1}},
                       {{0x00, 0x00, 0x04}, {0xA1, 0xAA, 0x41}},
                       {{0x00, 0x00, 0x05}, {0x41, 0xB0}},
                   });
    const testing::walk_output out = testing::run_walk(file.contents(), row, row.letter);

    EXPECT_EQ(out.result.end, walk_end::end_marker);
    EXPECT_EQ(out.result.record_total, 5);
    const auto line = [](char last_digit, const bytes& text) {
        return testing::line(std::string("00000") + last_digit, text);
    };
    const bytes expected = concat({
        {0xFF, 0xFE},
        line('1', unit_bytes({0x4F60, 0x597D, 0x0020, 0x0041})),
        line('2', unit_bytes({0x0041})),
        line('3', {}),
        line('4', unit_bytes({0x2015, 0x0041})),
        line('5', unit_bytes({0x0041})),
    });
    EXPECT_BYTES(expected, out.output);
    EXPECT_EQ(out.notices,
              "Read from 0x000040\n"
              "1 Text cut at unmapped character\n"
              "2 Character replaced\n"
              "2 Text cut at unmapped character\n"
              "Total= 5\n");
}

}  // namespace
}  // namespace textdump

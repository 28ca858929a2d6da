// Decomposed letters in a texts file, as some keyboards and platforms write
// them, put back through insert_texts: they give the file that the composed
// letters give, an unedited dump typed decomposed gives the file back, and a
// mark that composes into nothing the set holds is reported at the column it
// was typed at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump/text_reader.h"
#include "insert/insert_texts.h"
#include "tests/byte_assert.h"
#include "tests/insert_in_memory.h"
#include "tests/textinsert_fixture.h"
#include "tests/walk_fixture.h"
#include "tools/data_file_builder.h"

namespace textdump {
namespace {

using fixture::data_file;
using fixture::encode_vietnamese;
using testing::bytes;
using testing::texts_file_of;
using testing::texts_form;
using testing::texts_line;

constexpr language_row row_g = {'G', mode_double_byte, 0x40, 0x400};
const language_row& row_v = language_table[1];

using testing::inserted;

inserted insert(const bytes& in, const bytes& texts, const language_row& row) {
    return testing::insert_in_memory(in, texts, row, row.letter);
}

bytes data_file_of(const language_row& row, const std::vector<fixture::text_entry>& entries) {
    data_file file;
    file.put_table(row.table_offset, row.text_base, entries, 0x10);
    return file.contents();
}

std::vector<texts_line> dumped_lines(const bytes& file, const language_row& row) {
    return testing::lines_of_dump(testing::run_walk(file, row, row.letter).output);
}

const bytes vietnamese_file = data_file_of(row_v, {{{0, 0, 1}, encode_vietnamese("Xin chào")},
                                                   {{0, 0, 2}, encode_vietnamese("thế giới")},
                                                   {{0, 0, 3}, encode_vietnamese("abc")}});

// 你 in code page 936.
const bytes gbk_file = data_file_of(row_g, {{{0, 0, 1}, {0xC4, 0xE3}}, {{0, 0, 2}, {0x41}}});

const texts_form forms[] = {
    {transformation_format::utf16le, texts_line_end::cr, true, true},  // as textdump writes
    {transformation_format::utf8, texts_line_end::lf, false, true},
    {transformation_format::utf16be, texts_line_end::cr_lf, true, true},
};

TEST(InsertDecomposed, GivesTheFileOfTheComposedText) {
    struct edit {
        const language_row* row;
        const bytes* file;
        std::u16string composed;
        std::u16string decomposed;
    };
    const edit edits[] = {
        {&row_v, &vietnamese_file, u"Đường về quê hương",
         u"\u0110u\u031Bo\u031B\u0300ng ve\u0302\u0300 que\u0302 hu\u031Bo\u031Bng"},
        // Marks typed out of canonical order, and on a letter already
        // partly composed: ệ as ê and a dot below, ợ as a dot below and a
        // horn.
        {&row_v, &vietnamese_file, u"Việt, lợi", u"Vi\u00EA\u0323t, lo\u0323\u031Bi"},
        {&row_g, &gbk_file, u"lǖ ≠ が", u"lu\u0308\u0304 =\u0338 \u304B\u3099"},
    };
    for (const edit& e : edits) {
        for (const texts_form& form : forms) {
            SCOPED_TRACE(std::string("row ") + e.row->letter + ", encoding " +
                         std::to_string(static_cast<int>(form.encoding)));
            std::vector<texts_line> lines = dumped_lines(*e.file, *e.row);
            lines[1].text = e.composed;
            const inserted composed = insert(*e.file, *texts_file_of(lines, form), *e.row);
            ASSERT_TRUE(composed.done.has_value()) << composed.messages;
            EXPECT_EQ(composed.done->changed, 1u);
            lines[1].text = e.decomposed;
            const inserted decomposed = insert(*e.file, *texts_file_of(lines, form), *e.row);
            ASSERT_TRUE(decomposed.done.has_value()) << decomposed.messages;
            EXPECT_BYTES(composed.file, decomposed.file);
            EXPECT_EQ(decomposed.done->changed, 1u);
            EXPECT_EQ(decomposed.done->kept, lines.size() - 1);
        }
    }
}

// A translation in a PO file, typed decomposed, is stored and checked as
// the composed one is.
TEST(InsertDecomposed, APoTranslationTypedDecomposedGivesTheFileOfTheComposedOne) {
    const auto po = [](std::string_view translation) {
        return testing::to_bytes(
            "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
            "msgctxt \"000002\"\nmsgid \"th\u1EBF gi\u1EDBi\"\nmsgstr \"" +
            std::string(translation) + "\"\n");
    };
    const inserted composed = insert(vietnamese_file, po("\u0110\u01B0\u1EDDng"), row_v);
    ASSERT_TRUE(composed.done.has_value()) << composed.messages;
    EXPECT_EQ(composed.done->changed, 1u);
    const inserted decomposed = insert(vietnamese_file, po("\u0110u\u031Bo\u031B\u0300ng"), row_v);
    ASSERT_TRUE(decomposed.done.has_value()) << decomposed.messages;
    EXPECT_BYTES(composed.file, decomposed.file);
    EXPECT_EQ(decomposed.done->changed, 1u);
}

TEST(InsertDecomposed, AnUneditedDumpTypedDecomposedGivesTheFileBack) {
    std::vector<texts_line> lines = dumped_lines(vietnamese_file, row_v);
    ASSERT_EQ(lines[1].text, u"thế giới");
    lines[1].text = u"the\u0302\u0301 gio\u031B\u0301i";
    lines[0].text = u"Xin cha\u0300o";
    for (const texts_form& form : forms) {
        const inserted r = insert(vietnamese_file, *texts_file_of(lines, form), row_v);
        ASSERT_TRUE(r.done.has_value()) << r.messages;
        EXPECT_BYTES(vietnamese_file, r.file);
        EXPECT_EQ(r.done->changed, 0u);
        EXPECT_EQ(r.done->kept, lines.size());
    }
}

TEST(InsertDecomposed, AMarkThatComposesIntoNothingHeldIsReportedWhereItWasTyped) {
    // The text starts at column 11. In row V: x has no acute; the horn typed
    // after the acute on a is left when the acute composes; ñ is not in the
    // set; the dot below the ợ at the end composes. In row G: code page 936
    // has no ư.
    std::vector<texts_line> v_lines = dumped_lines(vietnamese_file, row_v);
    v_lines[1].text = u"\u0110u\u031Bo\u031B\u0300ng x\u0301 a\u0301\u031B n\u0303 o\u031B\u0323";
    std::vector<texts_line> g_lines = dumped_lines(gbk_file, row_g);
    g_lines[0].text = u"l\u00FC\u0304 u\u031B";
    for (const texts_form& form : forms) {
        SCOPED_TRACE(std::to_string(static_cast<int>(form.encoding)));
        const inserted v = insert(vietnamese_file, *texts_file_of(v_lines, form), row_v);
        EXPECT_FALSE(v.done.has_value());
        EXPECT_EQ(v.messages,
                  "textinsert: texts file 'texts.txt', line 2, column 21: U+0301 '\u0301' is "
                  "not in the character set of language V\n"
                  "textinsert: texts file 'texts.txt', line 2, column 25: U+031B '\u031B' is "
                  "not in the character set of language V\n"
                  "textinsert: texts file 'texts.txt', line 2, column 28: U+0303 '\u0303' is "
                  "not in the character set of language V\n");
        const inserted g = insert(gbk_file, *texts_file_of(g_lines, form), row_g);
        EXPECT_FALSE(g.done.has_value());
        EXPECT_EQ(g.messages,
                  "textinsert: texts file 'texts.txt', line 1, column 16: U+031B '\u031B' is "
                  "not in the character set of language G\n");
    }
}

}  // namespace
}  // namespace textdump

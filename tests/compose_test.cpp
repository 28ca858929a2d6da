// Composition of decomposed letters into the characters of each set, against
// cases typed by hand from the Unicode data (NFC of each input, limited to
// what the set holds, but for the runs noted that stay as typed), the form
// the report of what is left is made from, and every pair of the generated
// table on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/compose.h"
#include "conversion/composition_table.h"

namespace textdump {
namespace {

struct compose_case {
    const char* what;
    std::u16string typed;
    character_set set;
    std::u16string composed;
};

constexpr character_set vietnamese = character_set::single_byte;
constexpr character_set gbk = character_set::double_byte;

std::u16string composed(std::u16string units, character_set set) {
    compose_units(units, set);
    return units;
}

std::string shown(const std::u16string& units) {
    std::string out;
    for (const char16_t u : units) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "%04X ", static_cast<unsigned>(u));
        out += cell;
    }
    return out;
}

TEST(compose_units, composes_what_the_set_holds) {
    const std::vector<compose_case> cases{
        // Đường: Đ has no decomposition; ư is u + horn, ờ is o + horn + grave.
        {"Đường", u"\u0110u\u031Bo\u031B\u0300ng", vietnamese, u"\u0110\u01B0\u1EDDng"},
        {"Việt, dot below then circumflex", u"Vie\u0323\u0302t", vietnamese, u"Vi\u1EC7t"},
        {"Việt, circumflex then dot below", u"Vie\u0302\u0323t", vietnamese, u"Vi\u1EC7t"},
        {"người", u"ngu\u031Bo\u031B\u0300i", vietnamese, u"ng\u01B0\u1EDDi"},
        {"ắ", u"a\u0306\u0301", vietnamese, u"\u1EAF"},
        {"ặ, dot below first", u"a\u0323\u0306", vietnamese, u"\u1EB7"},
        {"ặ, breve first", u"a\u0306\u0323", vietnamese, u"\u1EB7"},
        {"ẫ", u"a\u0302\u0303", vietnamese, u"\u1EAB"},
        {"ậ, dot below first", u"a\u0323\u0302", vietnamese, u"\u1EAD"},
        {"ậ, circumflex first", u"a\u0302\u0323", vietnamese, u"\u1EAD"},
        {"capital Ự, horn then dot below", u"U\u031B\u0323", vietnamese, u"\u1EF0"},
        {"capital Ự, dot below then horn", u"U\u0323\u031B", vietnamese, u"\u1EF0"},
        // Partly composed: the composed letter is taken apart first.
        {"ê and acute", u"\u00EA\u0301", vietnamese, u"\u1EBF"},
        {"â and dot below", u"\u00E2\u0323", vietnamese, u"\u1EAD"},
        {"ạ and circumflex", u"\u1EA1\u0302", vietnamese, u"\u1EAD"},
        {"ụ and horn", u"\u1EE5\u031B", vietnamese, u"\u1EF1"},
        {"ơ and grave", u"\u01A1\u0300", vietnamese, u"\u1EDD"},
        // Marks of one class keep their order: acute then circumflex is not ế.
        {"e, acute, circumflex", u"e\u0301\u0302", vietnamese, u"\u00E9\u0302"},
        {"e, circumflex, acute", u"e\u0302\u0301", vietnamese, u"\u1EBF"},
        // A second mark of the class of a mark left in the run is blocked.
        {"a, two acutes", u"a\u0301\u0301", vietnamese, u"\u00E1\u0301"},
        {"ự and grave", u"\u1EF1\u0300", vietnamese, u"\u1EF1\u0300"},
        // ố and a horn: NFC makes ơ, circumflex, acute, one unit more than
        // typed, and the run stays as it is.
        {"ố and horn", u"\u1ED1\u031Bx", vietnamese, u"\u1ED1\u031Bx"},
        // Nothing composes: the marks stay in the order typed.
        {"x, acute, dot below", u"x\u0301\u0323", vietnamese, u"x\u0301\u0323"},
        {"x and acute: no such letter", u"x\u0301y", vietnamese, u"x\u0301y"},
        // ñ and ń are letters, but not of the Vietnamese set.
        {"n and tilde", u"n\u0303", vietnamese, u"n\u0303"},
        {"n and acute", u"n\u0301", vietnamese, u"n\u0301"},
        {"a mark that starts the text", u"\u0301a\u0301", vietnamese, u"\u0301\u00E1"},
        // A mark no pair has still orders and blocks by its class: the
        // macron below (220) goes before the acute and lets it compose, the
        // diaeresis (230) blocks it, and the musical stem (U+1D165, 216)
        // lets it compose as the horn does.
        {"a mark below no pair has", u"a\u0301\u0331", vietnamese, u"\u00E1\u0331"},
        {"a mark above no pair has", u"a\u0308\u0301", vietnamese, u"a\u0308\u0301"},
        {"a mark beyond the plane", u"a\U0001D165\u0301", vietnamese, u"\u00E1\U0001D165"},
        {"a starter beyond the plane", u"\U0001D400\u0301", vietnamese, u"\U0001D400\u0301"},
        // A mark of the letter typed before the marks stays when taken apart:
        // ò, horn and dot below would be ợ and a grave.
        {"ò, horn and dot below", u"\u00F2\u031B\u0323", vietnamese, u"\u00F2\u031B\u0323"},
        {"already composed", u"Ti\u1EBFng Vi\u1EC7t", vietnamese, u"Ti\u1EBFng Vi\u1EC7t"},
        {"nothing", u"", vietnamese, u""},
        // Code page 936 holds some accented letters, ≠ and the voiced kana.
        {"à", u"a\u0300", gbk, u"\u00E0"},
        {"ǖ from u, diaeresis, macron", u"u\u0308\u0304", gbk, u"\u01D6"},
        {"ǖ from ü and macron", u"\u00FC\u0304", gbk, u"\u01D6"},
        {"ń", u"n\u0301", gbk, u"\u0144"},
        {"≠", u"1 =\u0338 2", gbk, u"1 \u2260 2"},
        {"が", u"\u304B\u3099", gbk, u"\u304C"},
        {"ぱ", u"\u306F\u309A", gbk, u"\u3071"},
        {"Й", u"\u0418\u0306", gbk, u"\u0419"},
        // Vietnamese letters that code page 936 lacks stay decomposed there.
        {"ư in code page 936", u"u\u031B", gbk, u"u\u031B"},
        {"ệ in code page 936: ê and the dot below", u"e\u0323\u0302", gbk, u"\u00EA\u0323"},
        {"ê and acute in code page 936", u"\u00EA\u0301", gbk, u"\u00EA\u0301"},
        // The raw copy holds every unit as it stands.
        {"raw copy", u"u\u031Bo\u031B\u0300", character_set::raw_copy, u"u\u031Bo\u031B\u0300"},
    };
    for (const compose_case& c : cases) {
        EXPECT_EQ(shown(composed(c.typed, c.set)), shown(c.composed)) << c.what;
    }
}

TEST(compose_units, says_whether_anything_changed) {
    std::u16string units = u"Vie\u0323\u0302t!";
    EXPECT_TRUE(compose_units(units, character_set::single_byte));
    EXPECT_EQ(shown(units), shown(u"Vi\u1EC7t!"));
    EXPECT_FALSE(compose_units(units, character_set::single_byte));
    units = u"x\u0301";
    EXPECT_FALSE(compose_units(units, character_set::single_byte));
    EXPECT_EQ(shown(units), shown(u"x\u0301"));
}

// The report's form: what is left stands where it was typed, a filler '_'
// where a mark composed.
TEST(compose_in_typed_places, keeps_the_typed_length_and_places) {
    const std::vector<compose_case> cases{
        {"Đường", u"\u0110u\u031Bo\u031B\u0300ng", vietnamese, u"\u0110\u01B0_\u1EDD__ng"},
        {"a horn typed after the acute is left where it was typed", u"xa\u0301\u031By", vietnamese,
         u"x\u00E1_\u031By"},
        {"ê, n and tilde", u"e\u0302n\u0303", vietnamese, u"\u00EA_n\u0303"},
        {"a mark beyond the plane keeps its two units", u"a\U0001D165\u0301", vietnamese,
         u"\u00E1\U0001D165_"},
        {"ố and horn as typed", u"\u1ED1\u031B", vietnamese, u"\u1ED1\u031B"},
        {"ư in code page 936", u"u\u031B", gbk, u"u\u031B"},
    };
    for (const compose_case& c : cases) {
        std::u16string units = c.typed;
        compose_in_typed_places(units, c.set, u'_');
        EXPECT_EQ(shown(units), shown(c.composed)) << c.what;
        // Without the fillers, the units of compose_units, whose marks left
        // may be in another order.
        std::u16string placed_left;
        for (const char16_t u : units) {
            if (u != u'_') {
                placed_left += u;
            }
        }
        std::u16string stored = c.typed;
        compose_units(stored, c.set);
        std::sort(placed_left.begin(), placed_left.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(shown(placed_left), shown(stored)) << c.what;
    }
}

TEST(compose_units, many_marks_on_one_letter) {
    // A hostile run: every mark after the first is blocked by the one before.
    std::u16string units = u"o\u031B";
    units.append(100000, u'\u0301');
    units += u"x";
    compose_units(units, character_set::single_byte);
    std::u16string expected = u"\u1EDB";
    expected.append(99999, u'\u0301');
    expected += u"x";
    EXPECT_EQ(units, expected);
}

// Each pair of the table composes on its own in the sets it names, and in
// no other.
TEST(compose_units, every_pair_of_the_table) {
    for (const composition_pair& pair : composition_pairs) {
        for (const auto& [set, bit] :
             {std::pair{character_set::single_byte, composes_in_single_byte},
              std::pair{character_set::double_byte, composes_in_double_byte}}) {
            const std::u16string typed{static_cast<char16_t>(pair.first),
                                       static_cast<char16_t>(pair.second)};
            const std::u16string expected =
                (pair.sets & bit) != 0 ? std::u16string(1, static_cast<char16_t>(pair.composed))
                                       : typed;
            EXPECT_EQ(shown(composed(typed, set)), shown(expected)) << shown(typed);
        }
    }
}

}  // namespace
}  // namespace textdump

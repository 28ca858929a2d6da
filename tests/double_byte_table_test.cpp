// The code page 936 table: its empty areas, its departures from the code page
// as converters give it, and (where the C library has iconv) every cell
// against the C library's converter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conversion/double_byte_table.h"

#if TEXTDUMP_HAVE_ICONV
#include <iconv.h>
#endif

namespace textdump {
namespace {

using code = std::uint16_t;  // two bytes, 0xLLTT: lead byte LL, trail byte TT

code code_of(std::size_t lead, std::size_t trail) {
    return static_cast<code>(lead << 8 | trail);
}

std::uint16_t cell(code c) {
    const std::size_t lead = c >> 8;
    const std::size_t trail = c & 0xFF;
    return double_byte_table.at((lead - 0x81) * 192 + (trail - 0x40));
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Collects cells that are not as expected, and says which, for one failure
// message instead of thousands.
class mismatches {
  public:
    void add(code c, unsigned expected, const std::string& note = "") {
        add_note(c, ", expected " + hex4(expected) + note);
    }
    void add_note(code c, const std::string& note) {
        if (count_++ < 20) {
            text_ += "\n  " + hex4(c) + " holds " + hex4(cell(c)) + note;
        }
    }
    bool empty() const { return count_ == 0; }
    std::string report() const { return std::to_string(count_) + " cells differ:" + text_; }

  private:
    int count_ = 0;
    std::string text_;
};

std::vector<code> all_codes() {
    std::vector<code> codes;
    for (std::size_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (std::size_t trail = 0x40; trail <= 0xFF; ++trail) {
            codes.push_back(code_of(lead, trail));
        }
    }
    return codes;
}

std::set<code> rectangle(unsigned first_lead, unsigned last_lead, unsigned first_trail,
                         unsigned last_trail) {
    std::set<code> codes;
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned trail = first_trail; trail <= last_trail; ++trail) {
            codes.insert(code_of(lead, trail));
        }
    }
    return codes;
}

// Cells of code page 936 that hold no character.
std::set<code> trail_7f_or_ff() {
    std::set<code> codes = rectangle(0x81, 0xFE, 0x7F, 0x7F);
    codes.merge(rectangle(0x81, 0xFE, 0xFF, 0xFF));
    return codes;
}

std::set<code> user_defined() {
    std::set<code> codes = rectangle(0xAA, 0xAF, 0xA1, 0xFE);
    codes.merge(rectangle(0xF8, 0xFE, 0xA1, 0xFE));
    codes.merge(rectangle(0xA1, 0xA7, 0x40, 0xA0));
    return codes;
}

std::set<code> unassigned() {
    static constexpr code runs[][2] = {
        {0xA2AB, 0xA2B0}, {0xA2E3, 0xA2E4}, {0xA2EF, 0xA2F0}, {0xA2FD, 0xA2FE}, {0xA4F4, 0xA4FE},
        {0xA5F7, 0xA5FE}, {0xA6B9, 0xA6C0}, {0xA6D9, 0xA6DF}, {0xA6EC, 0xA6ED}, {0xA6F3, 0xA6F3},
        {0xA6F6, 0xA6FE}, {0xA7C2, 0xA7D0}, {0xA7F2, 0xA7FE}, {0xA896, 0xA8A0}, {0xA8C1, 0xA8C4},
        {0xA8EA, 0xA8FE}, {0xA958, 0xA958}, {0xA95B, 0xA95B}, {0xA95D, 0xA95F}, {0xA997, 0xA9A3},
        {0xA9F0, 0xA9FE}, {0xD7FA, 0xD7FE},
    };
    std::set<code> codes;
    for (const auto& run : runs) {
        for (unsigned c = run[0]; c <= run[1]; ++c) {
            codes.insert(static_cast<code>(c));
        }
    }
    return codes;
}

std::set<code> zero_cells() {
    std::set<code> codes = trail_7f_or_ff();
    codes.merge(user_defined());
    codes.merge(unassigned());
    return codes;
}

// Where the table departs from code page 936 converters. `codec` is what
// glibc's iconv and Python's cp936 codec give (0: no character), `unit` what
// the table holds.
struct correction {
    code bytes;
    std::uint16_t codec;
    std::uint16_t unit;
};

std::vector<correction> corrections() {
    std::vector<correction> list = {
        // The two dashes are the reverse of the converters': 0xA1AA is U+2015
        // HORIZONTAL BAR, as GB 2312 tables read it, and U+2014 EM DASH moves
        // to 0xA844.
        {0xA1AA, 0x2014, 0x2015},
        {0xA844, 0x2015, 0x2014},
        // MIDDLE DOT, as the converters give it; GB 2312 tables (glibc's
        // EUC-CN) give U+30FB KATAKANA MIDDLE DOT instead.
        {0xA1A4, 0x00B7, 0x00B7},
    };
    // 95 characters with no standard code point hold private-use values; the
    // converters give no character there.
    static constexpr code private_use_runs[][3] = {
        {0xA8BC, 0xA8BC, 0xE7C7}, {0xA8BF, 0xA8BF, 0xE7C8}, {0xA989, 0xA995, 0xE7E7},
        {0xFE50, 0xFE7E, 0xE815}, {0xFE80, 0xFEA0, 0xE844},
    };
    for (const auto& run : private_use_runs) {
        for (unsigned c = run[0]; c <= run[1]; ++c) {
            list.push_back(
                {static_cast<code>(c), 0, static_cast<std::uint16_t>(run[2] + c - run[0])});
        }
    }
    return list;
}

bool is_private_use(unsigned unit) {
    return unit >= 0xE000 && unit <= 0xF8FF;
}

TEST(double_byte_table, hand_typed_cell_lists_have_the_code_page_sizes) {
    // The lists above are typed by hand; their sizes are those of code page
    // 936: 2 trails x 126 leads, 564 + 658 + 679 user-defined cells (7 of the
    // last with trail 0x7F), 160 unassigned cells.
    EXPECT_EQ(trail_7f_or_ff().size(), 252u);
    EXPECT_EQ(user_defined().size(), 564u + 658u + 679u);
    EXPECT_EQ(unassigned().size(), 160u);
    EXPECT_EQ(zero_cells().size(), 24192u - 21886u);
    EXPECT_EQ(corrections().size(), 3u + 95u);
}

TEST(double_byte_table, empty_areas_hold_zero) {
    mismatches wrong;
    for (code c : zero_cells()) {
        if (cell(c) != 0) {
            wrong.add(c, 0);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.report();
}

TEST(double_byte_table, every_other_cell_holds_a_character) {
    const std::set<code> zero = zero_cells();
    mismatches wrong;
    std::size_t mapped = 0;
    for (code c : all_codes()) {
        if (cell(c) != 0) {
            ++mapped;
        } else if (zero.count(c) == 0) {
            wrong.add_note(c, ", expected a character");
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.report();
    EXPECT_EQ(mapped, 21886u);
}

TEST(double_byte_table, corrections_are_in_place) {
    mismatches wrong;
    for (const correction& c : corrections()) {
        if (cell(c.bytes) != c.unit) {
            wrong.add(c.bytes, c.unit);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.report();
}

TEST(double_byte_table, private_use_values_only_in_the_95_cells) {
    std::set<code> expected;
    for (const correction& c : corrections()) {
        if (is_private_use(c.unit)) {
            expected.insert(c.bytes);
        }
    }
    std::set<code> found;
    for (code c : all_codes()) {
        if (is_private_use(cell(c))) {
            found.insert(c);
        }
    }
    EXPECT_EQ(expected.size(), 95u);
    EXPECT_EQ(found, expected);
}

// Each character has one code in code page 936, so no unit is in two cells: a
// correction that copied a dash instead of swapping would show here.
TEST(double_byte_table, no_unit_is_in_two_cells_and_none_is_a_surrogate) {
    std::map<std::uint16_t, code> seen;
    mismatches wrong;
    for (code c : all_codes()) {
        const std::uint16_t unit = cell(c);
        if (unit == 0) {
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            wrong.add_note(c, ", a surrogate");
        }
        const auto [at, inserted] = seen.emplace(unit, c);
        if (!inserted) {
            wrong.add_note(c, ", as does " + hex4(at->second));
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.report();
}

TEST(double_byte_table, known_characters) {
    static constexpr struct {
        code bytes;
        std::uint16_t unit;
        const char* what;
    } cases[] = {
        {0x8140, 0x4E02, "first cell"},
        {0xB0A1, 0x554A, "first GB 2312 hanzi"},
        {0xC4E3, 0x4F60, "ni"},
        {0xBAC3, 0x597D, "hao"},
        {0xB0F0, 0x6886, "cell that B1 30 reaches"},
        {0xD7F9, 0x5EA7, "last GB 2312 hanzi"},
        {0xA1A1, 0x3000, "ideographic space"},
        {0xA1E8, 0x00A4, "currency sign, the lowest unit"},
        {0xA3A1, 0xFF01, "fullwidth exclamation mark"},
        {0xA6A1, 0x0391, "Greek capital alpha"},
        {0xFD9B, 0x9FA5, "last unified ideograph"},
        {0xFE4F, 0xFA29, "compatibility ideograph"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell(c.bytes), c.unit) << hex4(c.bytes) << ": " << c.what;
    }
}

#if TEXTDUMP_HAVE_ICONV

// glibc's iconv, one two-byte code at a time.
class cp936_decoder {
  public:
    cp936_decoder() {
        // glibc's CP936 is an alias of its GBK converter.
        for (const char* name : {"CP936", "GBK"}) {
            handle_ = iconv_open("UTF-16LE", name);
            if (handle_ != reinterpret_cast<iconv_t>(-1)) {
                name_ = name;
                break;
            }
        }
    }
    ~cp936_decoder() {
        if (ok()) {
            iconv_close(handle_);
        }
    }
    cp936_decoder(const cp936_decoder&) = delete;
    cp936_decoder& operator=(const cp936_decoder&) = delete;

    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    const char* name() const { return name_; }

    // The units the converter gives for the two bytes; empty when it gives
    // none (an invalid or unassigned code).
    std::vector<std::uint16_t> decode(code c) {
        char in[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        unsigned char out[16];
        char* in_at = in;
        std::size_t in_left = sizeof in;
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t out_left = sizeof out;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        const std::size_t result = iconv(handle_, &in_at, &in_left, &out_at, &out_left);
        if (result == static_cast<std::size_t>(-1) || in_left != 0) {
            return {};
        }
        std::vector<std::uint16_t> units;
        for (std::size_t k = 0; k + 1 < sizeof out - out_left; k += 2) {
            units.push_back(static_cast<std::uint16_t>(out[k] | out[k + 1] << 8));
        }
        return units;
    }

  private:
    iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
    const char* name_ = "";
};

// Every cell against the C library's converter with the corrections above.
//
// glibc 2.36's CP936 (the same converter as its GBK) and Python 3.11's cp936
// codec agree in all 24192 cells: both give 21791 characters and none for the
// 95 private-use cells, the user-defined areas and the unassigned cells. Other
// converters do differ and are not what the table holds: glibc's GB18030
// gives the user-defined and unassigned cells private-use values (AAA1 is
// E000, A2AB is E766) and gives standard code points to some of the 95 cells
// (A8BC is 1E3F); its EUC-CN gives A1AA as 2015 and A1A4 as 30FB. A converter
// that gives private-use values to the cells that hold 0 is taken as agreeing
// there, since the table clears them.
TEST(double_byte_table, matches_the_c_library_converter_with_the_corrections) {
    cp936_decoder decoder;
    if (!decoder.ok()) {
        GTEST_SKIP() << "the C library has no CP936 or GBK converter";
    }
    std::map<code, correction> corrected;
    for (const correction& c : corrections()) {
        corrected.emplace(c.bytes, c);
    }
    const std::set<code> zero = zero_cells();

    mismatches wrong;
    std::size_t decoded = 0;
    for (code c : all_codes()) {
        const std::vector<std::uint16_t> units = decoder.decode(c);
        if (units.size() > 1) {
            ADD_FAILURE() << decoder.name() << " gives " << units.size() << " units for "
                          << hex4(c);
            continue;
        }
        const std::uint16_t codec = units.empty() ? 0 : units[0];
        decoded += codec != 0;
        std::uint16_t expected = codec;
        if (const auto it = corrected.find(c); it != corrected.end()) {
            EXPECT_EQ(codec, it->second.codec)
                << decoder.name() << " at " << hex4(c) << " is not the value corrected";
            expected = it->second.unit;
        } else if (zero.count(c) != 0) {
            EXPECT_TRUE(codec == 0 || is_private_use(codec))
                << decoder.name() << " gives " << hex4(codec) << " to " << hex4(c)
                << ", a cell code page 936 leaves empty";
            expected = 0;
        }
        if (cell(c) != expected) {
            wrong.add(c, expected,
                      std::string(" (") + decoder.name() + " gives " + hex4(codec) + ")");
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.report();
    EXPECT_EQ(decoded, 21886u - 95u) << decoder.name() << " characters";
}

#endif

}  // namespace
}  // namespace textdump

/*
 * Reads a UTF-8 XML document held in memory as a sequence of start, text and end events, checking
 * well-formedness and namespaces as it goes, and turns the raw bytes of a text or attribute value
 * into UTF-8 or UTF-16. reader::next drives a phase machine in reader::state: an optional
 * declaration, what comes before the root, the content, what comes after it, then done or failed.
 * Names, values and texts in the events are mostly views into the document, and attribute lists
 * lie in buffers that later calls overwrite. Two shortcuts sit in front of the full parser, tag
 * shapes for start tags and a record for whole elements; when either does not fit, the full parser
 * reads the same bytes from the start of the tag. raw_text values stay undecoded until append_utf8
 * or append_units is called, and these rely on the references having been checked here.
 */
#include "texts/xml_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/utf8.h"
#include "conversion/utf8_check.h"
#include "texts/exchange_text.h"

namespace textdump::xml {

namespace {

using byte = std::uint8_t;

// The namespace that the prefix xmlns itself stands for. bind() refuses a declaration of it under
// any prefix or as the default.
constexpr std::string_view xmlns_namespace = "http://www.w3.org/2000/xmlns/";

// The characters that may start a name, and those that may follow in one,
// beyond ASCII: the letters, digits, combining characters and extenders of
// the classes of XML 1.0 up to its fourth edition, which is what expat reads
// names by (the fifth edition's wider ranges would let through names that
// expat refuses). Characters past U+FFFF are in no name.
struct range {
    // Both ends belong to the range, so a single character is written with `first` equal to
    // `last`.
    char16_t first;
    char16_t last;
};
// in_ranges searches this by halves, so the entries must stay in ascending order and must not
// overlap.
constexpr range name_start_ranges[] = {
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x0131}, {0x0134, 0x013E}, {0x0141, 0x0148},
    {0x014A, 0x017E}, {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217},
    {0x0250, 0x02A8}, {0x02BB, 0x02C1}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C},
    {0x038E, 0x03A1}, {0x03A3, 0x03CE}, {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC},
    {0x03DE, 0x03DE}, {0x03E0, 0x03E0}, {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F},
    {0x0451, 0x045C}, {0x045E, 0x0481}, {0x0490, 0x04C4}, {0x04C7, 0x04C8}, {0x04CB, 0x04CC},
    {0x04D0, 0x04EB}, {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556}, {0x0559, 0x0559},
    {0x0561, 0x0586}, {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A},
    {0x0671, 0x06B7}, {0x06BA, 0x06BE}, {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5},
    {0x06E5, 0x06E6}, {0x0905, 0x0939}, {0x093D, 0x093D}, {0x0958, 0x0961}, {0x0985, 0x098C},
    {0x098F, 0x0990}, {0x0993, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9},
    {0x09DC, 0x09DD}, {0x09DF, 0x09E1}, {0x09F0, 0x09F1}, {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10},
    {0x0A13, 0x0A28}, {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36}, {0x0A38, 0x0A39},
    {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A72, 0x0A74}, {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D},
    {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9},
    {0x0ABD, 0x0ABD}, {0x0AE0, 0x0AE0}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28},
    {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B36, 0x0B39}, {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D},
    {0x0B5F, 0x0B61}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95}, {0x0B99, 0x0B9A},
    {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB5},
    {0x0BB7, 0x0BB9}, {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33},
    {0x0C35, 0x0C39}, {0x0C60, 0x0C61}, {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8},
    {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9}, {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C},
    {0x0D0E, 0x0D10}, {0x0D12, 0x0D28}, {0x0D2A, 0x0D39}, {0x0D60, 0x0D61}, {0x0E01, 0x0E2E},
    {0x0E30, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E45}, {0x0E81, 0x0E82}, {0x0E84, 0x0E84},
    {0x0E87, 0x0E88}, {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97}, {0x0E99, 0x0E9F},
    {0x0EA1, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE},
    {0x0EB0, 0x0EB0}, {0x0EB2, 0x0EB3}, {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0F40, 0x0F47},
    {0x0F49, 0x0F69}, {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103},
    {0x1105, 0x1107}, {0x1109, 0x1109}, {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C},
    {0x113E, 0x113E}, {0x1140, 0x1140}, {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150},
    {0x1154, 0x1155}, {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165},
    {0x1167, 0x1167}, {0x1169, 0x1169}, {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175},
    {0x119E, 0x119E}, {0x11A8, 0x11A8}, {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8},
    {0x11BA, 0x11BA}, {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9},
    {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45},
    {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D},
    {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4},
    {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFC}, {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182},
    {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x3105, 0x312C},
    {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
};
// The same order is needed here. U+00B7 stands in this table and not in the one above, so it may
// follow in a name but not start one.
constexpr range name_ranges[] = {
    {0x00B7, 0x00B7}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x0131}, {0x0134, 0x013E},
    {0x0141, 0x0148}, {0x014A, 0x017E}, {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5},
    {0x01FA, 0x0217}, {0x0250, 0x02A8}, {0x02BB, 0x02C1}, {0x02D0, 0x02D1}, {0x0300, 0x0345},
    {0x0360, 0x0361}, {0x0386, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE},
    {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE}, {0x03E0, 0x03E0},
    {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481},
    {0x0483, 0x0486}, {0x0490, 0x04C4}, {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB},
    {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556}, {0x0559, 0x0559}, {0x0561, 0x0586},
    {0x0591, 0x05A1}, {0x05A3, 0x05B9}, {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C4}, {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0640, 0x0652},
    {0x0660, 0x0669}, {0x0670, 0x06B7}, {0x06BA, 0x06BE}, {0x06C0, 0x06CE}, {0x06D0, 0x06D3},
    {0x06D5, 0x06E8}, {0x06EA, 0x06ED}, {0x06F0, 0x06F9}, {0x0901, 0x0903}, {0x0905, 0x0939},
    {0x093C, 0x094D}, {0x0951, 0x0954}, {0x0958, 0x0963}, {0x0966, 0x096F}, {0x0981, 0x0983},
    {0x0985, 0x098C}, {0x098F, 0x0990}, {0x0993, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2},
    {0x09B6, 0x09B9}, {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD},
    {0x09D7, 0x09D7}, {0x09DC, 0x09DD}, {0x09DF, 0x09E3}, {0x09E6, 0x09F1}, {0x0A02, 0x0A02},
    {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30}, {0x0A32, 0x0A33},
    {0x0A35, 0x0A36}, {0x0A38, 0x0A39}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A66, 0x0A74}, {0x0A81, 0x0A83},
    {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D}, {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0},
    {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABC, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD},
    {0x0AE0, 0x0AE0}, {0x0AE6, 0x0AEF}, {0x0B01, 0x0B03}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10},
    {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B36, 0x0B39}, {0x0B3C, 0x0B43},
    {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61},
    {0x0B66, 0x0B6F}, {0x0B82, 0x0B83}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95},
    {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA},
    {0x0BAE, 0x0BB5}, {0x0BB7, 0x0BB9}, {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD},
    {0x0BD7, 0x0BD7}, {0x0BE7, 0x0BEF}, {0x0C01, 0x0C03}, {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10},
    {0x0C12, 0x0C28}, {0x0C2A, 0x0C33}, {0x0C35, 0x0C39}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48},
    {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C60, 0x0C61}, {0x0C66, 0x0C6F}, {0x0C82, 0x0C83},
    {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9},
    {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CDE, 0x0CDE},
    {0x0CE0, 0x0CE1}, {0x0CE6, 0x0CEF}, {0x0D02, 0x0D03}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10},
    {0x0D12, 0x0D28}, {0x0D2A, 0x0D39}, {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D},
    {0x0D57, 0x0D57}, {0x0D60, 0x0D61}, {0x0D66, 0x0D6F}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E3A},
    {0x0E40, 0x0E4E}, {0x0E50, 0x0E59}, {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E87, 0x0E88},
    {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97}, {0x0E99, 0x0E9F}, {0x0EA1, 0x0EA3},
    {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE}, {0x0EB0, 0x0EB9},
    {0x0EBB, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0EC6, 0x0EC6}, {0x0EC8, 0x0ECD}, {0x0ED0, 0x0ED9},
    {0x0F18, 0x0F19}, {0x0F20, 0x0F29}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F3E, 0x0F47}, {0x0F49, 0x0F69}, {0x0F71, 0x0F84}, {0x0F86, 0x0F8B}, {0x0F90, 0x0F95},
    {0x0F97, 0x0F97}, {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9}, {0x10A0, 0x10C5},
    {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107}, {0x1109, 0x1109},
    {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E}, {0x1140, 0x1140},
    {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155}, {0x1159, 0x1159},
    {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165}, {0x1167, 0x1167}, {0x1169, 0x1169},
    {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175}, {0x119E, 0x119E}, {0x11A8, 0x11A8},
    {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA}, {0x11BC, 0x11C2},
    {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9},
    {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x20D0, 0x20DC},
    {0x20E1, 0x20E1}, {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182},
    {0x3005, 0x3005}, {0x3007, 0x3007}, {0x3021, 0x302F}, {0x3031, 0x3035}, {0x3041, 0x3094},
    {0x3099, 0x309A}, {0x309D, 0x309E}, {0x30A1, 0x30FA}, {0x30FC, 0x30FE}, {0x3105, 0x312C},
    {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
};

bool in_ranges(std::span<const range> ranges, char32_t c) {
    // Finds the first range that starts after `c`; the one before it is the only range that can
    // hold `c`. For U+00D7 that is {0x00C0, 0x00D6}, whose end lies below it, so the answer is no.
    // Where the search gives the very first range, no range starts at or before `c`.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t v, const range& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

// What each ASCII byte is in names and markup.
enum : byte {
    name_start_class = 1,  // starts a name (the colon aside: namespaces give it its own role)
    name_class = 2,        // goes on a name
    space_class = 4,       // white space
};
// The colon and the bytes from 0x80 up keep the class 0. That is what makes the quick name readers
// stop at them and leave such names to read_any_name, which knows about prefixes and decodes the
// character.
constexpr std::array<byte, 256> ascii_classes = [] {
    std::array<byte, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) {
        t[c] = name_start_class | name_class;
        t[c - 'a' + 'A'] = name_start_class | name_class;
    }
    for (int c = '0'; c <= '9'; ++c) {
        t[c] = name_class;
    }
    t['_'] = name_start_class | name_class;
    t['-'] = name_class;
    t['.'] = name_class;
    t[' '] = t['\t'] = t['\n'] = t['\r'] = space_class;
    return t;
}();

bool is_space(byte b) {
    return (ascii_classes[b] & space_class) != 0;
}

// The character at `p`, which starts a UTF-8 sequence that has been checked,
// and its length in bytes.
struct decoded {
    char32_t c;
    std::size_t size;
};
// Reads up to three bytes past `p` with no check of the end, so it may be called only on bytes
// below `end`, which are known to be whole UTF-8 sequences. The bytes C3 A9 give (0x03 << 6) |
// 0x29, which is U+00E9.
decoded decode(const byte* p) {
    const byte b = p[0];
    if (b < 0x80) {
        return {b, 1};
    }
    if (b < 0xE0) {
        return {static_cast<char32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    }
    if (b < 0xF0) {
        return {static_cast<char32_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)),
                3};
    }
    return {static_cast<char32_t>(((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4};
}

// Whether a character that UTF-8 can hold is one that XML allows.
bool is_xml_char(char32_t c) {
    if (c < 0x20) {
        return c == '\t' || c == '\n' || c == '\r';
    }
    // The gaps are the surrogates U+D800-U+DFFF and the two noncharacters U+FFFE and U+FFFF.
    // Checked UTF-8 cannot hold a surrogate, but a reference such as &#xD800; can name one, so the
    // test matters for references.
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The first byte at or after `p` that is a control character other than
// white space, is 0xEF (which starts U+FFFE and U+FFFF, the only characters
// past ASCII that UTF-8 holds and XML refuses), or is `a`, `b` or `c`; or
// `end`. Sixteen bytes at a time where there are as many, so that the
// length of a run costs no branch on each of its bytes. With `cr`, a CR
// stops it too.
template <byte a, byte b, byte c, bool cr = false>
[[gnu::always_inline]] inline const byte* skip_plain(const byte* p, const byte* end) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i line_feed = _mm_set1_epi8('\n');
    // With `cr` this compares with the tab a second time, so a CR is missing from the white space
    // below and counts as a control character, which stops the run.
    const __m128i carriage_return = _mm_set1_epi8(cr ? '\t' : '\r');
    // A block is loaded only while sixteen bytes are left, so nothing past `end` is read; the loop
    // after this one takes the rest.
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i space =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, line_feed)),
                         _mm_cmpeq_epi8(x, carriage_return));
        // A byte equals the smaller of itself and 0x1F just when it is at most 0x1F, which is an
        // unsigned test that SSE2 has no direct comparison for. Taking the white space out leaves
        // the controls that must stop the run.
        const __m128i control =
            _mm_andnot_si128(space, _mm_cmpeq_epi8(_mm_min_epu8(x, controls), x));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, ef))),
                         control);
        // One bit for each byte, the lowest for the first, so counting the trailing zeros gives
        // the distance to the first hit.
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    // The same test as the vector loop, byte by byte. The two must agree, or where a run stops
    // would depend on how near the end of the document it is.
    while (p < end && (*p >= 0x20 || *p == '\t' || *p == '\n' || (!cr && *p == '\r')) &&
           *p != 0xEF && *p != a && *p != b && *p != c) {
        ++p;
    }
    return p;
}

// The first byte at or after `p` that goes on no name in ASCII (which
// letters, digits, '-', '.' and '_' do), or `end`.
const byte* skip_name_bytes(const byte* p, const byte* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed comparisons: the bytes past ASCII are below every bound.
        const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
        // Setting bit 0x20 folds capitals onto small letters, so one pair of bounds serves both.
        // The neighbours stay out: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just
        // above 'z'.
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
        const __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')),
                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('.'))),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
        // The comparisons mark the bytes that go on a name; turning the sixteen bits over marks
        // those that end it.
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)) ^ 0xFFFF;
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    // The table must hold the same set as the vector comparisons above: a name has to end at the
    // same byte whichever loop reaches it.
    while (p < end && (ascii_classes[*p] & name_class) != 0) {
        ++p;
    }
    return p;
}

bool starts_with(const byte* p, const byte* end, std::string_view s) {
    // The length is compared first, so a document that ends inside `s` gives false and no byte
    // past `end` is read.
    return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

std::string_view view(const byte* from, const byte* to) {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
}

// The name an attribute was written with, from its name as the start tag
// was read: its prefix where the URI will be.
std::string_view written_name(const name& n) {
    // Works while `uri` still views the prefix in the document. Prefix, colon and local name then
    // lie side by side, so the view runs from the start of one to the end of the other: "xml" and
    // "space" give "xml:space". Once resolve() has put the real URI there, this must not be called
    // on the name.
    if (n.uri.empty()) {
        return n.local;
    }
    return {n.uri.data(), static_cast<std::size_t>(n.local.data() + n.local.size() - n.uri.data())};
}

// Whether two strings hold the same bytes: those of up to sixteen bytes
// without a call.
[[gnu::always_inline]] inline bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.size() < 4) {
        // The first, middle and last bytes are all of them.
        const std::size_t n = a.size();
        // For a length of 1 the three positions are 0, 0, 0; for 2 they are 0, 1, 1; for 3 they
        // are 0, 1, 2. An empty string has no byte to read, hence the test before them.
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    }
    // The first four and the last four bytes overlap for lengths below 8 and together cover the
    // whole: for 6 they are bytes 0-3 and 2-5.
    if (a.size() <= 8) {
        std::uint32_t x[2];
        std::uint32_t y[2];
        std::memcpy(&x[0], a.data(), 4);
        std::memcpy(&y[0], b.data(), 4);
        std::memcpy(&x[1], a.data() + a.size() - 4, 4);
        std::memcpy(&y[1], b.data() + b.size() - 4, 4);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    if (a.size() > 8 && a.size() <= 16) {
        // The same overlap with eight bytes at a time: for a length of 10, bytes 0-7 and 2-9.
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(&x[0], a.data(), 8);
        std::memcpy(&y[0], b.data(), 8);
        std::memcpy(&x[1], a.data() + a.size() - 8, 8);
        std::memcpy(&y[1], b.data() + b.size() - 8, 8);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    return a == b;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Folds the ASCII letters alone, which is enough for its two uses, the reserved target "xml"
    // and the encoding name "UTF-8".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char v) {
                   return v >= 'A' && v <= 'Z' ? static_cast<char>(v - 'A' + 'a') : v;
               };
               return lower(x) == lower(y);
           });
}

// The character named by a character reference's digits (after "&#" or
// "&#x", up to the ';'), or a value past U+10FFFF for one too large.
char32_t reference_value(std::string_view digits, bool hex) {
    char32_t v = 0;
    for (const char d : digits) {
        // The callers have let through digits and, for hexadecimal, letters of either case, so
        // whatever is above '9' is a letter. The digits "4A" read as 4 * 16 + 10 = 74.
        const unsigned digit = d <= '9' ? static_cast<unsigned>(d - '0')
                                        : static_cast<unsigned>((d | 0x20) - 'a' + 10);
        v = v * (hex ? 16 : 10) + digit;
        // Checked after every digit, so `v` is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits however many digits there are. The value returned is one that
        // is_xml_char refuses.
        if (v > 0x10FFFF) {
            return 0x110000;
        }
    }
    return v;
}

// The character of a reference known to be well formed, starting at the
// '&' of `p`, and the reference's length.
decoded resolve_reference(const byte* p) {
    // No bound is passed and none is checked: the search for ';' ends because check_reference or
    // reference_end has already accepted these bytes. Raw text that did not come from the reader
    // must not be passed here.
    if (p[1] == '#') {
        const bool hex = p[2] == 'x';
        const byte* digits = p + (hex ? 3 : 2);
        const byte* semicolon = digits;
        while (*semicolon != ';') {
            ++semicolon;
        }
        return {reference_value(view(digits, semicolon), hex),
                static_cast<std::size_t>(semicolon + 1 - p)};
    }
    // The letter after the '&' tells the entities apart, except for amp and apos, which both start
    // with 'a' and differ in the letter after it. The number beside each character is the length
    // of the whole reference, '&' and ';' included.
    switch (p[1]) {
        case 'l':
            return {'<', 4};
        case 'g':
            return {'>', 4};
        case 'q':
            return {'"', 6};
        default:
            return p[2] == 'm' ? decoded{'&', 5} : decoded{'\'', 6};
    }
}

// The end of the reference whose '&' is at `p`, where it is one that reads
// (one of the five entities, or a character reference to a character XML
// allows); or nullptr.
const byte* reference_end(const byte* p, const byte* end) {
    // Accepts the same references as check_reference but reports nothing. replay_element takes
    // nullptr as a reason to give up, and the ordinary reading of the same bytes then produces the
    // message.
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left >= 4 && (starts_with(p, end, "&lt;") || starts_with(p, end, "&gt;"))) {
        return p + 4;
    }
    if (starts_with(p, end, "&amp;")) {
        return p + 5;
    }
    if (starts_with(p, end, "&quot;") || starts_with(p, end, "&apos;")) {
        return p + 6;
    }
    if (left < 3 || p[1] != '#') {
        return nullptr;
    }
    // Only a small 'x' marks hexadecimal. For "&#X41;" the digits would have to start at the 'X',
    // so none are found and the result is nullptr.
    const bool hex = p[2] == 'x';
    const byte* const digits = p + (hex ? 3 : 2);
    const byte* q = digits;
    while (q < end &&
           ((*q >= '0' && *q <= '9') || (hex && ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'f')))) {
        ++q;
    }
    // Refused here are a reference cut off by the end, one with no digits such as "&#;", one with
    // something other than ';' after its digits, and one that names a character XML does not
    // allow.
    if (q == end || q == digits || *q != ';' ||
        !is_xml_char(reference_value(view(digits, q), hex))) {
        return nullptr;
    }
    return q + 1;
}

}  // namespace

position position_of(std::span<const std::uint8_t> document, std::uint32_t offset) {
    // An offset past the end is taken as the end of the document.
    const std::size_t end = std::min<std::size_t>(offset, document.size());
    position at;
    std::size_t line_start = 0;
    if (document.size() >= 3 && document[0] == 0xEF && document[1] == 0xBB && document[2] == 0xBF &&
        end >= 3) {
        line_start = 3;  // the byte-order mark is not a character of the first line
    }
    for (std::size_t i = line_start; i < end; ++i) {
        const byte b = document[i];
        // A line ends at a line feed or at a CR with no line feed after it, so CR LF counts once,
        // at its line feed.
        if (b == '\n' || (b == '\r' && (i + 1 >= document.size() || document[i + 1] != '\n'))) {
            ++at.line;
            line_start = i + 1;
        }
    }
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives a column in
    // characters: a three-byte letter adds one.
    for (std::size_t i = line_start; i < end; ++i) {
        if ((document[i] & 0xC0) != 0x80) {
            ++at.column;
        }
    }
    return at;
}

// Everything the reader keeps between two calls. The parsing methods return false after fail() has
// stored the problem and moved to the failed phase, so a caller passes the false on without adding
// anything. While a construct is being read, `p` is the next byte not yet taken.
struct reader::state {
    // The phases follow one another in this order, except that a fault leads from any of the
    // reading ones to `failed`. Neither `done` nor `failed` is left again.
    enum class phase : byte { start, before_root, content, after_root, done, failed };

    // One for each element whose end has not been read, the root first. The end tag is compared
    // with `qualified`, and `element` is given out again with the end event.
    struct open_element {
        std::string_view qualified;  // as the tags write it
        name element;
        // close_element drops the bindings above this number, which takes back just what this
        // element's tag declared.
        std::uint32_t bindings;  // of the namespace bindings before its start tag
    };
    // A namespace declaration in force, and what it hid.
    struct binding {
        std::string_view prefix;  // empty for the default namespace
        // The URI a prefix is bound to; for the default namespace, the URI
        // it hid (its own is `default_uri` while it holds).
        std::string_view uri;
        std::uint32_t hidden;  // the binding of the same prefix it hides, or none
    };
    static constexpr std::uint32_t none = UINT32_MAX;
    using key = std::pair<std::string_view, std::string_view>;

    std::span<const byte> document;
    const byte* begin;
    // When this is short of `given_end`, whatever comes before it is still read and given out; the
    // fault is reported when the reading arrives here.
    const byte* end;        // of the bytes known to be UTF-8
    const byte* given_end;  // of the document
    const byte* p;
    phase now = phase::start;
    bool end_pending = false;     // an empty-element tag's end comes next
    std::uint32_t empty_tag = 0;  // where that tag starts

    std::vector<open_element> open;
    std::uint32_t depth = 0;  // of the elements open
    std::vector<binding> bindings;
    // Holds the binding in force for each prefix, as an index into `bindings`. The default
    // namespace is not in it; `default_uri` takes that part.
    std::unordered_map<std::string_view, std::uint32_t> innermost;  // prefix -> binding
    // Empty while no default namespace is in force, which is also what xmlns="" brings about.
    std::string_view default_uri;
    // The attributes of the last start tag read. Its event holds a span over this vector, so the
    // next start tag overwrites what that span shows.
    std::vector<attribute> attributes;
    std::vector<key> keys;             // scratch, for finding a repeated attribute
    std::vector<std::uint32_t> order;  // scratch, for finding a repeated attribute
    // A deque, because adding to its end leaves the earlier strings where they are; bindings and
    // names hold views of them for as long as the reader is in use.
    std::deque<std::string> uris;      // namespace URIs that references or whitespace changed
    // Kept so that every later call of next() reports the same problem again.
    texts_problem problem;
    bytes_passed* passed;

    // A start tag as an earlier one of the same name wrote it, for those
    // that follow written alike (a file's units are): the bytes around its
    // attribute values, and what its names resolved to. A tag whose bytes
    // outside its values are the same, and whose values are plain runs of
    // characters, reads as that one did; any other goes the whole way.
    static constexpr std::size_t most_shaped_attributes = 8;
    struct tag_shape {
        std::string_view qualified;  // empty while none is kept
        name element;
        // The shape is used only while this equals the current count, because the same prefix or
        // an unprefixed name could otherwise stand for another URI.
        std::uint64_t bindings_version = 0;  // of the bindings its names resolved in
        std::uint32_t count = 0;             // of attributes
        bool empty = false;
        // Before each value, up to and with its opening quote; the last,
        // from the last value's closing quote (or the name) to the tag's end.
        std::array<std::string_view, most_shaped_attributes + 1> around;
        std::array<name, most_shaped_attributes> names;
    };
    // One shape for each slot of shape_slot. A name that falls in a taken slot replaces the shape
    // there, which costs time for names that alternate but does not change what is read.
    std::array<tag_shape, 16> shapes;
    // Counts every change of the bindings in force.
    std::uint64_t bindings_version = 0;

    // An element as the reader read it the whole way, for the siblings of
    // its name written alike that follow (a file's units are): the bytes
    // outside its runs of character data and attribute values, its events,
    // and what its names resolved to. An element whose bytes outside the
    // runs are the same, and whose runs are plain (no reference, no CR in
    // text, no character XML refuses, a text not empty), gives the same
    // events over its own runs; any other is read the whole way.
    static constexpr std::size_t most_recorded_events = 64;
    // Holds no offsets into the document, only places relative to the pieces and runs, so the same
    // event can be laid over the bytes of another element.
    struct recorded_event {
        event_kind kind;
        // The recorded element itself is at 1 and its children at 2.
        std::uint32_t depth;  // above the depth the element starts at
        name element;
        // Start and end: the piece of fixed bytes its markup starts in, and
        // where in it; text: its run.
        std::uint32_t piece;
        // For an empty-element tag's end this is the place of its start, since both events carry
        // the same offset.
        std::uint32_t at;
        std::uint32_t first_run;  // start: its attributes' values
        std::uint32_t attributes;
    };
    // Either `valid`, and then complete and ready to be replayed, or `recording`, or neither after
    // a recording was given up. There is one piece more than there are runs once it is complete.
    struct element_record {
        bool valid = false;
        bool recording = false;
        std::uint64_t bindings_version = 0;
        std::uint32_t depth = 0;  // of the elements open before it
        std::string_view qualified;
        // The fixed bytes before each run, and after the last.
        std::vector<std::string_view> pieces;
        std::vector<byte> runs;       // each run's end: its quote, or '<' for text
        // A text's run gets an empty name here, so that `runs` and `run_names` keep the same
        // indices.
        std::vector<name> run_names;  // each attribute value's name
        std::vector<recorded_event> events;
        const byte* piece_start = nullptr;  // while recording
        // Where the latest start tag was recorded, for the end event of an empty-element tag,
        // which has to point back to it.
        std::uint32_t last_start_piece = 0;
        std::uint32_t last_start_at = 0;
    };
    element_record record;
    // The last element closed, at its depth: a sibling of the same name
    // after it is worth recording.
    std::string_view last_closed;
    // Compared together with the name: an element of the same name that closed at another depth is
    // no sibling.
    std::uint32_t last_closed_depth = 0;
    // The events of an element read by its record, given out in turn.
    std::vector<event> queued;
    // How many of `queued` have been given out; when it equals their number, reading goes on from
    // `p`.
    std::size_t served = 0;
    // Indexed by run, so the entries that belong to texts stay unused.
    std::vector<attribute> queued_attributes;
    // Three arrays in one buffer: the start of each run, the end of each run, and the start of
    // each piece.
    std::vector<const byte*> run_bounds;
    std::vector<byte> run_plain;

    static std::size_t shape_slot(std::string_view qualified) {
        // Mixes the length, the last byte and the middle byte. The name must not be empty, since
        // its last byte is read. "source" gives 30 + 303 + 114 = 447, slot 15, and "target" gives
        // 30 + 348 + 103 = 481, slot 1. The mask must stay one less than the number of shapes.
        return (qualified.size() * 5 + static_cast<byte>(qualified.back()) * 3 +
                static_cast<byte>(qualified[qualified.size() / 2])) &
               15;
    }

    state(std::span<const byte> doc, bytes_passed* told)
        : document(doc),
          begin(doc.data()),
          end(doc.data() + doc.size()),
          given_end(end),
          p(doc.data()),
          passed(told) {}

    // Fits in 32 bits because begin_document refuses a larger document before anything is read.
    std::uint32_t offset(const byte* at) const { return static_cast<std::uint32_t>(at - begin); }

    // The faults are far from the paths that documents take.
    [[gnu::cold, gnu::noinline]] bool fail(const byte* at, std::string what) {
        // Line and column are worked out from the start of the document, which is affordable
        // because it happens once, for the fault that ends the reading.
        const position where = position_of(document, offset(at));
        problem = {where.line, where.column, std::move(what)};
        now = phase::failed;
        return false;
    }

    // The document ends, or what follows is not UTF-8, where `what` needs more.
    [[gnu::cold, gnu::noinline]] bool fail_at_end(std::string_view what) {
        // Stopping short of the document's real end means that the next byte is not valid UTF-8.
        // That is then the actual fault, whatever construct was being read.
        if (end != given_end) {
            return fail(end, "bytes that are not UTF-8");
        }
        return fail(end, "the document ends " + std::string(what));
    }

    [[gnu::cold, gnu::noinline]] bool fail_character(const byte* at) {
        return fail(
            at, "the character " + describe_character(decode(at).c) + ", which XML does not allow");
    }

    // Checks a byte that skip_plain stopped at and that is no markup of
    // the construct being read: a control character or 0xEF. Moves past it.
    bool check_other(const byte*& at) {
        const byte b = *at;
        // White space is let through here as well, since skip_plain with `cr` also stops at a CR,
        // which is allowed in text.
        if (b < 0x20) {
            if (b != '\t' && b != '\n' && b != '\r') {
                return fail_character(at);
            }
            ++at;
            return true;
        }
        if (b == 0xEF) {
            // EF BF BE is U+FFFE and EF BF BF is U+FFFF. Reading the two bytes after 0xEF needs no
            // check, because below `end` the sequence is whole.
            if (at[1] == 0xBF && (at[2] == 0xBE || at[2] == 0xBF)) {
                return fail_character(at);
            }
            // Steps over the whole three-byte character, so that the next search does not begin in
            // the middle of it.
            at += 3;
            return true;
        }
        ++at;
        return true;
    }

    void skip_space() {
        while (p < end && is_space(*p)) {
            ++p;
        }
    }

    // Reads a name from `p`: a non-colonized name, or with `qualified` a
    // prefix, a colon and a local part. Returns false on a fault; `colon` is
    // the colon's offset in the name, or npos.
    bool read_name(std::string_view& out, std::size_t& colon, bool qualified,
                   std::string_view what) {
        // Most names are ASCII without a colon.
        const byte* q = p;
        // The quick way needs an ASCII byte other than a colon after the name. Where the name has
        // a prefix, holds a letter past ASCII or runs up to the end, `p` has not moved and
        // read_any_name starts again from the first byte.
        if (q < end && (ascii_classes[*q] & name_start_class) != 0) {
            q = skip_name_bytes(q + 1, end);
            if (q < end && *q < 0x80 && *q != ':') {
                out = view(p, q);
                colon = std::string_view::npos;
                p = q;
                return true;
            }
        }
        return read_any_name(out, colon, qualified, what);
    }

    bool read_any_name(std::string_view& out, std::size_t& colon, bool qualified,
                       std::string_view what) {
        const byte* const first = p;
        colon = std::string_view::npos;
        // True at the first character and again just after the colon, since each half of a
        // qualified name must begin with a character that can start a name.
        bool at_start = true;
        for (;;) {
            if (!at_start) {
                p = skip_name_bytes(p, end);
            }
            // A name that reaches the end is still given back; the caller then finds itself at the
            // end and reports which construct was cut off.
            if (p == end) {
                if (at_start) {
                    return fail_at_end("where " + std::string(what) + " should be");
                }
                break;
            }
            const byte b = *p;
            if (b < 0x80) {
                const byte c = ascii_classes[b];
                if ((c & (at_start ? name_start_class : name_class)) != 0) {
                    ++p;
                    at_start = false;
                    continue;
                }
                if (b == ':') {
                    if (!qualified) {
                        // Processing instruction targets and entity names come here with
                        // `qualified` false, because namespaces allow a colon only in the names of
                        // elements and attributes.
                        return fail(p, "a colon in " + std::string(what) +
                                           ", which namespaces do not allow");
                    }
                    if (p == first) {
                        return fail(p, std::string(what) + " that starts with a colon");
                    }
                    if (colon != std::string_view::npos) {
                        return fail(p, std::string(what) + " with a second colon");
                    }
                    // An offset within the name, not in the document: 3 for "xml:space".
                    colon = static_cast<std::size_t>(p - first);
                    ++p;
                    at_start = true;
                    continue;
                }
                if (at_start) {
                    if (colon != std::string_view::npos) {
                        return fail(p, std::string(what) + " with nothing after its colon");
                    }
                    return fail(p, "the character " + describe_character(b) + " where " +
                                       std::string(what) + " should start");
                }
                // Any other ASCII character ends the name and is left for the caller to judge.
                break;
            }
            // Past ASCII, a character that cannot go on the name is a fault and not an end, as
            // none of the characters that may follow a name in markup lies there.
            const decoded d = decode(p);
            if (d.c <= 0xFFFF && in_ranges(at_start ? std::span<const range>(name_start_ranges)
                                                    : std::span<const range>(name_ranges),
                                           d.c)) {
                p += d.size;
                at_start = false;
                continue;
            }
            if (at_start) {
                return fail(p, "the character " + describe_character(d.c) + " where " +
                                   std::string(what) + " should start");
            }
            return fail(p, "the character " + describe_character(d.c) + " in " + std::string(what));
        }
        out = view(first, p);
        return true;
    }

    // Checks the reference whose '&' is at `p` and moves past it.
    bool check_reference() {
        // Kept so that a fault in the reference as a whole is reported at its '&'. On success `p`
        // is past the ';', and resolve_reference can later read the same bytes without checks.
        const byte* const amp = p;
        ++p;
        if (p == end) {
            return fail_at_end("inside a reference");
        }
        if (*p == '#') {
            ++p;
            const bool hex = p < end && *p == 'x';
            if (hex) {
                ++p;
            }
            const byte* const digits = p;
            while (p < end && ((*p >= '0' && *p <= '9') ||
                               (hex && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')))) {
                ++p;
            }
            if (p == end) {
                return fail_at_end("inside a character reference");
            }
            if (p == digits || *p != ';') {
                return fail(p, hex ? "a character reference &#x... that is not hexadecimal digits "
                                     "and ';'"
                                   : "a character reference &#... that is not decimal digits and "
                                     "';' (hexadecimal ones start &#x)");
            }
            const char32_t c = reference_value(view(digits, p), hex);
            ++p;
            // Looked at after the ';' has been passed, so that the message can quote the whole
            // reference.
            if (!is_xml_char(c)) {
                return fail(amp, "the reference " + std::string(view(amp, p)) +
                                     " to a character that XML does not allow");
            }
            return true;
        }
        std::string_view entity;
        std::size_t colon;
        if (!read_name(entity, colon, false, "an entity's name")) {
            // The name failed at its first character, so the '&' stands alone, as in "a & b". This
            // message replaces the one that read_name stored. At the end of the document the
            // earlier one is kept, since the text may just have been cut off.
            if (amp + 1 == p && p != end) {
                return fail(amp, "a '&' that starts no reference (a '&' is written &amp;)");
            }
            return false;
        }
        if (p == end) {
            return fail_at_end("inside a reference");
        }
        if (*p != ';') {
            return fail(p, "the reference &" + std::string(entity) + " without its ';'");
        }
        ++p;
        // Document types are not read, so no other entity can have been declared.
        if (entity != "amp" && entity != "lt" && entity != "gt" && entity != "quot" &&
            entity != "apos") {
            return fail(amp, "undefined entity &" + std::string(entity) +
                                 "; (only &amp; &lt; &gt; &quot; &apos; and character "
                                 "references are read)");
        }
        return true;
    }

    // A comment, from the "<!--" at `p`.
    bool read_comment() {
        const byte* const start = p;
        // The opening is stepped over before the search, so its own two hyphens cannot serve as
        // part of the closing "-->".
        p += 4;
        for (;;) {
            p = skip_plain<'-', '-', '-'>(p, end);
            if (p == end) {
                return fail_at_end("inside a comment, which started at " + place(start));
            }
            if (*p != '-') {
                if (!check_other(p)) {
                    return false;
                }
                continue;
            }
            if (end - p < 2) {
                // Too few bytes are left to tell whether this closes the comment; going to the end
                // lets the next round report the unfinished comment.
                p = end;
                continue;
            }
            if (p[1] != '-') {
                ++p;
                continue;
            }
            if (end - p < 3) {
                p = end;
                continue;
            }
            // Two hyphens may stand only in the closing mark. A comment that ends in "--->" is
            // refused at the first of its three hyphens.
            if (p[2] != '>') {
                return fail(p, "'--' inside a comment");
            }
            p += 3;
            return true;
        }
    }

    // A processing instruction, from the "<?" at `p`.
    bool read_processing_instruction() {
        const byte* const start = p;
        p += 2;
        std::string_view target;
        std::size_t colon;
        if (!read_name(target, colon, false, "a processing instruction's target")) {
            return false;
        }
        // begin_document has already taken a declaration that stands at the very start, so one
        // found here comes too late. Other spellings, such as "XML", are reserved and refused too.
        if (equal_ignoring_case(target, "xml")) {
            return fail(start, target == "xml"
                                   ? "an XML declaration after the start of the document"
                                   : "the processing instruction target '" + std::string(target) +
                                         "', which is reserved");
        }
        // The instruction may consist of its target alone; with anything more, white space has to
        // follow the target.
        if (p < end && *p == '?' && end - p >= 2 && p[1] == '>') {
            p += 2;
            return true;
        }
        if (p < end && !is_space(*p)) {
            return fail(p,
                        "a processing instruction's target followed by neither white space "
                        "nor '?>'");
        }
        for (;;) {
            p = skip_plain<'?', '?', '?'>(p, end);
            if (p == end) {
                return fail_at_end("inside a processing instruction, which started at " +
                                   place(start));
            }
            if (*p != '?') {
                if (!check_other(p)) {
                    return false;
                }
                continue;
            }
            if (end - p >= 2 && p[1] == '>') {
                p += 2;
                return true;
            }
            // A '?' with no '>' after it is part of the instruction's content.
            ++p;
        }
    }

    std::string place(const byte* at) const {
        const position where = position_of(document, offset(at));
        return "line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
    }

    // Fills every field of `e`, for an event at the depth of the elements
    // open.
    void put(event& e, event_kind kind, const name& element,
             std::span<const attribute> with_attributes, const raw_text& text,
             std::uint32_t at) const {
        // Callers reuse one event from call to call, so each field is set here; otherwise an end
        // event could still show the text or attributes of the event before it.
        e.kind = kind;
        e.element = element;
        e.attributes = with_attributes;
        e.text = text;
        e.offset = at;
        e.depth = depth;
    }
    void put_done(event& e) const { put(e, event_kind::done, {}, {}, {}, offset(given_end)); }

    [[gnu::noinline]] bool next(event& e, texts_problem& problem);
    bool begin_document();
    bool read_declaration();
    bool read_misc(bool after_root, event& e);
    bool read_start_tag(event& e);
    bool read_shaped_tag(const tag_shape& shape, std::string_view qualified, const byte* tag,
                         event& e);
    void keep_shape(std::string_view qualified, const name& element, const byte* name_end,
                    bool empty);
    bool read_end_tag(event& e);
    // The next event inside the root: one that a record gave, or the next
    // read.
    [[gnu::always_inline]] inline bool read_content(event& e);
    [[gnu::noinline]] bool read_next_content(event& e);
    bool read_content_event(event& e);
    void record_event(const event& e);
    bool replay_element();
    int read_other_markup(event& e);
    bool bind(const attribute& a, std::string_view prefix);
    bool resolve(std::string_view qualified, std::size_t colon, const byte* at, bool element,
                 name& out);
    std::size_t first_repeated();
    void close_element();
    std::string_view uri_of(const raw_text& value);
};

bool reader::state::begin_document() {
    // Offsets are kept in 32 bits throughout, and the largest 32-bit value also stands for "no
    // binding".
    if (document.size() > UINT32_MAX) {
        problem = {1, 0, "an XML document of 4 GiB or more"};
        now = phase::failed;
        return false;
    }
    // The whole document is checked once here, so that the parser can step through sequences
    // without looking for broken ones. `end` is set to the first byte that is not UTF-8, or to the
    // document's end.
    end = begin + exchange_text::first_not_utf8(view(begin, given_end), passed, 0);
    if (starts_with(p, end, "\xEF\xBB\xBF")) {
        p += 3;
    }
    // White space must follow "<?xml" for it to be a declaration. "<?xml-stylesheet" begins alike
    // but falls through and is read later as an ordinary processing instruction.
    if (starts_with(p, end, "<?xml")) {
        if (end - p == 5) {
            return fail_at_end("inside the XML declaration");
        }
        if (is_space(p[5])) {
            return read_declaration();
        }
        if (p[5] == '?') {
            return fail(p, "an XML declaration without its version");
        }
    }
    return true;
}

// The XML declaration, from the "<?xml" at `p`: its version, then maybe its
// encoding, then maybe whether it stands alone, in that order.
bool reader::state::read_declaration() {
    const byte* const start = p;
    p += 5;
    static constexpr std::string_view parts[] = {"version", "encoding", "standalone"};
    // The first of `parts` that may still come. It moves past each part read, which both keeps the
    // order and refuses a part given twice.
    std::size_t next_part = 0;
    for (;;) {
        const byte* const before = p;
        skip_space();
        if (p == end) {
            return fail_at_end("inside the XML declaration, which started at " + place(start));
        }
        if (*p == '?') {
            if (end - p >= 2 && p[1] == '>') {
                if (next_part == 0) {
                    return fail(p, "an XML declaration without its version");
                }
                p += 2;
                return true;
            }
        }
        // Nothing was skipped since the last closing quote, as in version="1.0"encoding="UTF-8".
        if (p == before) {
            return fail(p, "the XML declaration's parts are not apart: white space goes between");
        }
        const byte* const name_start = p;
        while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) {
            ++p;
        }
        const std::string_view part = view(name_start, p);
        // Searches from the first part still allowed, so a part may be left out. After the
        // version, "standalone" is found at 2 and passes over the encoding; an "encoding" after
        // that is looked for from 3 on and is not found.
        std::size_t k = next_part;
        while (k < 3 && parts[k] != part) {
            ++k;
        }
        // The version is the one part that cannot be left out, so the first part found has to be
        // number 0.
        if (k == 3 || (next_part == 0 && k != 0)) {
            return fail(name_start, next_part == 0
                                        ? std::string("an XML declaration that does not start "
                                                      "with its version")
                                        : "'" + std::string(part) +
                                              "' where the XML declaration holds only "
                                              "version, encoding and standalone, in that order");
        }
        next_part = k + 1;
        skip_space();
        if (p == end) {
            return fail_at_end("inside the XML declaration");
        }
        if (*p != '=') {
            return fail(p, "the XML declaration's " + std::string(part) + " without '='");
        }
        ++p;
        skip_space();
        if (p == end) {
            return fail_at_end("inside the XML declaration");
        }
        if (*p != '"' && *p != '\'') {
            return fail(p, "the XML declaration's " + std::string(part) + " not in quotes");
        }
        const byte quote = *p++;
        const byte* const value_start = p;
        while (p < end && *p != quote) {
            const byte b = *p;
            const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
            // Letters may stand anywhere in the value. Digits, '.', '_' and '-' may not come
            // first, except in the version, as in "1.0".
            const bool allowed =
                letter || (p > value_start || k == 0
                               ? (b >= '0' && b <= '9') || b == '.' || b == '_' || b == '-'
                               : false);
            if (!allowed) {
                return fail(p, "the character " + describe_character(decode(p).c) +
                                   " in the XML declaration's " + std::string(part));
            }
            ++p;
        }
        if (p == end) {
            return fail_at_end("inside the XML declaration");
        }
        const std::string_view value = view(value_start, p);
        ++p;
        if (value.empty()) {
            return fail(value_start, "an empty " + std::string(part) + " in the XML declaration");
        }
        // The bytes have already been checked as UTF-8, so another encoding name contradicts how
        // they are read. Case does not matter.
        if (k == 1 && !equal_ignoring_case(value, "UTF-8")) {
            return fail(value_start, "the encoding '" + std::string(value) +
                                         "', which is not read: the document must be UTF-8");
        }
        if (k == 2 && value != "yes" && value != "no") {
            return fail(value_start,
                        "standalone='" + std::string(value) +
                            "' in the XML declaration, which takes only 'yes' or 'no'");
        }
    }
}

// Serves the stretch before the root and the one after it, where white space, comments and
// processing instructions may stand. It gives an event only for the root's start tag or for the
// end of the document.
bool reader::state::read_misc(bool after_root, event& e) {
    for (;;) {
        skip_space();
        if (p == end) {
            // Seen before the end is accepted, since a document that breaks off in bytes that are
            // not UTF-8 has not been read to its end.
            if (end != given_end) {
                return fail(end, "bytes that are not UTF-8");
            }
            if (after_root) {
                now = phase::done;
                put_done(e);
                return true;
            }
            return fail(p, "no root element: the document ends before one");
        }
        if (*p == '<') {
            if (end - p < 2) {
                return fail_at_end("inside markup");
            }
            if (p[1] == '?') {
                if (!read_processing_instruction()) {
                    return false;
                }
                continue;
            }
            if (starts_with(p, end, "<!--")) {
                if (!read_comment()) {
                    return false;
                }
                continue;
            }
            if (starts_with(p, end, "<!DOCTYPE")) {
                return fail(p, after_root ? "a document type declaration after the root element"
                                          : "document type declarations are not read");
            }
            if (p[1] == '!') {
                return fail(p, "'<!' that starts no comment");
            }
            if (!after_root) {
                // Set before the tag is read, so that if read_start_tag fails, the failed phase it
                // sets is the one that remains.
                now = phase::content;
                return read_start_tag(e);
            }
            return fail(p, p[1] == '/' ? "an end tag after the root element"
                                       : "a second root element (a document has one)");
        }
        const byte b = *p;
        // A character XML refuses is named as such; anything else here is ordinary text outside
        // the root.
        if (b < 0x20 || (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) {
            return fail_character(p);
        }
        return fail(p, after_root ? "text after the root element" : "text before the root element");
    }
}

bool reader::state::read_content(event& e) {
    // The events of a replayed element go out before any more bytes are read: `p` is already past
    // that element.
    if (served < queued.size()) {
        e = queued[served++];
        return true;
    }
    return read_next_content(e);
}

bool reader::state::read_next_content(event& e) {
    // A start tag begins a call, after the text before it.
    if (record.valid && record.bindings_version == bindings_version && record.depth == depth &&
        !end_pending && end - p >= 2 && *p == '<' && p[1] != '/' && p[1] != '?' && p[1] != '!' &&
        replay_element()) {
        // replay_element has set `served` to 0, so this is the element's start event; the others
        // follow through read_content.
        e = queued[served++];
        return true;
    }
    if (!read_content_event(e)) {
        return false;
    }
    // A recording takes in each event until it closes; with none under way, only a start tag can
    // begin one.
    if (record.recording || e.kind == event_kind::start) {
        record_event(e);
    }
    return true;
}

// Keeps the event just read in the record being made, or starts one with
// it: a start tag of the name of the last element closed at its depth,
// when no record is kept or the one kept is of that name.
void reader::state::record_event(const event& e) {
    element_record& r = record;
    if (!r.recording) {
        // The root has no siblings, so it is left out. A record kept for another name stays as it
        // is. A start tag of the record's own name gets here only when the replay did not fit, and
        // the record is then made afresh from this newer form.
        if (depth < 2 || last_closed_depth != depth || !same(last_closed, open.back().qualified) ||
            (r.valid && !same(r.qualified, open.back().qualified))) {
            return;
        }
        r.valid = false;
        r.recording = true;
        r.bindings_version = bindings_version;
        // The start event's depth counts the element itself, so the depth around it is one less.
        r.depth = depth - 1;
        r.qualified = open.back().qualified;
        r.pieces.clear();
        r.runs.clear();
        r.run_names.clear();
        r.events.clear();
        // The first piece starts at the '<' of the element's start tag.
        r.piece_start = begin + e.offset;
    }
    // A recording that grows too long, or in which the bindings change, is dropped and leaves no
    // valid record. An element that declares a namespace is dropped in this way as well, because
    // closing it changes the bindings before its end event arrives here.
    if (r.events.size() == most_recorded_events || bindings_version != r.bindings_version) {
        r.recording = false;
        return;
    }
    // Closes the fixed piece in front of a run and begins the next one right after it. Comments
    // and processing instructions give no event, so their bytes end up inside a piece and must be
    // repeated exactly for a replay to fit.
    const auto add_run = [&r](std::string_view run, byte ends, const name& n) {
        const auto* const first = reinterpret_cast<const byte*>(run.data());
        r.pieces.push_back(view(r.piece_start, first));
        r.piece_start = first + run.size();
        r.runs.push_back(ends);
        r.run_names.push_back(n);
    };
    recorded_event& k = r.events.emplace_back();
    k.kind = e.kind;
    k.depth = e.depth - r.depth;
    k.element = e.element;
    // As many pieces are closed as there are runs, so the number of runs is also the index of the
    // piece now open, and of the next run to be added.
    k.piece = static_cast<std::uint32_t>(r.runs.size());
    k.at = e.offset - offset(r.piece_start);
    k.first_run = k.piece;
    k.attributes = 0;
    switch (e.kind) {
        case event_kind::start:
            r.last_start_piece = k.piece;
            r.last_start_at = k.at;
            for (const attribute& a : e.attributes) {
                // The byte just after a value is its closing quote, which tells the replay which
                // quote ends the run.
                const std::string_view value = a.value.bytes;
                add_run(value, static_cast<byte>(value.data()[value.size()]), a.attribute_name);
            }
            k.attributes = static_cast<std::uint32_t>(e.attributes.size());
            break;
        case event_kind::text:
            if (e.text.cdata) {
                // A CDATA section follows other rules than a run of text, so an element that gives
                // such a text is not recorded.
                r.recording = false;
                return;
            }
            add_run(e.text.bytes, '<', {});
            break;
        case event_kind::end:
            // When the empty-element tag has attributes, its '<' lies in an earlier piece than the
            // one now open, and the subtraction above has wrapped round. The place noted at its
            // start event is used instead.
            if (e.offset < offset(r.piece_start)) {
                // An empty-element tag's end, where its start is.
                k.piece = r.last_start_piece;
                k.at = r.last_start_at;
            }
            if (k.depth == 1) {
                // The recorded element itself has ended: what lies between the last run and `p` is
                // the last piece, and from here on the record can be replayed.
                r.pieces.push_back(view(r.piece_start, p));
                r.recording = false;
                r.valid = true;
            }
            break;
        case event_kind::done:
            r.recording = false;
            break;
    }
}

// The element whose start tag is at `p`, read by the record of an earlier
// one: false, having read nothing, where it is not written alike.
bool reader::state::replay_element() {
    const element_record& r = record;
    const byte* q = p;
    const byte* const stop = end;
    const std::size_t runs = r.runs.size();
    // Room for the start and end of each run and the start of each piece. The vectors keep their
    // storage from one element to the next.
    run_bounds.resize(2 * runs + r.pieces.size());
    run_plain.resize(runs);
    const byte** const run_start = run_bounds.data();
    const byte** const run_end = run_start + runs;
    const byte** const piece_start = run_end + runs;
    for (std::size_t i = 0;; ++i) {
        const std::string_view piece = r.pieces[i];
        // Pieces and runs take turns, a piece first and last. The first piece that differs ends
        // the attempt; `p` has not moved, so the full parser starts again at the same tag.
        if (static_cast<std::size_t>(stop - q) < piece.size() ||
            !same(view(q, q + piece.size()), piece)) {
            return false;
        }
        piece_start[i] = q;
        q += piece.size();
        if (i == runs) {
            break;
        }
        run_start[i] = q;
        const byte ends = r.runs[i];
        bool plain = true;
        for (;;) {
            // Text stops at '<' and has to look at '&', ']' and a CR; a value stops at its own
            // quote and must hold neither a '<' nor an unchecked '&'.
            q = ends == '<'   ? skip_plain<'<', '&', ']', true>(q, stop)
                : ends == '"' ? skip_plain<'"', '<', '&'>(q, stop)
                              : skip_plain<'\'', '<', '&'>(q, stop);
            if (q == stop) {
                return false;
            }
            const byte b = *q;
            if (b == ends) {
                break;
            }
            // A ']' is ordinary unless it begins "]]>", which text may not hold. In that case the
            // last branch gives up, and the full parser reports the fault.
            if (b == ']' && !(stop - q >= 3 && q[1] == ']' && q[2] == '>')) {
                ++q;
            } else if (b == '&') {
                q = reference_end(q, stop);
                if (q == nullptr) {
                    return false;
                }
                // The run is still taken, but its bytes are not yet the text they stand for, and
                // the event's raw text says so.
                plain = false;
            } else if (b == '\r' && ends == '<') {
                ++q;
                plain = false;
            } else if (b == 0xEF && !(q[1] == 0xBF && (q[2] == 0xBE || q[2] == 0xBF))) {
                q += 3;
            } else {
                return false;
            }
        }
        if (ends == '<' && q == run_start[i]) {
            // The recorded sequence has a text event at this place, while an element with nothing
            // there gives none, so the two do not match.
            return false;  // no text, so no event
        }
        run_end[i] = q;
        run_plain[i] = plain;
    }
    queued.resize(r.events.size());
    // Sized before the loop that takes spans into it, since growing it later would leave those
    // spans pointing at freed storage.
    queued_attributes.resize(runs);
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        const recorded_event& k = r.events[i];
        event& e = queued[i];
        e.kind = k.kind;
        e.element = k.element;
        e.depth = r.depth + k.depth;
        e.attributes = {};
        e.text = {};
        if (k.kind == event_kind::text) {
            // A text event's `piece` is also the index of its run, as no other run came between.
            const byte* const first = run_start[k.piece];
            e.text = {view(first, run_end[k.piece]), offset(first), false, false,
                      run_plain[k.piece] != 0};
            e.offset = offset(first);
            continue;
        }
        // The place within the piece is the same as in the recorded element; only where the piece
        // starts is new.
        e.offset = offset(piece_start[k.piece] + k.at);
        for (std::uint32_t j = k.first_run; j < k.first_run + k.attributes; ++j) {
            attribute& a = queued_attributes[j];
            a.attribute_name = r.run_names[j];
            a.value = {view(run_start[j], run_end[j]), offset(run_start[j]), false, true};
        }
        e.attributes = {queued_attributes.data() + k.first_run, k.attributes};
    }
    // The first change to the reading position, made once everything has matched. The element
    // opens and closes within the replay, so `open`, `depth` and the bindings stay as they were.
    p = q;
    served = 0;
    // close_element was not called, so what it would have noted about the last closed element is
    // noted here.
    last_closed = r.qualified;
    last_closed_depth = r.depth + 1;
    return true;
}

bool reader::state::read_content_event(event& e) {
    if (end_pending) {
        end_pending = false;
        // The end event of <x/> carries the offset of its start tag. It is filled in before
        // close_element, which removes the name and lowers the depth that the event needs.
        put(e, event_kind::end, open.back().element, {}, {}, empty_tag);
        close_element();
        return true;
    }
    for (;;) {
        if (p == end) {
            return fail_at_end("inside the element <" + std::string(open.back().qualified) +
                               ">, before its end tag");
        }
        const byte* const start = p;
        if (*p != '<') {
            const byte* q = p;  // kept apart from `p`, as in read_start_tag
            bool plain = true;
            for (;;) {
                q = skip_plain<'<', '&', ']', true>(q, end);
                // Text cut off by the end of the document is still given as an event; the call
                // after it reports the missing end tag.
                if (q == end || *q == '<') {
                    break;
                }
                if (*q == ']') {
                    if (end - q >= 3 && q[1] == ']' && q[2] == '>') {
                        return fail(q, "']]>' in text (it is written ]]&gt;)");
                    }
                    ++q;
                    continue;
                }
                // The helpers work on `p`, so the position is handed over to them and taken back
                // afterwards.
                p = q;
                // References and CRs are what make the text differ from its bytes. A character
                // that starts with 0xEF stops the search too, but reads as it stands.
                plain = plain && *q != '&' && *q != '\r';
                if (*q == '&' ? !check_reference() : !check_other(p)) {
                    return false;
                }
                q = p;
            }
            p = q;
            put(e, event_kind::text, {}, {}, {view(start, q), offset(start), false, false, plain},
                offset(start));
            return true;
        }
        if (end - p < 2) {
            return fail_at_end("inside markup");
        }
        if (p[1] == '/') {
            return read_end_tag(e);
        }
        if (p[1] != '?' && p[1] != '!') {
            return read_start_tag(e);
        }
        // A comment or processing instruction gives 0 and the loop goes on behind it, so the text
        // on its two sides comes as two events.
        const int read = read_other_markup(e);
        if (read != 0) {
            return read > 0;
        }
    }
}

// A processing instruction, comment or CDATA section in content, from its
// '<' at `p`: 1 when it gives an event, 0 when it gives none, -1 on a fault.
int reader::state::read_other_markup(event& e) {
    const byte* const start = p;
    if (p[1] == '?') {
        return read_processing_instruction() ? 0 : -1;
    }
    if (starts_with(p, end, "<!--")) {
        return read_comment() ? 0 : -1;
    }
    if (!starts_with(p, end, "<![CDATA[")) {
        const std::string_view rest = view(p, end);
        // What is left is the beginning of one of the two markers, such as "<![CD": the document
        // was cut off, which is another fault than markup of an unknown kind.
        if (std::string_view("<![CDATA[").starts_with(rest) ||
            std::string_view("<!--").starts_with(rest)) {
            fail_at_end("inside markup");
            return -1;
        }
        fail(p, starts_with(p, end, "<!DOCTYPE")
                    ? "a document type declaration inside an element"
                    : "'<!' that starts neither a comment nor a CDATA section");
        return -1;
    }
    p += 9;
    const byte* const content = p;
    for (;;) {
        // Neither '<' nor '&' has a meaning in a CDATA section, so the search stops only at ']'
        // and at characters that need a check.
        p = skip_plain<']', ']', ']'>(p, end);
        if (p == end) {
            fail_at_end("inside a CDATA section, which started at " + place(start));
            return -1;
        }
        if (*p == ']') {
            if (end - p >= 3 && p[1] == ']' && p[2] == '>') {
                break;
            }
            ++p;
            continue;
        }
        if (!check_other(p)) {
            return -1;
        }
    }
    const std::string_view text = view(content, p);
    p += 3;
    // An empty section gives no event, as an empty stretch of text gives none.
    if (text.empty()) {
        return 0;
    }
    // The event's offset is that of the section's '<', while the raw text's own offset is that of
    // its content, nine bytes further on.
    put(e, event_kind::text, {}, {}, {text, offset(content), true, false}, offset(start));
    return 1;
}

bool reader::state::read_end_tag(event& e) {
    const byte* const tag = p;
    p += 2;
    const open_element& top = open.back();
    std::string_view qualified = top.qualified;
    // The name that the start tag gave, and no more of a name after it.
    const std::size_t n = qualified.size();
    // Compares with the name that has to come, without reading one first. The byte after it must
    // end the name: against an open "unit", "</units>" has the same first four letters but goes
    // on, so it is read in full and reported as a mismatch.
    if (static_cast<std::size_t>(end - p) > n && same(view(p, p + n), qualified) && p[n] < 0x80 &&
        (ascii_classes[p[n]] & name_class) == 0 && p[n] != ':') {
        p += n;
    } else {
        std::size_t colon;
        if (!read_name(qualified, colon, true, "an element's name")) {
            return false;
        }
        // The names are compared as written, prefix included: two prefixes bound to the same URI
        // still do not match.
        if (qualified != top.qualified) {
            return fail(tag, "mismatched end tag: expected </" + std::string(top.qualified) +
                                 ">, found </" + std::string(qualified) + ">");
        }
    }
    skip_space();
    if (p == end) {
        return fail_at_end("inside the end tag </" + std::string(qualified) + ">");
    }
    if (*p != '>') {
        return fail(p, "the end tag </" + std::string(qualified) + "> goes on after its name");
    }
    ++p;
    // `top` refers to the last entry of `open`, so the event copies the name before close_element
    // removes that entry.
    put(e, event_kind::end, top.element, {}, {}, offset(tag));
    close_element();
    return true;
}

void reader::state::close_element() {
    const std::uint32_t keep = open.back().bindings;
    // Counts a change only when the element declared something. The count does not return to its
    // former value, so shapes and records made before the element no longer fit and are made anew.
    bindings_version += bindings.size() > keep;
    // Taken back from the last to the first, so that each hidden binding comes back in the right
    // order.
    while (bindings.size() > keep) {
        const binding& b = bindings.back();
        if (b.prefix.empty()) {
            default_uri = b.uri;  // a default binding keeps the URI it hid
        } else if (b.hidden == none) {
            innermost.erase(b.prefix);
        } else {
            // The same prefix was bound further out; that binding is in force again.
            innermost[b.prefix] = b.hidden;
        }
        bindings.pop_back();
    }
    last_closed = open.back().qualified;
    last_closed_depth = depth;
    open.pop_back();
    --depth;
    if (open.empty()) {
        // The root has closed, and the next call reads what may follow it.
        now = phase::after_root;
    }
}

std::string_view reader::state::uri_of(const raw_text& value) {
    // Without references or white space to normalize, the URI is the bytes as they stand and no
    // copy is needed.
    if (value.bytes.find_first_of("&\t\n\r") == std::string_view::npos) {
        return value.bytes;
    }
    std::string& uri = uris.emplace_back();
    append_utf8(value, uri);
    return uri;
}

bool reader::state::bind(const attribute& declaration, std::string_view prefix) {
    const std::string_view uri = uri_of(declaration.value);
    // The attribute still has its written form here, since its prefix has not been resolved.
    const byte* const at =
        reinterpret_cast<const byte*>(written_name(declaration.attribute_name).data());
    if (prefix == "xmlns") {
        return fail(at,
                    "the prefix 'xmlns' declared (it is reserved for namespace "
                    "declarations)");
    }
    if (prefix == "xml") {
        if (uri != xml_namespace) {
            return fail(at, "the prefix 'xml' bound to another namespace than " +
                                std::string(xml_namespace));
        }
        // Nothing is added to the bindings: resolve() knows the prefix xml without one.
        return true;  // bound to it already
    }
    if (uri == xml_namespace) {
        return fail(at, prefix.empty() ? "the XML namespace declared as the default namespace"
                                       : "the XML namespace bound to the prefix '" +
                                             std::string(prefix) + "' (only 'xml' is)");
    }
    if (uri == xmlns_namespace) {
        return fail(at, "the namespace " + std::string(xmlns_namespace) +
                            " declared (it is reserved for namespace declarations)");
    }
    const auto index = static_cast<std::uint32_t>(bindings.size());
    // Makes the shapes and the record kept so far stop matching, as their names were resolved
    // without this declaration.
    ++bindings_version;
    if (prefix.empty()) {
        // Stores the URI that was in force until now, which close_element puts back. An empty URI
        // is allowed here and takes the default namespace away.
        bindings.push_back({prefix, default_uri, none});
        default_uri = uri;
        return true;
    }
    if (uri.empty()) {
        return fail(at, "xmlns:" + std::string(prefix) +
                            "=\"\": namespaces in XML 1.0 cannot undeclare a prefix");
    }
    // A prefix met for the first time gets this binding's index and hides nothing. Otherwise the
    // index found is the one to hide, and the map is then turned to the new binding.
    const auto [it, added] = innermost.try_emplace(prefix, index);
    bindings.push_back({prefix, uri, added ? none : it->second});
    it->second = index;
    return true;
}

bool reader::state::resolve(std::string_view qualified, std::size_t colon, const byte* at,
                            bool element, name& out) {
    if (colon == std::string_view::npos) {
        // The default namespace holds for elements alone; an attribute without a prefix is in no
        // namespace.
        out = {element ? default_uri : std::string_view(), qualified};
        return true;
    }
    const std::string_view prefix = qualified.substr(0, colon);
    out.local = qualified.substr(colon + 1);
    if (prefix == "xml") {
        out.uri = xml_namespace;
        return true;
    }
    // Attributes with this prefix do not get here, as read_start_tag has taken them out as
    // declarations.
    if (prefix == "xmlns") {
        return fail(at,
                    "an element named with the prefix 'xmlns' (it is reserved for namespace "
                    "declarations)");
    }
    const auto it = innermost.find(prefix);
    if (it == innermost.end()) {
        return fail(at, "unbound prefix '" + std::string(prefix) + "'");
    }
    out.uri = bindings[it->second].uri;
    return true;
}

// The first of `keys` that an earlier one equals, or npos.
std::size_t reader::state::first_repeated() {
    const std::size_t n = keys.size();
    // For the few attributes most tags have, comparing every pair is enough. Longer lists are
    // sorted, so that a tag with thousands of attributes does not take time that grows with the
    // square of their number.
    if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (keys[i] == keys[j]) {
                    return i;
                }
            }
        }
        return std::string_view::npos;
    }
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        // Equal keys are ordered by where they stand, so within a group the second entry is the
        // first repetition.
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
    std::size_t first = std::string_view::npos;
    for (std::size_t i = 1; i < n; ++i) {
        // The second of each run of equal keys is where that key repeats.
        if (keys[order[i]] == keys[order[i - 1]] &&
            (i == 1 || keys[order[i - 1]] != keys[order[i - 2]])) {
            // The smallest of these places is the repetition met first in the tag. For the keys a,
            // b, b, a the groups give 3 for a and 2 for b, so the result is 2.
            first = std::min<std::size_t>(first, order[i]);
        }
    }
    return first;
}

bool reader::state::read_start_tag(event& e) {
    const byte* const tag = p;
    ++p;
    std::string_view qualified;
    std::size_t colon;
    if (!read_name(qualified, colon, true, "an element's name")) {
        return false;
    }
    const byte* const name_end = p;
    tag_shape& shape = shapes[shape_slot(qualified)];
    // Tried first, and only under the bindings the shape was kept with. When it gives false, `p`
    // is still just after the name, and the attributes it may have filled in are cleared below.
    if (shape.bindings_version == bindings_version && same(shape.qualified, qualified) &&
        read_shaped_tag(shape, qualified, tag, e)) {
        return true;
    }
    // Each attribute as written first: its prefix, if any, where its URI
    // will be, until the namespace declarations have all been read.
    attributes.clear();
    // Counts the names that need their prefix resolved, so that a tag without any skips that loop.
    std::size_t prefixed = 0;
    std::size_t declarations = 0;
    bool empty;
    // Where the reading is, kept here rather than in `p`, which the stores
    // of attributes could change as far as the compiler knows.
    const byte* q = p;
    const byte* const stop = end;
    const auto skip = [&q, stop] {
        while (q < stop && is_space(*q)) {
            ++q;
        }
    };
    for (;;) {
        const byte* const before = q;
        skip();
        if (q == stop) {
            return fail_at_end("inside the start tag of <" + std::string(qualified) + ">");
        }
        if (*q == '>') {
            ++q;
            empty = false;
            break;
        }
        if (*q == '/') {
            if (stop - q < 2) {
                return fail_at_end("inside the start tag of <" + std::string(qualified) + ">");
            }
            if (q[1] != '>') {
                return fail(q, "'/' in a start tag, not followed by '>'");
            }
            q += 2;
            empty = true;
            break;
        }
        // No white space came before this character. With no attribute read yet it follows the
        // element's name directly; otherwise two attributes touch.
        if (q == before) {
            return fail(q, attributes.empty()
                               ? "the character " + describe_character(decode(q).c) +
                                     " in an element's name"
                               : std::string("attributes that are not apart: white space goes "
                                             "between"));
        }
        std::string_view written;
        std::size_t written_colon = std::string_view::npos;
        const byte* name_end = nullptr;
        if ((ascii_classes[*q] & name_start_class) != 0) {
            name_end = skip_name_bytes(q + 1, stop);
            // The quick way for a plain ASCII name. At a colon, a byte past ASCII or the end,
            // read_any_name reads it from its first byte.
            if (name_end == stop || *name_end >= 0x80 || *name_end == ':') {
                name_end = nullptr;
            }
        }
        if (name_end != nullptr) {
            written = view(q, name_end);
            q = name_end;
        } else {
            p = q;
            if (!read_any_name(written, written_colon, true, "an attribute's name")) {
                return false;
            }
            q = p;
        }
        skip();
        if (q == stop) {
            return fail_at_end("inside the start tag of <" + std::string(qualified) + ">");
        }
        if (*q != '=') {
            return fail(q, "the attribute '" + std::string(written) + "' without '=' and a value");
        }
        ++q;
        skip();
        if (q == stop) {
            return fail_at_end("inside the start tag of <" + std::string(qualified) + ">");
        }
        if (*q != '"' && *q != '\'') {
            return fail(q,
                        "the value of the attribute '" + std::string(written) + "' not in quotes");
        }
        const byte quote = *q++;
        const byte* const value = q;
        for (;;) {
            // Only the quote that opened the value ends it; the other kind is an ordinary
            // character in it.
            q = quote == '"' ? skip_plain<'"', '<', '&'>(q, stop)
                             : skip_plain<'\'', '<', '&'>(q, stop);
            if (q == stop) {
                return fail_at_end("inside the value of the attribute '" + std::string(written) +
                                   "'");
            }
            if (*q == quote) {
                break;
            }
            if (*q == '<') {
                return fail(q, "'<' in an attribute's value (it is written &lt;)");
            }
            // As with text, the position goes to `p` for the helper and comes back after it.
            p = q;
            if (*q == '&' ? !check_reference() : !check_other(p)) {
                return false;
            }
            q = p;
        }
        attribute& a = attributes.emplace_back();
        if (written_colon == std::string_view::npos) {
            a.attribute_name.local = written;
            declarations += written.size() == 5 && written == "xmlns";
        } else {
            a.attribute_name = {written.substr(0, written_colon),
                                written.substr(written_colon + 1)};
            // Declarations such as xmlns:x are counted here too and are taken off again when they
            // are removed below.
            ++prefixed;
            declarations += written_colon == 5 && a.attribute_name.uri == "xmlns";
        }
        // The value is kept as written, references and all; decoding is left to append_utf8 and
        // append_units.
        a.value = {view(value, q), offset(value), false, true};
        ++q;
    }
    p = q;

    // The namespace declarations first: they hold for the names of the tag
    // that declares them. They are no attributes of the element.
    const auto bindings_before = static_cast<std::uint32_t>(bindings.size());
    if (declarations > 0) {
        const auto declares = [](const attribute& a) {
            return a.attribute_name.uri.empty() ? a.attribute_name.local == "xmlns"
                                                : a.attribute_name.uri == "xmlns";
        };
        keys.clear();
        for (const attribute& a : attributes) {
            if (declares(a)) {
                // Compared as written: xmlns:a and xmlns:b are two declarations, xmlns:a twice is
                // a fault.
                keys.emplace_back(std::string_view(), written_name(a.attribute_name));
            }
        }
        const std::size_t repeated = first_repeated();
        if (repeated != std::string_view::npos) {
            return fail(reinterpret_cast<const byte*>(keys[repeated].second.data()),
                        "the namespace declaration " + std::string(keys[repeated].second) +
                            " twice in one start tag");
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            const attribute& a = attributes[i];
            if (!declares(a)) {
                // Moves the real attributes down over the declarations and keeps their order.
                attributes[kept++] = a;
                continue;
            }
            const bool default_namespace = a.attribute_name.uri.empty();
            prefixed -= !default_namespace;
            if (!bind(a, default_namespace ? std::string_view() : a.attribute_name.local)) {
                return false;
            }
        }
        attributes.resize(kept);
    }
    // Read after the declarations, so an xmlns="..." on this very tag already holds for its own
    // name.
    name element{default_uri, qualified};
    if (colon != std::string_view::npos && !resolve(qualified, colon, tag + 1, true, element)) {
        return false;
    }
    for (std::size_t i = 0; prefixed > 0 && i < attributes.size(); ++i) {
        name& n = attributes[i].attribute_name;
        if (!n.uri.empty()) {
            const std::string_view written = written_name(n);
            // `uri` still holds the prefix, so its length is the colon's offset in the written
            // name. The call then replaces it with the URI.
            if (!resolve(written, n.uri.size(), reinterpret_cast<const byte*>(written.data()),
                         false, n)) {
                return false;
            }
        }
    }
    // Done after the prefixes are resolved, because x:a and y:a are the same attribute when x and
    // y are bound to one URI.
    if (attributes.size() > 1) {
        std::size_t repeated = std::string_view::npos;
        if (attributes.size() <= 16) {
            // Names that differ mostly differ in their length or their
            // first or last byte, or their URI's length: compared as one
            // word first.
            std::uint32_t tags[16];
            for (std::size_t i = 0; i < attributes.size(); ++i) {
                const name& n = attributes[i].attribute_name;
                // Packs the length, the first byte, the last byte and the URI's length into one
                // word. Different words prove that the names differ; equal ones still need the
                // full comparison below.
                tags[i] = static_cast<std::uint32_t>(n.local.size() & 0xFF) |
                          static_cast<std::uint32_t>(static_cast<byte>(n.local.front())) << 8 |
                          static_cast<std::uint32_t>(static_cast<byte>(n.local.back())) << 16 |
                          static_cast<std::uint32_t>(n.uri.size() & 0xFF) << 24;
            }
            for (std::size_t i = 1; i < attributes.size() && repeated == std::string_view::npos;
                 ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (tags[i] == tags[j] &&
                        same(attributes[i].attribute_name.local,
                             attributes[j].attribute_name.local) &&
                        attributes[i].attribute_name.uri == attributes[j].attribute_name.uri) {
                        repeated = i;
                        break;
                    }
                }
            }
        } else {
            keys.clear();
            for (const attribute& a : attributes) {
                keys.emplace_back(a.attribute_name.uri, a.attribute_name.local);
            }
            repeated = first_repeated();
        }
        if (repeated != std::string_view::npos) {
            const name& n = attributes[repeated].attribute_name;
            // Where it was written: before its local name, by its prefix.
            // Where it was written: from the white space before its prefix.
            const auto* const local = reinterpret_cast<const byte*>(n.local.data());
            const byte* at = local;
            // The prefix has been replaced by its URI, so the way back to the written name goes
            // over the document's bytes. White space stands before every attribute, which ends the
            // walk.
            while (!n.uri.empty() && !is_space(at[-1])) {
                --at;
            }
            std::string what =
                "the attribute '" + std::string(view(at, local + n.local.size())) + "' twice";
            if (!n.uri.empty()) {
                what +=
                    " (by its namespace, {" + std::string(n.uri) + "}" + std::string(n.local) + ")";
            }
            return fail(at, what + " in one start tag");
        }
    }
    // A tag that declares a namespace is not kept, since a shape holds names already resolved and
    // the binding would have to be made anew each time. One with more attributes than a shape has
    // room for is not kept either.
    if (declarations == 0 && attributes.size() <= most_shaped_attributes) {
        keep_shape(qualified, element, name_end, empty);
    }
    // Takes the number of bindings from before this tag's own declarations, so that closing the
    // element removes them.
    open.push_back({qualified, element, bindings_before});
    // Raised before the event is filled in, so an element's depth counts itself: the root is at 1.
    ++depth;
    put(e, event_kind::start, element, attributes, {}, offset(tag));
    if (empty) {
        // The tag has no end tag of its own; the next call gives its end event without reading any
        // bytes.
        end_pending = true;
        empty_tag = e.offset;
    }
    return true;
}

// A start tag read by the shape of an earlier one, from after its name:
// false, having read nothing, where its bytes differ from the shape's
// outside the values or a value is not a plain run.
bool reader::state::read_shaped_tag(const tag_shape& shape, std::string_view qualified,
                                    const byte* tag, event& e) {
    const byte* q = p;
    const byte* const stop = end;
    // Overwrites the list of the tag before, even if the attempt then fails.
    attributes.resize(shape.count);
    for (std::uint32_t i = 0;; ++i) {
        const std::string_view around = shape.around[i];
        if (static_cast<std::size_t>(stop - q) < around.size() ||
            !same(view(q, q + around.size()), around)) {
            return false;
        }
        q += around.size();
        // The piece after the last value also matched, up to and with the tag's '>', so the whole
        // tag is read.
        if (i == shape.count) {
            break;
        }
        const byte* const value = q;
        // The piece before a value ends with its opening quote, which also tells what closes it.
        const bool double_quote = around.back() == '"';
        q = double_quote ? skip_plain<'"', '<', '&'>(q, stop) : skip_plain<'\'', '<', '&'>(q, stop);
        // The search may also have stopped at a '&', a '<', a control character or a byte 0xEF.
        // The full parser then decides which of these are allowed.
        if (q == stop || *q != static_cast<byte>(around.back())) {
            return false;
        }
        attribute& a = attributes[i];
        // The names need no second look: their bytes match those of a tag already checked for
        // prefixes and repeated attributes, under the same bindings.
        a.attribute_name = shape.names[i];
        a.value = {view(value, q), offset(value), false, true};
    }
    p = q;
    open.push_back({qualified, shape.element, static_cast<std::uint32_t>(bindings.size())});
    ++depth;
    put(e, event_kind::start, shape.element, attributes, {}, offset(tag));
    if (shape.empty) {
        end_pending = true;
        empty_tag = e.offset;
    }
    return true;
}

// Keeps the start tag just read, which declared no namespace, as the shape
// of those of its name; `p` is past its end.
void reader::state::keep_shape(std::string_view qualified, const name& element,
                               const byte* name_end, bool empty) {
    tag_shape& shape = shapes[shape_slot(qualified)];
    shape.qualified = qualified;
    shape.element = element;
    shape.bindings_version = bindings_version;
    shape.count = static_cast<std::uint32_t>(attributes.size());
    shape.empty = empty;
    // For <note from="x"> the first piece is ' from="' and the last is '">'. White space and the
    // order of the attributes are part of the pieces, so a tag that differs there does not match.
    const byte* from = name_end;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const std::string_view value = attributes[i].value.bytes;
        const auto* const value_start = reinterpret_cast<const byte*>(value.data());
        shape.around[i] = view(from, value_start);
        shape.names[i] = attributes[i].attribute_name;
        from = value_start + value.size();
    }
    // For a tag without attributes this is the only piece, from the name's end to the tag's end.
    shape.around[attributes.size()] = view(from, p);
}

reader::reader(std::span<const std::uint8_t> document, bytes_passed* passed)
    : state_(std::make_unique<state>(document, passed)) {}

// Defined here because destroying the state needs its full definition, which only this source file
// has.
reader::~reader() = default;

bool reader::next(event& e, texts_problem& problem) {
    state& s = *state_;
    // Inside the root, where nearly every event is, no more than that.
    if (s.now == state::phase::content) [[likely]] {
        // A false here has already set the failed phase, so the call below goes straight to
        // handing out the problem.
        if (s.read_content(e)) [[likely]] {
            return true;
        }
    }
    return s.next(e, problem);
}

bool reader::state::next(event& e, texts_problem& problem) {
    state& s = *this;
    for (;;) {
        bool read = false;
        switch (s.now) {
            case state::phase::failed:
                // Copies the stored problem, so asking again after a fault gives the same answer.
                problem = s.problem;
                return false;
            case state::phase::done:
                s.put_done(e);
                return true;
            case state::phase::start:
                // On a fault begin_document has set the failed phase itself, and the next round of
                // the loop reports it.
                if (s.begin_document()) {
                    s.now = state::phase::before_root;
                }
                continue;
            case state::phase::before_root:
                read = s.read_misc(false, e);
                break;
            case state::phase::content:
                read = s.read_content(e);
                break;
            case state::phase::after_root:
                read = s.read_misc(true, e);
                break;
        }
        // Where nothing was read, the phase has become `failed`, and the loop goes round once more
        // to report it.
        if (read) {
            return true;
        }
    }
}

namespace {

// The length of the character that each byte starts, where it is one that
// stands for itself: not a four-byte one (two units), nor one of `others`.
constexpr std::array<byte, 256> ordinary_lengths(std::string_view others) {
    std::array<byte, 256> t{};
    for (int b = 0; b < 256; ++b) {
        // Continuation bytes (0x80-0xBF) get 0 because they start no character, and lead bytes
        // from 0xF0 up get 0 because their characters need two units.
        t[b] = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 0;
    }
    for (const char c : others) {
        t[static_cast<byte>(c)] = 0;
    }
    return t;
}
// In text a reference and a CR need work. CDATA has no references, so '&' is ordinary there, and
// in values tabs and line feeds become spaces.
constexpr std::array<byte, 256> ordinary_in_text = ordinary_lengths("&\r");
constexpr std::array<byte, 256> ordinary_in_cdata = ordinary_lengths("\r");
constexpr std::array<byte, 256> ordinary_in_values = ordinary_lengths("&\r\t\n");

// Calls `put(c, offset)` for each character of `raw` as it reads: every
// reference resolved, line ends and attribute whitespace normalized.
template <class Put>
void each_character(const raw_text& raw, Put&& put) {
    const auto* const start = reinterpret_cast<const byte*>(raw.bytes.data());
    const byte* const end = start + raw.bytes.size();
    const byte* p = start;
    while (p < end) {
        // The offset in the whole document, so that a position in the decoded text can be traced
        // back to the file.
        const auto at = static_cast<std::uint32_t>(raw.offset + (p - start));
        const byte b = *p;
        if (b == '&' && !raw.cdata) {
            const decoded d = resolve_reference(p);
            // Given as it is, with no normalization: &#9; in a value stays a tab, while a tab
            // typed there becomes a space.
            put(d.c, at);
            p += d.size;
        } else if (b == '\r') {
            // CR LF is passed as one character, a line feed in text or one space in a value.
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
            put(raw.attribute ? U' ' : U'\n', at);
        } else if (raw.attribute && (b == '\t' || b == '\n')) {
            put(U' ', at);
            ++p;
        } else {
            const decoded d = decode(p);
            put(d.c, at);
            p += d.size;
        }
    }
}

}  // namespace

void append_utf8(const raw_text& raw, std::string& out) {
    const char* p = raw.bytes.data();
    const char* const end = p + raw.bytes.size();
    // The start of the bytes not yet copied. They read as they stand and are copied in one piece
    // when something that needs changing comes, or at the end.
    const char* run = p;
    while (p < end) {
        const char b = *p;
        if (b == '&' && !raw.cdata) {
            out.append(run, p);
            const decoded d = resolve_reference(reinterpret_cast<const byte*>(p));
            // The function for a single character, from the enclosing namespace, not this one.
            textdump::append_utf8(out, d.c);
            p += d.size;
            run = p;
        } else if (b == '\r') {
            out.append(run, p);
            out += raw.attribute ? ' ' : '\n';
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
            run = p;
        } else if (raw.attribute && (b == '\t' || b == '\n')) {
            out.append(run, p);
            out += ' ';
            run = ++p;
        } else {
            ++p;
        }
    }
    // Copies what is left after the last change, which is the whole text when there was none.
    out.append(run, p);
}

void append_units(const raw_text& raw, std::u16string& out,
                  std::vector<std::uint32_t>* unit_offsets) {
    // With offsets wanted, one is stored for each unit and the plain loop does the work.
    if (unit_offsets != nullptr) {
        each_character(raw, [&out, unit_offsets](char32_t c, std::uint32_t at) {
            if (c >= 0x10000) {
                // U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00. Both units get the
                // offset of the same character, so the offsets keep step with the units.
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                unit_offsets->push_back(at);
            } else {
                out += static_cast<char16_t>(c);
            }
            unit_offsets->push_back(at);
        });
        return;
    }
    // No character takes more units than bytes.
    const std::array<byte, 256>& lengths = raw.attribute ? ordinary_in_values
                                           : raw.cdata   ? ordinary_in_cdata
                                                         : ordinary_in_text;
    const std::size_t old = out.size();
    // Makes room for the largest possible result at once, so that the loops can write without
    // checking; the last line cuts off what was not used.
    out.resize(old + raw.bytes.size());
    char16_t* w = out.data() + old;
    const auto* const start = reinterpret_cast<const byte*>(raw.bytes.data());
    const byte* const end = start + raw.bytes.size();
    const byte* p = start;
#if defined(__SSE2__)
    // Where a character has no special meaning, its comparison is pointed at the CR, which is
    // looked for in any case. In CDATA that goes for '&', outside values for the tab and the line
    // feed.
    const __m128i amp = _mm_set1_epi8(raw.cdata ? '\r' : '&');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i tab = _mm_set1_epi8(raw.attribute ? '\t' : '\r');
    const __m128i line_feed = _mm_set1_epi8(raw.attribute ? '\n' : '\r');
    const __m128i zero = _mm_setzero_si128();
#endif
    while (p < end) {
#if defined(__SSE2__)
        // Plain ASCII sixteen bytes at a time; the units of the bytes
        // before anything else are written too (the room is there: no
        // character takes fewer bytes than units).
        if (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i others = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, carriage_return)),
                _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, line_feed)));
            // The byte mask of the block itself marks the bytes past ASCII, as their top bit is
            // set; the other mask adds the characters that need a change.
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(x)) |
                                  static_cast<unsigned>(_mm_movemask_epi8(others));
            // Putting a zero after each byte widens ASCII to UTF-16 units, low byte first.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(x, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(x, zero));
            // All sixteen units have been stored, but only those before the first marked byte
            // count; the next ones are written over the rest.
            const unsigned plain = mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
            p += plain;
            w += plain;
            if (plain == 16) {
                continue;
            }
        }
#endif
        // Ordinary characters of one to three bytes one after another, up
        // to sixteen before the vector loop again, without a branch on
        // their lengths: letters with marks come among plain ones in no
        // order a branch could foresee. Each form is computed and the right
        // one picked by index.
        int ordinary = 0;
        // Four bytes must be left because the forms below read two bytes past the first, whatever
        // the character's length.
        while (ordinary < 16 && end - p >= 4) {
            const byte c = *p;
            const byte length = lengths[c];
            if (length == 0) {
                break;
            }
            // Indexed by the length in bytes; the entry for 0 is not used, as the loop has ended
            // by then. The bytes E4 B8 AD give (4 << 12) | (0x38 << 6) | 0x2D, which is U+4E2D.
            const char16_t forms[4] = {
                0, c, static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)),
                static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F))};
            *w++ = forms[length];
            p += length;
            ++ordinary;
        }
        // Some characters were taken, so the vector loop gets another try. With none, the
        // character at `p` needs one of the cases below.
        if (ordinary > 0) {
            continue;
        }
        // Reached by characters that need a change, by four-byte ones, and by the last few bytes
        // of the text, where fewer than four are left.
        const byte b = *p;
        if (b >= 0x80) {
            // The two- and three-byte forms that most letters take, here.
            if (b < 0xE0) {
                *w++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
            } else if (b < 0xF0) {
                *w++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) |
                                             (p[2] & 0x3F));
                p += 3;
            } else {
                const decoded d = decode(p);
                *w++ = static_cast<char16_t>(0xD800 + ((d.c - 0x10000) >> 10));
                *w++ = static_cast<char16_t>(0xDC00 + ((d.c - 0x10000) & 0x3FF));
                p += 4;
            }
        } else if (b == '&' && !raw.cdata) {
            // A reference can name a character that takes two units. The shortest such reference
            // is longer than two bytes, so the room reserved still suffices.
            const decoded d = resolve_reference(p);
            if (d.c >= 0x10000) {
                *w++ = static_cast<char16_t>(0xD800 + ((d.c - 0x10000) >> 10));
                *w++ = static_cast<char16_t>(0xDC00 + ((d.c - 0x10000) & 0x3FF));
            } else {
                *w++ = static_cast<char16_t>(d.c);
            }
            p += d.size;
        } else if (b == '\r') {
            *w++ = raw.attribute ? u' ' : u'\n';
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (raw.attribute && (b == '\t' || b == '\n')) {
            *w++ = u' ';
            ++p;
        } else {
            *w++ = b;
            ++p;
        }
    }
    // Cuts the string down to the units written; what it held before the call stays in front of
    // them.
    out.resize(static_cast<std::size_t>(w - out.data()));
}

}  // namespace textdump::xml

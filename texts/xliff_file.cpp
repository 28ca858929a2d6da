/*
 * Reads XLIFF 1.2 by walking the XML reader's events once, keeping views and offsets into the
 * file's bytes instead of decoded text. document_reader does the walk in one of two ways: it fills
 * a list of units, or it hands each unit to a consumer at its end tag and keeps only what is
 * needed to find the translation again. Either way, a text is a range of pieces, each a run of
 * characters or a placeholder's unit. The lookups at the end turn such ranges back into UTF-16
 * units or into a line and column, so the file's bytes must outlive the result.
 */
#include "texts/xliff_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "conversion/utf8_decode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textdump::xliff {

// ---- Reading ---------------------------------------------------------------

namespace {

// Whether `s` is `word`: two loads of a word each at most, without a call.
template <std::size_t n>
bool is(std::string_view s, const char (&word)[n]) {
    // The two loads overlap when the word is shorter than both together, so no byte is left out.
    // For "yes", w is 2 and the loads cover bytes 0-1 and 1-2; for "trans-unit", w is 8 and they
    // cover bytes 0-7 and 2-9.
    constexpr std::size_t size = n - 1;
    static_assert(size >= 2 && size <= 16);
    // Must come before the loads: they read w bytes from each end, which a shorter `s` may not
    // have.
    if (s.size() != size) {
        return false;
    }
    using word_type =
        std::conditional_t<(size > 8), std::uint64_t,
                           std::conditional_t<(size > 4), std::uint32_t, std::uint16_t>>;
    constexpr std::size_t w = sizeof(word_type);
    word_type x[2];
    word_type y[2];
    std::memcpy(&x[0], s.data(), w);
    std::memcpy(&y[0], word, w);
    std::memcpy(&x[1], s.data() + size - w, w);
    std::memcpy(&y[1], word + size - w, w);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// The bytes that an attribute's value reads otherwise than it is written:
// a reference's '&' and the white space that reads as a space.
constexpr std::array<bool, 256> read_otherwise = [] {
    std::array<bool, 256> t{};
    t['&'] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}();

// Whether an attribute's value holds a reference or white space to
// normalize: a byte at a time (find_first_of would search the four for each).
bool needs_reading(std::string_view value) {
    // The loop goes through the whole value without leaving early, so there is no branch that
    // depends on the bytes.
    bool any = false;
    for (const char c : value) {
        any |= read_otherwise[static_cast<unsigned char>(c)];
    }
    return any;
}

// An attribute's value as UTF-8: its bytes where they are its text, or
// read into `storage`.
std::string_view value_text(const xml::raw_text& raw, std::string& storage) {
    // The result is a view of either the raw bytes or `storage`, so it holds only while both are
    // left alone.
    if (!needs_reading(raw.bytes)) {
        return raw.bytes;
    }
    storage.clear();
    xml::append_utf8(raw, storage);
    return storage;
}

// An attribute's value as UTF-8, or nothing when the element has none.
// Most values hold no reference and no white space to normalize: their
// bytes are their text.
std::string text_of(const xml::raw_text& raw) {
    const std::string_view b = raw.bytes;
    if (!needs_reading(b)) {
        return std::string(b);
    }
    std::string value;
    xml::append_utf8(raw, value);
    return value;
}

// Whether an attribute's value reads as `word`.
template <std::size_t n>
bool value_is(const xml::raw_text& raw, const char (&word)[n]) {
    // The raw bytes can be compared directly only if they are the text. A value written n&#111;
    // reads as "no" and matches only after it has been decoded.
    if (!needs_reading(raw.bytes)) {
        return is(raw.bytes, word);
    }
    return text_of(raw) == word;
}

// What the import reads of a <trans-unit> start tag: its attributes in no
// namespace.
struct unit_attributes {
    // Both point into the attributes of the current event, so they must be read before the reader
    // moves on; null when the attribute is absent.
    const xml::raw_text* id = nullptr;
    const xml::raw_text* resname = nullptr;
    bool obsolete = false;  // translate="no"
    bool approved = false;
};

// Gathers the four attributes in one pass over the list. An absent translate or approved leaves
// its flag false, as does a value other than "no" or "yes".
unit_attributes attributes_of_unit(std::span<const xml::attribute> attributes) {
    unit_attributes head;
    for (const xml::attribute& a : attributes) {
        // A prefixed attribute has a namespace URI and is another vocabulary's, even if its local
        // name is id or resname.
        if (!a.attribute_name.uri.empty()) {
            continue;
        }
        const std::string_view local = a.attribute_name.local;
        if (is(local, "id")) {
            head.id = &a.value;
        } else if (is(local, "resname")) {
            head.resname = &a.value;
        } else if (is(local, "translate")) {
            head.obsolete = value_is(a.value, "no");
        } else if (is(local, "approved")) {
            head.approved = value_is(a.value, "yes");
        }
    }
    return head;
}

// Keeps an absent attribute (nothing) apart from an empty one (an empty string); the callers here
// fold the two together with value_or.
std::optional<std::string> attribute_value(std::span<const xml::attribute> attributes,
                                           std::string_view uri, std::string_view local) {
    for (const xml::attribute& a : attributes) {
        if (a.attribute_name.local == local && a.attribute_name.uri == uri) {
            return text_of(a.value);
        }
    }
    return std::nullopt;
}

// For messages: the local name only, without the prefix the file may have used.
std::string element_text(const xml::name& n) {
    return "<" + std::string(n.local) + ">";
}

// The value of a hexadecimal digit in either case, or -1, which the caller takes as a malformed
// unit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The unit a placeholder's content "U+XXXX" names, or -1.
int placeholder_unit(std::string_view content) {
    // The match is exact: six bytes, a capital U, four digits, and no white space around them.
    // "U+001F" gives 31, while "U+1F" is refused for its length.
    if (content.size() != 6 || content[0] != 'U' || content[1] != '+') {
        return -1;
    }
    // Four digits give at most FFFF, so the result fits a char16_t and cannot be mistaken for -1.
    int unit = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const int digit = hex_digit(content[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit << 4 | digit;
    }
    return unit;
}

// The line feeds in [p, end) into `count`, eight bytes at a time; false
// where a CR comes among them, whose lines count otherwise.
bool line_feeds(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& count) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    // Sets the top bit of exactly those bytes of `x` that are 0. Adding 7F to the low seven bits
    // reaches the top bit if one of them is set, and never carries into the next byte (at most
    // FE). Byte 00 gives 7F, inverted to 80; bytes 01 and 80 both have the top bit set before the
    // inversion and give 0.
    const auto zeros = [](std::uint64_t x) { return ~(((x & low7) + low7) | x) & ~low7; };
    std::uint64_t returns = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each line feed takes one off a byte of the
    // sum, summed up before a byte can wrap.
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        // A byte of `sums` grows by at most 1 for each block, so 255 blocks are the most it can
        // count before it wraps to 0.
        const std::size_t blocks =
            std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
        __m128i sums = _mm_setzero_si128();
        __m128i crs = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, p += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // A match compares as FF, which is -1, so subtracting it adds one to that byte's
            // count.
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(x, line_feed));
            crs = _mm_or_si128(crs, _mm_cmpeq_epi8(x, carriage_return));
        }
        // Adds up the bytes of each half into a 64-bit lane; a lane holds at most 8 * 255 = 2040,
        // so its low 32 bits are enough below.
        const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += static_cast<std::uint32_t>(_mm_cvtsi128_si32(total) +
                                            _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
        returns |= static_cast<std::uint64_t>(_mm_movemask_epi8(crs));
    }
#endif
    // Takes what the 16-byte loop left, or everything where SSE2 is not there; the last loop then
    // takes the fewer than eight bytes that remain.
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t zero = zeros(word ^ (ones * '\n'));  // a line feed's byte is 0
        returns |= zeros(word ^ (ones * '\r'));
        // A one in each zero byte's lowest bit, summed into the top byte
        // (at most 8): no population count instruction needed.
        count += static_cast<std::uint32_t>(((zero >> 7) * ones) >> 56);
    }
    for (; p < end; ++p) {
        count += *p == '\n';
        returns |= *p == '\r';
    }
    // `count` has been added to even when this is false, so the caller has to discard it then and
    // count again.
    return returns == 0;
}

// The ids met so far, split by form. An id of six lower-case hexadecimal digits is one bit in a
// table of 2^24 bits (2 MiB); another id is kept as a string. An id's form decides where it goes,
// so a repeat is looked for in the same place as the first. "0A1B2C" is kept as a string and stays
// distinct from "0a1b2c".
class id_set {
  public:
    // Whether `id` was not in the set; it is then.
    bool add(std::string_view id) {
        std::uint32_t key = 0;
        bool digits = id.size() == 6;
        for (std::size_t i = 0; digits && i < 6; ++i) {
            const char c = id[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            digits = digit >= 0;
            // After a character that is no digit, `key` is meaningless, but the loop stops there
            // and the id goes to the strings.
            key = key << 4 | static_cast<std::uint32_t>(digit);
        }
        if (!digits) {
            return others_.emplace(id).second;
        }
        if (!bits_) {
            // Zeroed pages that only the keys met take memory.
            bits_.reset(static_cast<std::uint64_t*>(std::calloc(std::size_t{1} << 18, 8)));
            if (!bits_) {
                throw std::bad_alloc();
            }
        }
        // The upper 18 bits of the key choose the word and the lower 6 the bit in it: "0a1b2c" is
        // 662316, which is bit 44 of word 10348.
        std::uint64_t& word = bits_[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        const bool added = (word & bit) == 0;
        word |= bit;
        return added;
    }

  private:
    // The table comes from calloc, so it has to go back through free and not delete[].
    struct freer {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint64_t[], freer> bits_;
    std::unordered_set<std::string> others_;
};

// One pass over a document's events. The methods that read an element are called while its start
// is the current event, and return true with its end as the current event; false means that
// reading stopped and the whole file is refused. The next event replaces the current one, so
// whatever is wanted from a start tag, its depth and attributes included, has to be taken before
// next() is called.
class document_reader {
  public:
    // With `each` the units are streamed, and `kept` and `runs` must be given too, since they are
    // used without a check; `units` then stays empty. Texts are then collected in the reader's own
    // scratch list, and only targets that need their pieces later are copied to `pieces`.
    document_reader(std::span<const std::uint8_t> bytes, std::vector<xliff_file::piece>& pieces,
                    std::vector<xliff_unit>& units, texts_problem& problem,
                    unit_consumer* each = nullptr, std::vector<xliff_text>* kept = nullptr,
                    xliff_file::run_store* runs = nullptr, bytes_passed* passed = nullptr)
        : bytes_(bytes),
          reader_(bytes, passed),
          each_(each),
          kept_(kept),
          runs_(runs),
          kept_pieces_(pieces),
          pieces_(each != nullptr ? scratch_ : pieces),
          units_(units),
          problem_(problem) {}

    bool read();
    // Whether a unit's id came twice (streamed).
    bool repeated_id() const { return repeated_id_; }

  private:
    // Fills the problem with the line and column of `offset`, and returns false so that a caller
    // can refuse the file in one statement.
    bool fail(std::uint32_t offset, std::string what) {
        const xml::position at = xml::position_of(bytes_, offset);
        problem_ = {at.line, at.column, std::move(what)};
        return false;
    }
    bool next() { return reader_.next(e_, problem_); }
    // Whether a name's URI is XLIFF 1.2's: the one view of it that the
    // elements of a document nearly always share is compared once.
    bool in_xliff(std::string_view uri) {
        // Compares where the URI lies, not its characters, so a hit costs no string comparison. A
        // miss falls through to the real comparison, so a document that holds the namespace in
        // several places is still read properly.
        if (uri.data() == known_uri_.data() && uri.size() == known_uri_.size()) {
            return true;
        }
        if (uri != xliff_namespace) {
            return false;
        }
        known_uri_ = uri;
        return true;
    }
    bool is_xliff(const xml::name& n, std::string_view local) {
        return in_xliff(n.uri) && n.local == local;
    }
    // The line of `offset`, counted on from the last one asked for (units
    // come in file order), line ends as XML has them.
    std::uint32_t line_at(std::uint32_t offset) {
        const std::uint8_t* p = bytes_.data();
        // The count only goes forward: an offset before the last one asked for would get the later
        // line, so callers must ask in rising order.
        if (offset <= counted_) {
            return line_;
        }
        std::uint32_t feeds = 0;
        if (line_feeds(p + counted_, p + offset, feeds)) {
            line_ += feeds;
        } else {
            // The count from line_feeds is dropped here, and each byte is looked at. A CR counts
            // unless a LF follows, when the LF counts for both: the bytes a CR LF b CR c hold two
            // line ends.
            for (std::size_t i = counted_; i < offset; ++i) {
                line_ +=
                    p[i] == '\n' || (p[i] == '\r' && (i + 1 >= bytes_.size() || p[i + 1] != '\n'));
            }
        }
        counted_ = offset;
        return line_;
    }
    // Passes over the element whose start was the last event, and all it
    // holds.
    bool skip_element();
    bool read_unit();
    bool read_streamed_unit();
    // The content of a <source> or <target> into `t`.
    bool read_text(xliff_text& t);
    // The text of a <note> as UTF-8.
    bool read_note(std::string& text);
    bool read_alt_trans(xliff_text& previous);

    std::span<const std::uint8_t> bytes_;
    xml::reader reader_;
    xml::event e_;
    unit_consumer* each_;
    std::vector<xliff_text>* kept_;
    xliff_file::run_store* runs_;
    std::vector<xliff_file::piece>& kept_pieces_;
    std::vector<xliff_file::piece> scratch_;  // streamed: a unit's pieces
    std::vector<xliff_file::piece>& pieces_;
    id_set ids_;
    bool repeated_id_ = false;
    std::string id_;
    std::string name_;
    std::string_view known_uri_ = xliff_namespace;
    std::vector<xliff_unit>& units_;
    texts_problem& problem_;
    std::size_t counted_ = 0;
    std::uint32_t line_ = 1;
};

// Matches the end by depth and not by name, so elements of the same name nested inside do not end
// it early.
bool document_reader::skip_element() {
    const std::uint32_t depth = e_.depth;
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            return true;
        }
    }
    return false;
}

// Appends the element's pieces to pieces_ and records them in `t` as a first index and a count. An
// empty element is present with a count of 0, which is how it differs from one that is not there.
bool document_reader::read_text(xliff_text& t) {
    const std::uint32_t depth = e_.depth;
    t.present = true;
    t.offset = e_.offset;
    t.first = static_cast<std::uint32_t>(pieces_.size());
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            t.count = static_cast<std::uint32_t>(pieces_.size()) - t.first;
            return true;
        }
        if (e_.kind == xml::event_kind::text) {
            // Only the raw run is noted, with its references undecoded; decoding waits until the
            // units are asked for.
            pieces_.push_back({e_.text, 0, false});
            continue;
        }
        if (e_.kind != xml::event_kind::start) {
            continue;
        }
        // An element of another namespace is left out with all it holds, and the text on either
        // side of it still belongs to this text.
        if (!in_xliff(e_.element.uri)) {
            if (!skip_element()) {
                return false;
            }
            continue;
        }
        // Other XLIFF inline elements, such as g or x, are refused and not dropped, since dropping
        // them would silently change the text to put back.
        if (e_.element.local != "ph") {
            return fail(e_.offset, "a " + element_text(e_.element) +
                                       " element in a text, which holds only characters and "
                                       "the <ph> of a unit XML cannot hold");
        }
        // A placeholder: its content names the unit.
        const std::uint32_t at = e_.offset;
        const std::uint32_t ph_depth = e_.depth;
        // The content may come in several text events, so it is gathered as a whole before it is
        // read as a unit.
        std::string content;
        while (next()) {
            if (e_.kind == xml::event_kind::end && e_.depth == ph_depth) {
                break;
            }
            if (e_.kind == xml::event_kind::text) {
                xml::append_utf8(e_.text, content);
            } else if (e_.kind == xml::event_kind::start) {
                return fail(e_.offset, "a " + element_text(e_.element) +
                                           " element inside a <ph>, which holds only its unit");
            }
        }
        // Elements inside the placeholder are refused above, so an end here is the placeholder's
        // own; otherwise the reader has stopped.
        if (e_.kind != xml::event_kind::end) {
            return false;
        }
        const int unit = placeholder_unit(content);
        if (unit < 0) {
            return fail(at, "a <ph> holding '" + content +
                                "', not a unit: a <ph> stands for the unit U+XXXX that it holds");
        }
        xml::raw_text none;
        // The piece has no bytes, but it carries the offset of the placeholder's start tag, so
        // that a message about this unit can point there.
        none.offset = at;
        pieces_.push_back({none, static_cast<char16_t>(unit), true});
    }
    return false;
}

// Appends only the characters directly in the note; an element inside it is skipped along with its
// text.
bool document_reader::read_note(std::string& text) {
    const std::uint32_t depth = e_.depth;
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            return true;
        }
        if (e_.kind == xml::event_kind::text) {
            xml::append_utf8(e_.text, text);
        } else if (e_.kind == xml::event_kind::start && !skip_element()) {
            return false;
        }
    }
    return false;
}

// Takes the first source of an alt-trans whose type is "previous-version". With another type, or
// once a previous text has been found, the children are passed over, so with several such elements
// in a unit the first one counts.
bool document_reader::read_alt_trans(xliff_text& previous_text) {
    const std::uint32_t depth = e_.depth;
    const bool previous =
        attribute_value(e_.attributes, "", "alttranstype").value_or("") == "previous-version";
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            return true;
        }
        if (e_.kind != xml::event_kind::start) {
            continue;
        }
        if (previous && !previous_text.present && in_xliff(e_.element.uri) &&
            is(e_.element.local, "source")) {
            if (!read_text(previous_text)) {
                return false;
            }
        } else if (!skip_element()) {
            return false;
        }
    }
    return false;
}

// Adds a unit to the list and fills it from the start tag and the children, in whatever order they
// come. The reference to the new unit stays valid because nothing else is added to the list before
// this returns.
bool document_reader::read_unit() {
    // Read in place: on a problem the whole file is refused.
    xliff_unit& unit = units_.emplace_back();
    unit.offset = e_.offset;
    unit.line = line_at(e_.offset);
    const unit_attributes head = attributes_of_unit(e_.attributes);
    const xml::raw_text* const id = head.id;
    const xml::raw_text* const resname = head.resname;
    const bool approved = head.approved;
    unit.obsolete = head.obsolete;
    if (id == nullptr) {
        return fail(e_.offset, "a <trans-unit> without an id");
    }
    unit.id = text_of(*id);
    if (resname != nullptr) {
        unit.name = text_of(*resname);
    } else {
        unit.named_by_id = true;
        // Without a resname the name is worked out from the id; an id that does not read as an
        // entry's name stands as the name itself.
        const std::optional<entry_name> name = name_of_id(unit.id);
        unit.name = name ? name_text(*name) : unit.id;
    }
    const std::uint32_t depth = e_.depth;
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            return true;
        }
        if (e_.kind == xml::event_kind::text) {
            continue;
        }
        if (e_.kind != xml::event_kind::start) {
            continue;
        }
        const xml::name element = e_.element;
        if (!in_xliff(element.uri)) {
            if (!skip_element()) {
                return false;
            }
        } else if (is(element.local, "source") || is(element.local, "target")) {
            const bool is_source = is(element.local, "source");
            xliff_text& t = is_source ? unit.source : unit.target;
            // Refused because both texts would claim the same unit, and nothing says which one
            // counts.
            if (t.present) {
                return fail(e_.offset, "a second " + element_text(element) + " in a <trans-unit>");
            }
            // Read before read_text, which moves on to later events and so loses the start tag's
            // attributes.
            const std::string state =
                is_source ? std::string()
                          : attribute_value(e_.attributes, "", "state").value_or("");
            if (!read_text(t)) {
                return false;
            }
            if (!is_source) {
                // As translate-toolkit (and so Weblate) has it, a target
                // not approved waits for review, unless its state says it
                // is done; an empty one waits for nothing.
                const bool holds = std::any_of(pieces_.begin() + t.first, pieces_.end(),
                                               [](const xliff_file::piece& p) {
                                                   return p.placeholder || !p.raw.bytes.empty();
                                               });
                // A target with text, no approved="yes" and no state is fuzzy; the same target
                // with state="translated" is not, nor is an empty one. The range searched above
                // runs to the end of the pieces because this target's were the last ones added.
                unit.fuzzy = holds && !approved && state != "translated" && state != "signed-off" &&
                             state != "final";
            }
        } else if (is(element.local, "note")) {
            // A note marked from="textdump" is still read to its end, but its text is not kept
            // among the translator's notes.
            const bool ours = attribute_value(e_.attributes, "", "from").value_or("") == "textdump";
            std::string text;
            if (!read_note(text)) {
                return false;
            }
            if (!ours) {
                unit.translator_notes.push_back(std::move(text));
            }
        } else if (is(element.local, "alt-trans")) {
            if (!read_alt_trans(unit.previous)) {
                return false;
            }
        } else if (!skip_element()) {
            return false;
        }
    }
    return false;
}

// Reads a unit like read_unit, but builds no xliff_unit: it reports where the translation lies, so
// memory does not grow with every unit's strings. Notes are skipped, and the source and previous
// text are read for their form and then dropped.
bool document_reader::read_streamed_unit() {
    scratch_.clear();
    streamed_unit unit;
    unit.offset = e_.offset;
    unit.line = line_at(e_.offset);
    const unit_attributes head = attributes_of_unit(e_.attributes);
    const xml::raw_text* const id = head.id;
    const xml::raw_text* const resname = head.resname;
    const bool approved = head.approved;
    unit.obsolete = head.obsolete;
    if (id == nullptr) {
        return fail(e_.offset, "a <trans-unit> without an id");
    }
    // A view of the file's bytes or of id_, which nothing else writes during this unit, so it is
    // still good at the end tag.
    const std::string_view id_text = value_text(*id, id_);
    if (resname != nullptr) {
        unit.name = value_text(*resname, name_);
    } else {
        unit.named_by_id = true;
        const std::optional<entry_name> name = name_of_id(id_text);
        name_ = name ? name_text(*name) : std::string(id_text);
        unit.name = name_;
    }
    xliff_text source;
    xliff_text target;
    xliff_text previous;
    const std::uint32_t depth = e_.depth;
    while (next()) {
        if (e_.kind == xml::event_kind::end && e_.depth == depth) {
            // A repeat is only flagged here and reading goes on; xliff_file::read then reads the
            // file a second time for the message.
            if (!ids_.add(id_text)) {
                repeated_id_ = true;
            }
            // A translation is stored in one of three forms. A short plain run is copied to the
            // run store, with `direct` set. Another single run of characters is given as its byte
            // range in the file. CDATA, a placeholder or several pieces are kept whole. The last
            // two are told apart later by the byte at `first`: a start tag begins with '<', which
            // character data cannot hold unescaped.
            if (target.present && target.count > 0) {
                unit.translated = true;
                const xliff_file::piece& p = scratch_[target.first];
                if (target.count == 1 && !p.placeholder && !p.raw.cdata) {
                    if (p.raw.plain && p.raw.bytes.size() <= xliff_file::run_store::longest) {
                        unit.first = runs_->add(p.raw.offset, p.raw.bytes);
                        unit.last = unit.first + static_cast<std::uint32_t>(p.raw.bytes.size());
                        unit.direct = true;
                    } else {
                        unit.first = p.raw.offset;
                        unit.last = p.raw.offset + static_cast<std::uint32_t>(p.raw.bytes.size());
                    }
                } else {
                    // Kept whole, by its start tag.
                    xliff_text kept = target;
                    // The indices in `target` refer to the scratch list, which the next unit
                    // clears, so the copy is pointed at its new place in the kept pieces. Only the
                    // target's own range is copied, as the scratch list also holds the pieces of
                    // the source and of the previous text.
                    kept.first = static_cast<std::uint32_t>(kept_pieces_.size());
                    kept_pieces_.insert(kept_pieces_.end(), scratch_.begin() + target.first,
                                        scratch_.begin() + target.first + target.count);
                    unit.first = target.offset;
                    // In this form `last` is no offset but the index of the text in the kept list.
                    unit.last = static_cast<std::uint32_t>(kept_->size());
                    kept_->push_back(kept);
                }
            }
            each_->take(unit);
            return true;
        }
        if (e_.kind != xml::event_kind::start) {
            continue;
        }
        const xml::name element = e_.element;
        if (!in_xliff(element.uri)) {
            if (!skip_element()) {
                return false;
            }
        } else if (is(element.local, "source") || is(element.local, "target")) {
            const bool is_source = is(element.local, "source");
            xliff_text& t = is_source ? source : target;
            if (t.present) {
                return fail(e_.offset, "a second " + element_text(element) + " in a <trans-unit>");
            }
            bool done = is_source;
            if (!is_source) {
                // As translate-toolkit (and so Weblate) has it, a target
                // not approved waits for review, unless its state says it
                // is done; an empty one waits for nothing.
                for (const xml::attribute& a : e_.attributes) {
                    if (a.attribute_name.uri.empty() && is(a.attribute_name.local, "state")) {
                        // The value is compared where it lies, without a string being made for
                        // each unit, and before read_text moves past the start tag.
                        done = value_is(a.value, "translated") || value_is(a.value, "signed-off") ||
                               value_is(a.value, "final");
                    }
                }
            }
            if (!read_text(t)) {
                return false;
            }
            if (!is_source) {
                // A target with no pieces is not fuzzy, whatever approved and state say.
                unit.fuzzy = t.count > 0 && !approved && !done;
            }
        } else if (is(element.local, "alt-trans")) {
            if (!read_alt_trans(previous)) {
                return false;
            }
        } else if (!skip_element()) {
            return false;
        }
    }
    return false;
}

// Checks the root element, then looks for trans-unit elements at whatever depth they come. Other
// XLIFF elements, such as file, body and group, are simply entered, because their starts and ends
// are passed over without skipping what is between them.
bool document_reader::read() {
    bool root_seen = false;
    while (next()) {
        switch (e_.kind) {
            case xml::event_kind::done:
                // The one way to succeed: the reader got through the whole document. Leaving the
                // loop means that next() failed.
                return true;
            case xml::event_kind::text:
            case xml::event_kind::end:
                break;
            case xml::event_kind::start:
                if (!root_seen) {
                    root_seen = true;
                    if (!is_xliff(e_.element, "xliff")) {
                        return fail(e_.offset,
                                    "the root element is not <xliff> in the XLIFF 1.2 namespace " +
                                        std::string(xliff_namespace));
                    }
                    const std::string version =
                        attribute_value(e_.attributes, "", "version").value_or("");
                    // The version is checked besides the namespace; a root without the attribute
                    // is refused too, with an empty version in the message.
                    if (version != "1.2") {
                        return fail(e_.offset, "XLIFF version '" + version + "'; only 1.2 is read");
                    }
                } else if (in_xliff(e_.element.uri) && is(e_.element.local, "trans-unit")) {
                    if (each_ != nullptr ? !read_streamed_unit() : !read_unit()) {
                        return false;
                    }
                } else if (!in_xliff(e_.element.uri)) {
                    // Skipped whole, so that a trans-unit inside another vocabulary's element is
                    // not taken for one of this file's.
                    if (!skip_element()) {
                        return false;
                    }
                }
                break;
        }
    }
    return false;
}

}  // namespace

xliff_file::xliff_file(xliff_file&&) noexcept = default;
xliff_file& xliff_file::operator=(xliff_file&&) noexcept = default;
xliff_file::~xliff_file() = default;

// Reads every unit into the list, then refuses the file if an id repeats. The repeat is looked for
// after the walk, so a problem met during the walk is reported first.
std::optional<xliff_file> xliff_file::read(std::span<const std::uint8_t> bytes,
                                           texts_problem& problem) {
    // Offsets into the file are kept in 32 bits, so a file must be small enough for the offset
    // just past its end to fit as well.
    if (bytes.size() >= 0xFFFFFFF0u) {
        problem = {1, 0, "an XLIFF file of 4 GiB or more"};
        return std::nullopt;
    }
    xliff_file file;
    file.bytes_ = bytes;
    // A guess to save regrowing, not a limit: a file of 1 MiB gets room for 4112 units and 8208
    // pieces, and the lists still grow beyond that.
    file.units_.reserve(bytes.size() / 256 + 16);
    file.pieces_.reserve(bytes.size() / 128 + 16);
    {
        document_reader reader(bytes, file.pieces_, file.units_, problem);
        if (!reader.read()) {
            return std::nullopt;
        }
    }
    // Ids are unique, as XLIFF has them.
    // Ids are unique, as XLIFF has them: their hashes sorted, and the ids
    // of equal hashes compared.
    const std::vector<xliff_unit>& units = file.units_;
    std::vector<std::pair<std::size_t, std::uint32_t>> hashes(units.size());
    for (std::uint32_t i = 0; i < units.size(); ++i) {
        hashes[i] = {std::hash<std::string_view>{}(units[i].id), i};
    }
    // Sorting the pairs puts equal hashes side by side and, within them, the units in file order,
    // which the search below relies on.
    std::sort(hashes.begin(), hashes.end());
    std::optional<std::pair<std::uint32_t, std::uint32_t>> repeat;  // the first, and the repeat
    for (std::size_t i = 0; i < hashes.size();) {
        std::size_t end = i + 1;
        while (end < hashes.size() && hashes[end].first == hashes[i].first) {
            ++end;
        }
        for (std::size_t a = i; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                const std::uint32_t first = hashes[a].second;  // in file order: sorted
                const std::uint32_t second = hashes[b].second;
                // Equal hashes do not prove equal ids, so the ids themselves are compared. Of all
                // repeats, the one whose second unit comes earliest in the file is kept: with ids
                // A B B A, the pair of B (units 1 and 2) wins over that of A (0 and 3), whichever
                // group of hashes comes first.
                if (units[first].id == units[second].id && (!repeat || second < repeat->second)) {
                    repeat = {first, second};
                }
            }
        }
        i = end;
    }
    if (repeat) {
        problem = {units[repeat->second].line, 0,
                   "the id '" + units[repeat->second].id +
                       "' comes twice; its first <trans-unit> is at line " +
                       std::to_string(units[repeat->first].line)};
        return std::nullopt;
    }
    return file;
}

// Hands each unit to `each` as its end tag is read, so the consumer may have taken many units
// before a problem is met, repeated ids included. When nothing is returned, what it has gathered
// must not be used.
std::optional<xliff_file> xliff_file::read(std::span<const std::uint8_t> bytes,
                                           texts_problem& problem, unit_consumer& each,
                                           bytes_passed* passed) {
    if (bytes.size() >= 0xFFFFFFF0u) {
        problem = {1, 0, "an XLIFF file of 4 GiB or more"};
        return std::nullopt;
    }
    xliff_file file;
    file.bytes_ = bytes;
    // The reader's constructor needs a unit list; a streamed read adds nothing to it.
    std::vector<xliff_unit> none;
    bool repeated = false;
    {
        document_reader reader(bytes, file.pieces_, none, problem, &each, &file.kept_, &file.runs_,
                               passed);
        if (!reader.read()) {
            return std::nullopt;
        }
        repeated = reader.repeated_id();
    }
    // The streamed pass keeps neither the line nor the place of an earlier id. The list-building
    // read finds the repeat again and fills `problem` with both lines; its result is not needed.
    if (repeated) {
        // Read again whole, for the units it names.
        read(bytes, problem);
        return std::nullopt;
    }
    return file;
}

// Turns a place given by read_streamed_unit back into units; the three arguments must be passed on
// just as that unit had them, since `direct` decides what the two numbers mean.
void xliff_file::placed_units(std::uint32_t first, std::uint32_t last, bool direct,
                              std::u16string& units) const {
    if (direct) {
        const std::size_t n = last - first;
        // Makes room for the most units that n bytes can give, then cuts the string down to the
        // number decoded.
        units.resize(utf16_room(n));
        units.resize(
            decode_utf8(byte_view(runs_.at(first), n), runs_.readable(first), units.data()));
    } else if (bytes_[first] == '<') {
        text_units(kept_[last], units);
    } else {
        units.clear();
        xml::append_units(run_of(first, last), units);
    }
}

// The line and column of one unit of a translation stored in one of those three forms. The run is
// decoded again, this time noting an offset for each unit, so the cost falls on messages and not
// on ordinary reading.
std::pair<std::size_t, std::size_t> xliff_file::placed_position(std::uint32_t first,
                                                                std::uint32_t last, bool direct,
                                                                std::size_t index) const {
    if (direct) {
        // Where the copy came from.
        std::uint32_t offset;
        // The run store keeps the file offset in the four bytes before each copy. For a 12-byte
        // run copied from offset 5000, this turns the store's range into 5000 to 5012 in the file.
        std::memcpy(&offset, runs_.at(first) - 4, 4);
        last = offset + (last - first);
        first = offset;
    } else if (bytes_[first] == '<') {
        return position(kept_[last], index);
    }
    std::u16string units;
    std::vector<std::uint32_t> offsets;
    // An index past the last unit gives the end of the run, which is where a message about
    // something missing at the end should point.
    xml::append_units(run_of(first, last), units, &offsets);
    const xml::position at =
        xml::position_of(bytes_, index < offsets.size() ? offsets[index] : last);
    return {at.line, at.column};
}

// Stores the run's file offset in four bytes, then its bytes, and returns the place of the bytes.
// A run plus its four bytes must fit one block; the caller checks the length against `longest`
// before calling.
std::uint32_t xliff_file::run_store::add(std::uint32_t offset, std::string_view bytes) {
    constexpr std::uint32_t block = 1u << block_bits;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // A run is never split over two blocks: if the rest of this block is too short it is left
    // unused, so that a run can be read in one stretch.
    if (block - used_ < n + 4) {
        blocks_.push_back(std::make_unique<std::uint8_t[]>(block));
        used_ = 0;
    }
    std::uint8_t* const p = blocks_.back().get() + used_;
    std::memcpy(p, &offset, 4);
    std::memcpy(p + 4, bytes.data(), n);
    // The block's number goes in the high bits and the place within it in the low ones, past the
    // four bytes of the offset: in the third block with 100 bytes used, this is (2 << block_bits)
    // + 104.
    const auto where = static_cast<std::uint32_t>((blocks_.size() - 1) << block_bits) + used_ + 4;
    used_ += n + 4;
    return where;
}

// Rebuilds the raw run from its two offsets. Only the bytes and the offset are set, which suits
// ordinary character data; CDATA is stored with its pieces instead and does not come through here.
xml::raw_text xliff_file::run_of(std::uint32_t first, std::uint32_t last) const {
    xml::raw_text raw;
    raw.bytes = {reinterpret_cast<const char*>(bytes_.data()) + first, last - first};
    raw.offset = first;
    return raw;
}

// Joins the pieces in file order. A placeholder's unit goes in as it is, without passing through
// UTF-8, so a lone surrogate comes through unchanged.
void xliff_file::text_units(const xliff_text& t, std::u16string& units) const {
    units.clear();
    for (std::uint32_t i = t.first; i < t.first + t.count; ++i) {
        const piece& p = pieces_[i];
        if (p.placeholder) {
            units.push_back(p.unit);
        } else {
            xml::append_units(p.raw, units);
        }
    }
}

// Looks at the pieces and not just their count, as a piece may have no bytes; a placeholder counts
// as content although it has none.
bool xliff_file::empty(const xliff_text& t) const {
    for (std::uint32_t i = t.first; i < t.first + t.count; ++i) {
        if (pieces_[i].placeholder || !pieces_[i].raw.bytes.empty()) {
            return false;
        }
    }
    return true;
}

// Decodes the text as text_units does, noting the file offset of each unit beside it. An index
// past the end gives the place after the last piece, or the element's start tag when there are no
// pieces.
std::pair<std::size_t, std::size_t> xliff_file::position(const xliff_text& t,
                                                         std::size_t index) const {
    std::u16string units;
    std::vector<std::uint32_t> offsets;
    std::uint32_t offset = t.offset;
    for (std::uint32_t i = t.first; i < t.first + t.count; ++i) {
        const piece& p = pieces_[i];
        if (p.placeholder) {
            // The units and offsets have to grow together, or the index would point at the wrong
            // place for everything after a placeholder.
            units.push_back(p.unit);
            offsets.push_back(p.raw.offset);
        } else {
            xml::append_units(p.raw, units, &offsets);
        }
        offset = p.raw.offset + static_cast<std::uint32_t>(p.raw.bytes.size());
    }
    if (index < offsets.size()) {
        offset = offsets[index];
    }
    const xml::position at = xml::position_of(bytes_, offset);
    return {at.line, at.column};
}

}  // namespace textdump::xliff

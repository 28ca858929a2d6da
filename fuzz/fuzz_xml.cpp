// Fuzz target: the XML reader on arbitrary bytes.
//
// Every event is read, to the end of the document or to its fault, and
// checked for what holds of any document:
// 1. starts and ends balance: an end names the element its start did, at
//    the same depth; a text lies inside the root; `done` comes only after
//    the root's end, and comes again after it; a fault stays;
// 2. events come in the document's order, every offset and every view of
//    text, value and local name lies inside the document where it says;
// 3. no start tag holds an attribute twice by namespace URI and local name;
// 4. append_utf8 and append_units agree, give UTF-8 and units of XML
//    characters, and every unit's offset lies inside its raw text, in order;
//    a text marked plain reads as its bytes;
// 5. position_of gives lines and columns from 1 that grow with the offset,
//    and a fault has a place and a reason;
// 6. as an XLIFF file, read unit by unit as the import reads it, it gives
//    what the whole read gives: the same refusal, or the same units, with
//    the same text and places in each target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/utf8_check.h"
#include "fuzz/fuzz_check.h"
#include "texts/xliff_format.h"
#include "texts/xml_reader.h"

namespace {

using namespace textdump;

struct checker {
    explicit checker(std::span<const std::uint8_t> d)
        : document(d), first(reinterpret_cast<const char*>(d.data())) {}

    std::span<const std::uint8_t> document;
    const char* first;
    xml::position last_place;
    std::uint32_t last_offset = 0;

    bool inside(std::string_view v) const {
        return v.empty() || (v.data() >= first && v.data() + v.size() <= first + document.size());
    }

    void check_place(std::uint32_t offset) {
        FUZZ_CHECK(offset <= document.size());
        FUZZ_CHECK(offset >= last_offset);
        const xml::position at = xml::position_of(document, offset);
        FUZZ_CHECK(at.line >= 1 && at.column >= 1);
        FUZZ_CHECK(at.line > last_place.line ||
                   (at.line == last_place.line && at.column >= last_place.column));
        last_place = at;
        last_offset = offset;
    }

    void check_raw(const xml::raw_text& raw) {
        FUZZ_CHECK(inside(raw.bytes));
        FUZZ_CHECK(raw.bytes.empty() || raw.bytes.data() - first == raw.offset);
        std::string utf8;
        xml::append_utf8(raw, utf8);
        FUZZ_CHECK(first_not_utf8({reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                   utf8.size()}) == utf8.size());
        // A plain run's bytes are its text.
        FUZZ_CHECK(!raw.plain || (!raw.cdata && !raw.attribute && utf8 == raw.bytes));
        std::u16string units;
        xml::append_units(raw, units);
        std::u16string from_utf8;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<std::uint8_t>(utf8[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) {
                c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
            }
            FUZZ_CHECK(c == 0x09 || c == 0x0A || c == 0x0D ||
                       (c >= 0x20 && c != 0xFFFE && c != 0xFFFF));
            if (c >= 0x10000) {
                from_utf8 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                from_utf8 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                from_utf8 += static_cast<char16_t>(c);
            }
            i += n;
        }
        FUZZ_CHECK(units == from_utf8);
        std::u16string counted = u"x";
        std::vector<std::uint32_t> offsets{0};
        xml::append_units(raw, counted, &offsets);
        FUZZ_CHECK(counted.substr(1) == units);
        FUZZ_CHECK(offsets.size() == counted.size());
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            FUZZ_CHECK(offsets[i] >= raw.offset && offsets[i] < raw.offset + raw.bytes.size());
            FUZZ_CHECK(i == 1 || offsets[i] >= offsets[i - 1]);
        }
    }

    void check_name(const xml::name& n) {
        FUZZ_CHECK(!n.local.empty());
        FUZZ_CHECK(inside(n.local));
        FUZZ_CHECK(n.local.find(':') == std::string_view::npos);
    }
};

struct collected final : xliff::unit_consumer {
    std::vector<xliff::streamed_unit> units;
    std::vector<std::string> names;

    void take(const xliff::streamed_unit& u) override {
        units.push_back(u);
        names.emplace_back(u.name);
    }
};

void check_streamed(std::span<const std::uint8_t> document) {
    texts_problem whole_problem;
    const std::optional<xliff::xliff_file> whole = xliff::xliff_file::read(document, whole_problem);
    texts_problem streamed_problem;
    collected each;
    const std::optional<xliff::xliff_file> streamed =
        xliff::xliff_file::read(document, streamed_problem, each);
    FUZZ_CHECK(whole.has_value() == streamed.has_value());
    if (!whole) {
        FUZZ_CHECK(whole_problem.line == streamed_problem.line &&
                   whole_problem.column == streamed_problem.column &&
                   whole_problem.what == streamed_problem.what);
        return;
    }
    FUZZ_CHECK(each.units.size() == whole->units().size());
    std::u16string placed;
    std::u16string read;
    for (std::size_t i = 0; i < each.units.size(); ++i) {
        const xliff::streamed_unit& s = each.units[i];
        const xliff::xliff_unit& u = whole->units()[i];
        FUZZ_CHECK(s.offset == u.offset && s.line == u.line && each.names[i] == u.name &&
                   s.named_by_id == u.named_by_id && s.fuzzy == u.fuzzy &&
                   s.obsolete == u.obsolete && s.translated == !whole->empty(u.target));
        if (!s.translated) {
            continue;
        }
        streamed->placed_units(s.first, s.last, s.direct, placed);
        whole->text_units(u.target, read);
        FUZZ_CHECK(placed == read);
        for (const std::size_t index : {std::size_t{0}, read.size() / 2, read.size()}) {
            FUZZ_CHECK(streamed->placed_position(s.first, s.last, s.direct, index) ==
                       whole->position(u.target, index));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> document(data, size);
    check_streamed(document);
    checker check(document);
    xml::reader reader(document);
    xml::event e;
    texts_problem problem;
    std::vector<xml::name> open;
    bool root_seen = false;
    for (;;) {
        if (!reader.next(e, problem)) {
            FUZZ_CHECK(problem.line >= 1 && problem.column >= 1 && !problem.what.empty());
            texts_problem again;
            FUZZ_CHECK(!reader.next(e, again));
            FUZZ_CHECK(again.what == problem.what && again.line == problem.line &&
                       again.column == problem.column);
            return 0;
        }
        switch (e.kind) {
            case xml::event_kind::start:
                check.check_place(e.offset);
                FUZZ_CHECK(!root_seen || !open.empty());
                FUZZ_CHECK(e.offset < size && data[e.offset] == '<');
                check.check_name(e.element);
                open.push_back(e.element);
                root_seen = true;
                FUZZ_CHECK(e.depth == open.size());
                for (std::size_t i = 0; i < e.attributes.size(); ++i) {
                    check.check_name(e.attributes[i].attribute_name);
                    FUZZ_CHECK(e.attributes[i].value.attribute && !e.attributes[i].value.cdata);
                    check.check_raw(e.attributes[i].value);
                    for (std::size_t j = 0; j < i; ++j) {
                        FUZZ_CHECK(
                            !(e.attributes[i].attribute_name == e.attributes[j].attribute_name));
                    }
                }
                break;
            case xml::event_kind::end:
                check.check_place(e.offset);
                FUZZ_CHECK(!open.empty());
                FUZZ_CHECK(e.element == open.back());
                FUZZ_CHECK(e.depth == open.size());
                open.pop_back();
                break;
            case xml::event_kind::text:
                check.check_place(e.offset);
                FUZZ_CHECK(!open.empty() && e.depth == open.size());
                FUZZ_CHECK(!e.text.bytes.empty() && !e.text.attribute);
                FUZZ_CHECK(e.text.offset >= e.offset);
                check.check_raw(e.text);
                break;
            case xml::event_kind::done:
                FUZZ_CHECK(root_seen && open.empty());
                FUZZ_CHECK(e.offset == size && e.depth == 0);
                check.check_place(e.offset);
                FUZZ_CHECK(reader.next(e, problem) && e.kind == xml::event_kind::done);
                return 0;
        }
    }
}

// A strict reader of XML 1.0 documents in UTF-8, with namespaces, as a
// stream of events over the document's bytes.
//
// It refuses every document that is not well-formed, naming the line and
// column of the fault, and also every document type declaration: no entity
// is expanded beyond the five predefined ones and character references. A
// document must be UTF-8 (a byte-order mark is taken; an encoding
// declaration other than UTF-8 is refused). Names are read by namespace URI,
// never by prefix.
//
// Line ends are normalized as XML has them: CR LF and a lone CR read as LF,
// in text and attribute values alike (a character reference stays what it
// names). Attribute values are normalized: a literal tab, LF or CR is a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "texts/text_entry.h"

namespace textdump::xml {

// An element's or an attribute's name: the namespace URI it is in (empty for
// none) and its local part. Views into the document or the reader's own
// storage, valid as long as the reader.
struct name {
    std::string_view uri;
    std::string_view local;

    friend bool operator==(const name&, const name&) = default;
};

// A piece of the document as it lies there: a text's or attribute value's
// raw bytes, references not yet resolved, and where they start.
struct raw_text {
    std::string_view bytes;
    std::uint32_t offset = 0;  // of bytes[0] in the document
    bool cdata = false;        // a CDATA section's content: taken literally
    bool attribute = false;    // an attribute value: whitespace normalized
    // Character data without a reference or a CR: its bytes are its UTF-8.
    bool plain = false;
};

struct attribute {
    name attribute_name;
    raw_text value;
};

enum class event_kind : std::uint8_t {
    start,  // an element's start tag (an empty-element tag gives start, then end)
    end,    // its end tag
    text,   // character data or a CDATA section, between markup
    done,   // the end of the document, after its root element
};

struct event {
    event_kind kind = event_kind::done;
    name element;                           // start and end
    std::span<const attribute> attributes;  // start: valid until the next call of `next`
    raw_text text;                          // text
    std::uint32_t offset = 0;               // where the event's markup or text starts
    std::uint32_t depth = 0;                // of the element; the root is 1
};

class reader {
  public:
    // `document` must outlive the reader. `passed`, if given, is told as
    // the check that the document is UTF-8, made before the first event,
    // goes through it.
    explicit reader(std::span<const std::uint8_t> document, bytes_passed* passed = nullptr);
    ~reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    // The next event. On a fault returns false and fills `problem` with the
    // fault's line and column; every later call returns false again. Comments,
    // processing instructions and the XML declaration give no event. Every
    // byte of the document up to `done` has been checked when `done` comes;
    // after `done`, every call gives `done` again.
    //
    // Namespace declarations (xmlns, xmlns:p) are read, not handed out among
    // an element's attributes. A text event is a run of character data up to
    // the next markup, or a CDATA section's content; neither is ever empty,
    // and whitespace between elements comes as text too. A text's depth is
    // that of the element it lies in; `done` has depth 0 and the document's
    // size as its offset. An empty-element tag's end has the tag's offset.
    bool next(event& e, texts_problem& problem);

  private:
    struct state;
    std::unique_ptr<state>
        state_;  // the document, where the reading is, and the reader's own storage
};

// The text of `raw` with every reference resolved and line ends and
// attribute whitespace normalized, appended: as UTF-8, or as UTF-16 units.
// `raw` must come from a reader's event of the same document, which has
// checked it. With `unit_offsets`, for each unit appended, the document
// offset of the character (or reference) it comes from is appended too.
void append_utf8(const raw_text& raw, std::string& out);
void append_units(const raw_text& raw, std::u16string& out,
                  std::vector<std::uint32_t>* unit_offsets = nullptr);

// The line and column (in characters, from 1) of document offset `offset`.
struct position {
    std::size_t line = 1;
    std::size_t column = 1;
};
position position_of(std::span<const std::uint8_t> document, std::uint32_t offset);

// The XML namespace's URI, bound to the prefix "xml" in every document.
inline constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";

}  // namespace textdump::xml

// The XML reader: the events of well-formed documents, the faults it refuses
// with their places, line-end and attribute-value normalization, references,
// deep nesting and the bound on a document's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "texts/xml_reader.h"

namespace textdump::xml {
namespace {

// The span only points at the text's bytes, so the text has to outlive the span and any reader
// built on it. The callers here pass literals, named strings or temporaries that last until the
// whole expression is done.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// append_utf8 adds to what the string already holds, so it starts from an empty one. The result is
// the text as a program would see it, with references and line ends replaced, not the bytes of the
// document.
std::string resolved(const raw_text& raw) {
    std::string out;
    append_utf8(raw, out);
    return out;
}

// The braces stay even when the name has no namespace, so "{}a" and "{urn:d}a" cannot be mistaken
// for each other. The prefix is left out: two prefixes bound to one URI give the same string.
std::string name_of(const name& n) {
    return "{" + std::string(n.uri) + "}" + std::string(n.local);
}

// The events as one line: <{uri}local {uri}attr=value ...>, </{uri}local>,
// 'text' (or [cdata]) and $ for the end of the document; or the fault.
std::string events_of(std::string_view document) {
    // The loop below has two ways out: next returns false at a fault, or it gives the done event.
    // A sound document therefore ends in "$" and a refused one in "! line:column reason", and a
    // table can hold either kind.
    reader r(bytes_of(document));
    event e;
    texts_problem problem;
    std::string out;
    for (;;) {
        if (!r.next(e, problem)) {
            // What was read before the fault stays in front of it, so a test can also check that
            // the events up to there were given. For "<a>&foo;</a>" the line starts "<{}a>! 1:4".
            return out + "! " + std::to_string(problem.line) + ":" +
                   std::to_string(problem.column) + " " + problem.what;
        }
        switch (e.kind) {
            case event_kind::start:
                out += "<" + name_of(e.element);
                for (const attribute& a : e.attributes) {
                    out += " " + name_of(a.attribute_name) + "=" + resolved(a.value);
                }
                out += ">";
                break;
            case event_kind::end:
                out += "</" + name_of(e.element) + ">";
                break;
            case event_kind::text:
                // A CDATA section and ordinary text resolve to the same kind of string, so the
                // brackets are what shows the cdata flag. Each text event gets its own marks,
                // which makes a split visible: text on both sides of a comment comes out as 'x''y'
                // and not as 'xy'.
                out += e.text.cdata ? "[" + resolved(e.text) + "]" : "'" + resolved(e.text) + "'";
                break;
            case event_kind::done:
                return out + "$";
        }
    }
}

// Each document is compared with its whole line of events, so an extra, missing or misplaced event
// fails as surely as a wrong name. An empty element such as <a/> is expected to give a start and
// an end, exactly like <a></a>.
TEST(XmlReader, GivesTheEventsOfWellFormedDocuments) {
    const struct {
        std::string_view document;
        std::string_view events;
    } cases[] = {
        {"<a/>", "<{}a></{}a>$"},
        {"<a></a >", "<{}a></{}a>$"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a/>\n",
         "<{}a></{}a>$"},
        {"<?xml version='1.0'?><a b='1' c=\"2\"/>", "<{}a {}b=1 {}c=2></{}a>$"},
        // Namespaces by URI: the default one for elements, not attributes.
        {"<x xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"><p:y/><z/></x>",
         "<{urn:d}x {}a=1 {urn:p}b=2><{urn:p}y></{urn:p}y><{urn:d}z></{urn:d}z></{urn:d}x>$"},
        // A declaration after the name it binds, in the same tag.
        {"<p:x p:a=\"1\" xmlns:p=\"urn:p\"/>", "<{urn:p}x {urn:p}a=1></{urn:p}x>$"},
        // Rebinding in an inner element, and back after it.
        {"<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\"/><p:c/></p:a>",
         "<{urn:1}a><{urn:2}b></{urn:2}b><{urn:1}c></{urn:1}c></{urn:1}a>$"},
        // The default namespace undeclared, and back after it.
        {"<a xmlns=\"urn:d\"><b xmlns=\"\"><c/></b><d/></a>",
         "<{urn:d}a><{}b><{}c></{}c></{}b><{urn:d}d></{urn:d}d></{urn:d}a>$"},
        // The xml prefix, declared or not.
        {"<a xml:lang=\"vi\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>",
         "<{}a {http://www.w3.org/XML/1998/namespace}lang=vi></{}a>$"},
        // A namespace URI with references and whitespace, resolved.
        {"<p:a xmlns:p=\"urn:&#x61;&amp;b\"/>", "<{urn:a&b}a></{urn:a&b}a>$"},
        // Comments and processing instructions split text, CDATA is apart,
        // an empty CDATA section gives nothing.
        {"<a>x<!-- c -->y<?pi data?>z<![CDATA[<&>]]><![CDATA[]]>w</a>",
         "<{}a>'x''y''z'[<&>]'w'</{}a>$"},
        // White space between elements is text too; outside the root it is not.
        {" \n<a>\n <b/>\n</a>\n ", "<{}a>'\n '<{}b></{}b>'\n'</{}a>$"},
        {"<!-- before --><?pi?><a/><!-- after --><?pi x?>", "<{}a></{}a>$"},
        {"<a>]]&gt; ] ]] ]&gt;</a>", "<{}a>']]> ] ]] ]>'</{}a>$"},
        {"<a>&#x1F600;&#128512;&amp;&lt;&gt;&quot;&apos;&#0000065;</a>",
         "<{}a>'\xF0\x9F\x98\x80\xF0\x9F\x98\x80&<>\"'A'</{}a>$"},
        // Names beyond ASCII.
        {"<\xC3\xA9l\xC3\xA8ve na\xC3\xAFve=\"1\" a\xC2\xB7-.9=\"\"/>",
         "<{}\xC3\xA9l\xC3\xA8ve {}na\xC3\xAFve=1 {}a\xC2\xB7-.9=></{}\xC3\xA9l\xC3\xA8ve>$"},
        {"<?xml version=\"1.1\" encoding=\"utf-8\"?><a/>", "<{}a></{}a>$"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(events_of(c.document), c.events) << c.document;
    }
}

TEST(XmlReader, RefusesFaultsWithTheirPlace) {
    const struct {
        std::string_view document;
        std::string_view fault;  // line:column and reason
    } cases[] = {
        {"", "1:1 no root element: the document ends before one"},
        {"<a><b></a>", "1:7 mismatched end tag: expected </b>, found </a>"},
        {"<a>\n  <target>x</source>",
         "2:12 mismatched end tag: expected </target>, found </source>"},
        {"<a>", "1:4 the document ends inside the element <a>, before its end tag"},
        {"<a>&foo;</a>",
         "1:4 undefined entity &foo; (only &amp; &lt; &gt; &quot; &apos; and character "
         "references are read)"},
        {"<a>&amp</a>", "1:8 the reference &amp without its ';'"},
        {"<a>& b</a>", "1:4 a '&' that starts no reference (a '&' is written &amp;)"},
        {"<a>&#0;</a>", "1:4 the reference &#0; to a character that XML does not allow"},
        {"<a>&#xD800;</a>", "1:4 the reference &#xD800; to a character that XML does not allow"},
        {"<a>&#x110000;</a>",
         "1:4 the reference &#x110000; to a character that XML does not allow"},
        {"<a>&#xFFFE;</a>", "1:4 the reference &#xFFFE; to a character that XML does not allow"},
        {"<a>&#X41;</a>",
         "1:6 a character reference &#... that is not decimal digits and ';' (hexadecimal ones "
         "start &#x)"},
        {"<!DOCTYPE a><a/>", "1:1 document type declarations are not read"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
         "2:1 document type declarations are not read"},
        {"<x:a/>", "1:2 unbound prefix 'x'"},
        {"<a x:b=\"1\"/>", "1:4 unbound prefix 'x'"},
        {"<a b=\"1\" b=\"2\"/>", "1:10 the attribute 'b' twice in one start tag"},
        {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>",
         "1:36 the attribute 'q:b' twice (by its namespace, {u}b) in one start tag"},
        {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>",
         "1:16 the namespace declaration xmlns:p twice in one start tag"},
        {"<a b=\"x<y\"/>", "1:8 '<' in an attribute's value (it is written &lt;)"},
        {"<a>x]]>y</a>", "1:5 ']]>' in text (it is written ]]&gt;)"},
        {"<a><!-- x -- y --></a>", "1:11 '--' inside a comment"},
        {"<a><!-- x ---></a>", "1:11 '--' inside a comment"},
        {"<a><?xml version=\"1.0\"?></a>",
         "1:4 an XML declaration after the start of the document"},
        {" <?xml version=\"1.0\"?><a/>", "1:2 an XML declaration after the start of the document"},
        {"<?XmL x?><a/>", "1:1 the processing instruction target 'XmL', which is reserved"},
        {"<?xml?><a/>", "1:1 an XML declaration without its version"},
        {"<?xml encoding=\"UTF-8\"?><a/>",
         "1:7 an XML declaration that does not start with its version"},
        {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>",
         "1:20 the XML declaration's parts are not apart: white space goes between"},
        {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>",
         "1:38 'encoding' where the XML declaration holds only version, encoding and "
         "standalone, in that order"},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
         "1:33 standalone='maybe' in the XML declaration, which takes only 'yes' or 'no'"},
        {"<?xml version=\"1 0\"?><a/>", "1:17 the character ' ' in the XML declaration's version"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "1:31 the encoding 'ISO-8859-1', which is not read: the document must be UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"1x\"?><a/>",
         "1:31 the character '1' in the XML declaration's encoding"},
        {"<a/><b/>", "1:5 a second root element (a document has one)"},
        {"<a/>x", "1:5 text after the root element"},
        {"x<a/>", "1:1 text before the root element"},
        {"<a/><![CDATA[x]]>", "1:5 '<!' that starts no comment"},
        {"<a xmlns:p=\"\"/>", "1:4 xmlns:p=\"\": namespaces in XML 1.0 cannot undeclare a prefix"},
        {"<a xmlns:xml=\"urn:x\"/>",
         "1:4 the prefix 'xml' bound to another namespace than "
         "http://www.w3.org/XML/1998/namespace"},
        {"<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
         "1:4 the XML namespace bound to the prefix 'p' (only 'xml' is)"},
        {"<a xmlns=\"http://www.w3.org/XML/1998/namespace\"/>",
         "1:4 the XML namespace declared as the default namespace"},
        {"<a xmlns:xmlns=\"urn:x\"/>",
         "1:4 the prefix 'xmlns' declared (it is reserved for namespace declarations)"},
        {"<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>",
         "1:4 the namespace http://www.w3.org/2000/xmlns/ declared (it is reserved for "
         "namespace declarations)"},
        {"<xmlns:a/>",
         "1:2 an element named with the prefix 'xmlns' (it is reserved for namespace "
         "declarations)"},
        {"<a:b:c/>", "1:5 an element's name with a second colon"},
        {"<a: b=\"1\"/>", "1:4 an element's name with nothing after its colon"},
        {"<:a/>", "1:2 an element's name that starts with a colon"},
        {"<?p:q x?><a/>",
         "1:4 a colon in a processing instruction's target, which namespaces do "
         "not allow"},
        {"< a/>", "1:2 the character ' ' where an element's name should start"},
        {"<a b=\"1\"c=\"2\"/>", "1:9 attributes that are not apart: white space goes between"},
        {"<a b/>", "1:5 the attribute 'b' without '=' and a value"},
        {"<a b=1/>", "1:6 the value of the attribute 'b' not in quotes"},
        {"<a/ >", "1:3 '/' in a start tag, not followed by '>'"},
        {"<a>\x01</a>", "1:4 the character U+0001, which XML does not allow"},
        {"<a>\xC3\xA9\xEF\xBF\xBE</a>",
         "1:5 the character U+FFFE '\xEF\xBF\xBE', which XML does "
         "not allow"},
        {"<a><!-- \x0B --></a>", "1:9 the character U+000B, which XML does not allow"},
        {"<a b=\"\x1F\"/>", "1:7 the character U+001F, which XML does not allow"},
        {"<a><![CDATA[\x7F\x08]]></a>", "1:14 the character U+0008, which XML does not allow"},
        {"<a>\xC0\x80</a>", "1:4 bytes that are not UTF-8"},
        {"<a>\xED\xA0\x80</a>", "1:4 bytes that are not UTF-8"},
        {"<a>\xF4\x90\x80\x80</a>", "1:4 bytes that are not UTF-8"},
        {"<a>\xE1\xBA</a>", "1:4 bytes that are not UTF-8"},
        // The first fault in the document comes first, before bytes past it.
        {"<a>&bad;\xFF</a>",
         "1:4 undefined entity &bad; (only &amp; &lt; &gt; &quot; &apos; and character "
         "references are read)"},
        {"<\xC4\xB3/>", "1:2 the character U+0133 '\xC4\xB3' where an element's name should start"},
        {"<a\xF0\x90\x80\x80/>",
         "1:3 the character U+10000 '\xF0\x90\x80\x80' in an element's name"},
        {"<a><![CDATA[x]]</a>",
         "1:20 the document ends inside a CDATA section, which started at "
         "line 1, column 4"},
        {"<a><!-- x", "1:10 the document ends inside a comment, which started at line 1, column 4"},
        {"\r\n\r\n<a>\xC3\xA9\xC3\xA9&x;</a>",
         "3:6 undefined entity &x; (only &amp; &lt; &gt; &quot; &apos; and character references "
         "are read)"},
    };
    for (const auto& c : cases) {
        const std::string events = events_of(c.document);
        // Only the fault is compared here, since the events before it differ from case to case.
        // The marker is two characters long, hence the + 2 below.
        const std::size_t fault = events.find("! ");
        // This has to stop the test and not merely note a failure: npos + 2 wraps round to 1, and
        // the comparison would go on with a meaningless piece of the events.
        ASSERT_NE(fault, std::string::npos) << c.document << " gave " << events;
        EXPECT_EQ(events.substr(fault + 2), c.fault) << c.document;
    }
}

TEST(XmlReader, NormalizesLineEndsAndAttributeWhitespace) {
    // Text and CDATA: CR LF and a lone CR read as LF; a reference stays
    // what it names.
    EXPECT_EQ(events_of("<a>1\r\n2\r3\n4&#13;&#10;5\r</a>"), "<{}a>'1\n2\n3\n4\r\n5\n'</{}a>$");
    // Inside CDATA an ampersand starts no reference, so "&#13;" stays five characters, while the
    // literal CR LF and the lone CR around it still become LF.
    EXPECT_EQ(events_of("<a><![CDATA[1\r\n2\r3&#13;]]></a>"), "<{}a>[1\n2\n3&#13;]</{}a>$");
    // A CR before markup is a lone one.
    EXPECT_EQ(events_of("<a>x\r<!---->\ny</a>"), "<{}a>'x\n''\ny'</{}a>$");
    // Attribute values: a literal tab, LF, CR or CR LF is one space; a
    // referenced one stays.
    EXPECT_EQ(events_of("<a b=\"1\t2\n3\r4\r\n5&#9;&#10;&#13;6\"/>"),
              "<{}a {}b=1 2 3 4 5\t\n\r6></{}a>$");
}

// All events of a document, which must be well-formed.
std::vector<event> all_events(reader& r) {
    // The events are copied, but the names and texts in them are views into the document and into
    // the reader's own storage. That is why the caller passes its reader in and has to keep it for
    // as long as it looks at the events.
    std::vector<event> events;
    event e;
    texts_problem problem;
    while (r.next(e, problem)) {
        // The done event is kept too, so the sizes the tests expect are one more than the tags and
        // texts: "<a/>" gives three events.
        events.push_back(e);
        if (e.kind == event_kind::done) {
            return events;
        }
    }
    // Reached only by a fault. The failure does not stop the test, and the list returned is
    // shorter than expected, so the tests that index into it assert its size first.
    ADD_FAILURE() << problem.what;
    return events;
}

// The offsets count bytes from the start of the document, one for each UTF-16 unit. The letter of
// two bytes is at 3, the reference of nine bytes at 5, the CR LF at 14, &amp; at 16 and the last
// character at 21. A character beyond U+FFFF gives two units, and both carry its one offset, so 5
// and 21 appear twice.
TEST(XmlReader, AppendsUnitsWithTheOffsetOfEachCharacter) {
    const std::string_view document = "<a>\xC3\xA9&#x1F600;\r\n&amp;\xF0\x9D\x84\x9E</a>";
    reader r(bytes_of(document));
    const std::vector<event> events = all_events(r);
    // Start, text, end and done: neither the references nor the line end split the text into
    // several events.
    ASSERT_EQ(events.size(), 4U);
    ASSERT_EQ(events[1].kind, event_kind::text);
    const raw_text& text = events[1].text;
    EXPECT_EQ(text.offset, 3U);
    std::u16string units;
    std::vector<std::uint32_t> offsets;
    append_units(text, units, &offsets);
    EXPECT_EQ(units, u"\u00E9\U0001F600\n&\U0001D11E");
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{3, 5, 5, 14, 16, 21, 21}));
    // Starting from a string that is not empty shows that the units are added after what is there.
    // The offsets are left out in this call, and the units must come out the same without them.
    std::u16string plain = u"x";
    append_units(text, plain);
    EXPECT_EQ(plain, u"x\u00E9\U0001F600\n&\U0001D11E");
}

// Texts and attribute values of every length up to well past sixteen
// bytes, of letters of one to four bytes, references and white space in
// runs no block of the reader lines up with, near the start of the document
// and far from it, and at the very end of a document: the units they give,
// with and without offsets, are those their pieces stand for.
TEST(XmlReader, AppendsTheUnitsOfMixedTextsOfEveryLength) {
    // The first eight pieces are letters and the last five are references and white space; the
    // draw below relies on that order. Each piece must give the same units whatever stands beside
    // it. A lone CR would break that, because with the "\n" piece after it the two would read as
    // one line end.
    const struct {
        std::string_view bytes;
        std::u16string_view in_text;
        std::u16string_view in_value;
    } pieces[] = {
        {"a", u"a", u"a"},
        {"Z", u"Z", u"Z"},
        {"\xC3\xA9", u"\u00E9", u"\u00E9"},
        {"\xD0\x96", u"\u0416", u"\u0416"},
        {"\xE1\xBB\x9B", u"\u1EDB", u"\u1EDB"},
        {"\xE0\xA4\x85", u"\u0905", u"\u0905"},
        {"\xEF\xBD\xA1", u"\uFF61", u"\uFF61"},
        {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"&amp;", u"&", u"&"},
        {"&#x1D11E;", u"\U0001D11E", u"\U0001D11E"},
        {"\r\n", u"\n", u" "},
        {"\t", u"\t", u" "},
        {"\n", u"\n", u" "},
    };
    // A fixed seed gives the same documents on every run, so a failure can be repeated. The
    // multiplication wraps at 32 bits as unsigned arithmetic does, and the upper half is returned
    // because the low bits of such a generator repeat after a short period.
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    for (const std::string_view before :
         {"<a", "<?a long instruction that puts the texts far in?><a"}) {
        // The count is of pieces, not bytes. A piece is one to nine bytes long, so even the same
        // count gives texts of quite different lengths from one round to the next.
        for (std::size_t count = 1; count <= 40; ++count) {
            for (int round = 0; round < 8; ++round) {
                std::string bytes;
                std::u16string in_text;
                std::u16string in_value;
                // Letters most often, as texts have them.
                for (std::size_t k = 0; k < count; ++k) {
                    // Each piece takes two draws: the first decides, two times in three, to choose
                    // among the eight letters only, and otherwise among all thirteen. Letters thus
                    // make up about 87 % of the pieces, which leaves runs of them between the
                    // references and line ends.
                    const std::size_t which = next() % 3 != 0 ? next() % 8 : next() % 13;
                    bytes += pieces[which].bytes;
                    in_text += pieces[which].in_text;
                    in_value += pieces[which].in_value;
                }
                // The same bytes serve as the attribute's value and as the element's text, so one
                // document checks both ways of treating white space. No piece holds a quote or a
                // '<', either of which would end the value or the text early.
                const std::string document =
                    std::string(before) + " v=\"" + bytes + "\">" + bytes + "</a>";
                reader r(bytes_of(document));
                const std::vector<event> events = all_events(r);
                // The processing instruction in the longer opening gives no event of its own, so
                // both openings lead to the same four: start, text, end and done.
                ASSERT_EQ(events.size(), 4U) << document;
                ASSERT_EQ(events[0].attributes.size(), 1U);
                for (const auto& [raw, expected] :
                     {std::pair{events[0].attributes[0].value, in_value},
                      std::pair{events[1].text, in_text}}) {
                    // The leading x must survive, and the units must follow it directly. The
                    // second call below starts empty and asks for offsets as well; both calls have
                    // to give the same units.
                    std::u16string units = u"x";
                    append_units(raw, units);
                    EXPECT_EQ(units, u"x" + expected) << document;
                    std::u16string counted;
                    std::vector<std::uint32_t> offsets;
                    append_units(raw, counted, &offsets);
                    EXPECT_EQ(counted, expected) << document;
                }
                // The same text as the last of a document cut short after
                // it, in a buffer of exactly its bytes: its units read no
                // byte past the document.
                const std::string cut = std::string(before) + ">" + bytes + "<";
                // A std::string keeps a zero after its last character, where a read one byte too
                // far would go unnoticed. The vector holds the bytes of the cut document and no
                // terminator.
                const std::vector<std::uint8_t> exact(cut.begin(), cut.end());
                reader short_reader(exact);
                event e;
                texts_problem problem;
                // Just two events are taken. The '<' at the end closes the text, so the reader can
                // give it whole; a further call would run into the end of the document.
                ASSERT_TRUE(short_reader.next(e, problem) && e.kind == event_kind::start);
                ASSERT_TRUE(short_reader.next(e, problem) && e.kind == event_kind::text) << cut;
                std::u16string units;
                append_units(e.text, units);
                EXPECT_EQ(units, in_text) << cut;
            }
        }
    }
}

// The root has depth 1, a text has the depth of the element around it, and an end has the depth of
// its start. The end of <b/>, which has no tag of its own, is placed at the start tag's offset, 5.
// The done event lies at the document's length, 20, with depth 0.
TEST(XmlReader, GivesOffsetsAndDepths) {
    const std::string_view document = "<a>\n <b c=\"1\"/>t</a>";
    reader r(bytes_of(document));
    const std::vector<event> events = all_events(r);
    const struct {
        event_kind kind;
        std::uint32_t offset;
        std::uint32_t depth;
    } expected[] = {{event_kind::start, 0, 1}, {event_kind::text, 3, 1},  {event_kind::start, 5, 2},
                    {event_kind::end, 5, 2},   {event_kind::text, 15, 1}, {event_kind::end, 16, 1},
                    {event_kind::done, 20, 0}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(events[i].offset, expected[i].offset) << i;
        EXPECT_EQ(events[i].depth, expected[i].depth) << i;
    }
    EXPECT_EQ(events[2].attributes.size(), 1U);
    // A value's offset is that of its first byte inside the quotes: <b starts at 5, the opening
    // quote is at 10 and the value at 11. The test for an empty list keeps a failure of the line
    // above from turning into a read outside it.
    EXPECT_EQ(events[2].attributes.empty() ? 0 : events[2].attributes[0].value.offset, 11U);
}

TEST(XmlReader, KeepsItsFaultAndItsEnd) {
    reader broken(bytes_of("<a>&x;</a>"));
    event e;
    texts_problem first;
    texts_problem again;
    ASSERT_TRUE(broken.next(e, first));
    EXPECT_FALSE(broken.next(e, first));
    // Asking again after a fault must not read on past it. The second problem is a fresh object,
    // so its text and column can only come from this call.
    EXPECT_FALSE(broken.next(e, again));
    EXPECT_EQ(again.what, first.what);
    EXPECT_EQ(again.column, first.column);

    reader whole(bytes_of("<a/>"));
    all_events(whole);
    // At this point e still holds the start event of the other reader, so finding done in it
    // proves that this call wrote it. A reader at its end goes on giving done and does not turn to
    // a fault.
    ASSERT_TRUE(whole.next(e, first));
    EXPECT_EQ(e.kind, event_kind::done);
}

// The URIs are looked at only after the whole document has been read. If the storage moved while
// it grew, the views taken early would by then point at bytes that are gone.
TEST(XmlReader, KeepsNamespaceUrisAsLongAsItself) {
    // A URI that a reference changes lives in the reader's own storage;
    // the later ones must not move the earlier.
    std::string document = "<r>";
    for (int i = 0; i < 1000; ++i) {
        document += "<p:e xmlns:p=\"urn:&#x41;" + std::to_string(i) + "\"/>";
    }
    document += "</r>";
    reader r(bytes_of(document));
    const std::vector<event> events = all_events(r);
    // The root's start, a start and an end for each of the 1000 elements, the root's end and done
    // make 2003. The start of element i is therefore event 1 + 2 * i.
    ASSERT_EQ(events.size(), 2003U);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(events[1 + 2 * i].element.uri, "urn:A" + std::to_string(i));
    }
}

// Each level also declares a prefix, so the bindings pile up as deep as the elements do, and the
// innermost <p:b/> has to find its prefix on top of 200000 of them. A reader that called itself
// for each level would risk running out of stack.
TEST(XmlReader, ReadsDeepNestingWithoutRecursion) {
    constexpr int depth = 200000;
    std::string document;
    for (int i = 0; i < depth; ++i) {
        document += "<a xmlns:p=\"urn:p\">";
    }
    document += "<p:b/>";
    for (int i = 0; i < depth; ++i) {
        document += "</a>";
    }
    reader r(bytes_of(document));
    event e;
    texts_problem problem;
    std::uint32_t deepest = 0;
    std::size_t ends = 0;
    // The events are counted as they pass and not collected, since only the depth and the number
    // of ends matter. The loop also stops at a fault, which is why the kind of the last event is
    // checked after it.
    while (r.next(e, problem) && e.kind != event_kind::done) {
        deepest = std::max(deepest, e.depth);
        ends += e.kind == event_kind::end;
    }
    EXPECT_EQ(e.kind, event_kind::done) << problem.what;
    // The 200000 nested elements and the <p:b/> inside them make 200001, both as the greatest
    // depth and as the number of ends.
    EXPECT_EQ(deepest, depth + 1U);
    EXPECT_EQ(ends, depth + 1U);
}

// A start tag written as an earlier one of its name is read by that one's
// shape; each of these differs from the earlier one where the shape would
// read it wrong, or is read rightly alike.
TEST(XmlReader, ReadsTagsWrittenAlikeAsTheFirstOfThem) {
    // In each case an earlier tag comes first and a later one resembles it. Where a tag that
    // declares p is followed by one that only uses it, the second must be refused at 1:35:
    // repeating the first tag's outcome would give it a namespace that is no longer bound.
    const struct {
        std::string_view document;
        std::string_view events;  // or the fault
    } cases[] = {
        {"<r><u a=\"1\" b=\"x\"/><u a=\"22\" b=\"\"/><u a=\"\xC3\xA9\" b=\"3\"/></r>",
         "<{}r><{}u {}a=1 {}b=x></{}u><{}u {}a=22 {}b=></{}u><{}u {}a=\xC3\xA9 "
         "{}b=3></{}u></{}r>$"},
        // A reference or white space in a value; another quote, other spaces.
        {"<r><u a=\"1\"/><u a=\"&lt;\"/><u a=\"x\ty\"/><u a='2'/><u  a=\"3\"/><u a=\"it's\"/></r>",
         "<{}r><{}u {}a=1></{}u><{}u {}a=<></{}u><{}u {}a=x y></{}u><{}u {}a=2></{}u>"
         "<{}u {}a=3></{}u><{}u {}a=it's></{}u></{}r>$"},
        // More attributes, fewer, none; empty or not.
        {"<r><u a=\"1\"/><u a=\"1\" b=\"2\"/><u/><u a=\"3\">t</u></r>",
         "<{}r><{}u {}a=1></{}u><{}u {}a=1 {}b=2></{}u><{}u></{}u><{}u {}a=3>'t'</{}u></{}r>$"},
        // A name that starts as the earlier one's.
        {"<r><u ab=\"1\"/><u abc=\"1\"/><uv ab=\"1\"/></r>",
         "<{}r><{}u {}ab=1></{}u><{}u {}abc=1></{}u><{}uv {}ab=1></{}uv></{}r>$"},
        // Names resolve in the bindings in force, which change between tags.
        {"<r xmlns:p=\"urn:1\"><p:u p:a=\"1\"/><s xmlns:p=\"urn:2\"><p:u p:a=\"1\"/></s>"
         "<p:u p:a=\"1\"/></r>",
         "<{}r><{urn:1}u {urn:1}a=1></{urn:1}u><{}s><{urn:2}u {urn:2}a=1></{urn:2}u></{}s>"
         "<{urn:1}u {urn:1}a=1></{urn:1}u></{}r>$"},
        {"<r xmlns=\"urn:1\"><u/><s xmlns=\"urn:2\"><u/></s><u/></r>",
         "<{urn:1}r><{urn:1}u></{urn:1}u><{urn:2}s><{urn:2}u></{urn:2}u></{urn:2}s>"
         "<{urn:1}u></{urn:1}u></{urn:1}r>$"},
        // A tag that declares a namespace is no shape for the next.
        {"<r><u xmlns:p=\"urn:1\" p:a=\"1\"/><u p:a=\"1\"/></r>",
         "<{}r><{}u {urn:1}a=1></{}u>! 1:35 unbound prefix 'p'"},
        {"<r><u xmlns=\"urn:1\"/><u/></r>", "<{}r><{urn:1}u></{urn:1}u><{}u></{}u></{}r>$"},
        // Faults in a tag written alike, with their places.
        {"<r><u a=\"1\" b=\"2\"/>\n<u a=\"1\" a=\"2\"/></r>",
         "<{}r><{}u {}a=1 {}b=2></{}u>'\n'! 2:10 the attribute 'a' twice in one start tag"},
        {"<r><u a=\"1\"/>\n<u a=\"x<y\"/></r>",
         "<{}r><{}u {}a=1></{}u>'\n'! 2:8 '<' in an attribute's value (it is written &lt;)"},
        {"<r><u a=\"1\"/>\n<u a=\"x&y;\"/></r>",
         "<{}r><{}u {}a=1></{}u>'\n'! 2:8 undefined entity &y; (only &amp; &lt; &gt; &quot; &apos; "
         "and character "
         "references are read)"},
        {"<r><u a=\"1\"/>\n<u a=\"\x01\"/></r>",
         "<{}r><{}u {}a=1></{}u>'\n'! 2:7 the character U+0001, which XML does not allow"},
        {"<r><u a=\"1\"/>\n<u a=\"\xEF\xBF\xBE\"/></r>",
         "<{}r><{}u {}a=1></{}u>'\n'! 2:7 the character U+FFFE '\xEF\xBF\xBE', which XML does not "
         "allow"},
        {"<r><u a=\"1\"/><u a=\"2\"",
         "<{}r><{}u {}a=1></{}u>! 1:22 the document ends inside the start tag of <u>"},
        {"<r><u a=\"1\"/><u a=\"2",
         "<{}r><{}u {}a=1></{}u>! 1:21 the document ends inside the value of the attribute 'a'"},
        {"<r><u a=\"1\"/><u a=\"2\xC3\"/></r>",
         "<{}r><{}u {}a=1></{}u>! 1:21 bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        // The events before a fault are part of the expected line, so the earlier tag must have
        // been read properly and the fault must belong to the later one.
        EXPECT_EQ(events_of(c.document), c.events) << c.document;
    }
}

// Every event of a document as one line per event, with its offset, depth
// and flags, and each attribute value's offset; text at depth 1 left out.
std::string placed_events_of(std::string_view document) {
    // Unlike events_of, this shows the bytes as they stand in the document, not resolved, so that
    // two ways of reading one tag can be compared down to the slice each of them points at.
    reader r(bytes_of(document));
    std::string out;
    event e;
    texts_problem problem;
    // The test for an empty line lets the first round run whatever kind a fresh event holds. From
    // then on the loop ends after the done event has been written out.
    while (e.kind != event_kind::done || out.empty()) {
        if (!r.next(e, problem)) {
            // The line and column are left out: the two documents compared below agree in their
            // offsets but not in their line ends.
            return out + "! " + problem.what;
        }
        const std::string at = "@" + std::to_string(e.offset) + "/" + std::to_string(e.depth);
        switch (e.kind) {
            case event_kind::start:
                out += "<" + name_of(e.element) + at;
                for (const attribute& a : e.attributes) {
                    // A "?" after the offset marks a value whose attribute flag is not set.
                    // Without the flag its white space would be treated as that of text.
                    out += " " + name_of(a.attribute_name) + "=" + std::string(a.value.bytes) +
                           "@" + std::to_string(a.value.offset) + (a.value.attribute ? "" : "?");
                }
                out += ">\n";
                break;
            case event_kind::end:
                out += "</" + name_of(e.element) + at + ">\n";
                break;
            case event_kind::text:
                // Directly inside the root the two documents differ on purpose, one with line ends
                // and the other with comments. Text there would make every comparison fail, so
                // only deeper text is written.
                if (e.depth > 1) {
                    out += "'" + std::string(e.text.bytes) + "'" + at + "@" +
                           std::to_string(e.text.offset) + (e.text.plain ? " plain" : "") +
                           (e.text.cdata ? " cdata" : "") + "\n";
                }
                break;
            case event_kind::done:
                out += "$" + at + "\n";
                break;
        }
    }
    return out;
}

TEST(XmlReader, ReadsSiblingsWrittenAlikeAsTheFirstOfThem) {
    // Siblings of one name, the later ones read by the record of an earlier
    // one where they are written alike; between them either white space or
    // a comment as long, after which each is read the whole way. Both must
    // give the same events at the same places.
    const std::string_view units[] = {
        "<u id=\"1\" n=\"a\"><s>text one</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"2\" n=\"b\"><s>text two</s>\n<t k=\"y\"/>\n</u>",
        "<u id=\"33\" n=\"\"><s>three</s>\n<t k=\"zz\"/>\n</u>",
        "<u id=\"&lt;4\" n=\"a&#x41;\"><s>a &amp; b &#233;</s>\n<t k=\"&quot;\"/>\n</u>",
        "<u id=\"5\" n=\"c\"><s>a\r\nb\rc</s>\r\n<t k=\"z\"/>\n</u>",
        "<u id=\"6\" n=\"d\"><s>a ] b ]] c ]</s>\n<t k=\"\"/>\n</u>",
        "<u id=\"7\" n=\"\xC3\xA9\"><s>\xE6\x97\xA5\xEF\xBC\xA1\xF0\x9F\x98\x80</s>\n<t "
        "k=\"\xEF\xBC\xA1\"/>\n</u>",
        "<u id=\"8\\t0\" n=\"e\n\r\"><s>tab\there</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"9\" n=\"f\"><s></s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"10\" n=\"g\"><s><![CDATA[x]]></s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"11\" n=\"h\"><s>x<!-- c -->y</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"12\" n=\"h\"><s>z<!-- c -->w</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"13\"><s>x</s></u>",
        "<u id=\"14\" n=\"i\"><s>back</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"15\" n=\"j\"><s>again</s>\n<t k=\"x\"/>\n</u>",
        "<u id='16' n=\"k\"><s>quote</s>\n<t k=\"x\"/>\n</u>",
        "<u id=\"17\" n=\"l\"><s>x</s>\n<t k=\"x\"></t>\n</u>",
        "<u id=\"18\" n=\"m\"><s>x</s>\n<t k=\"x\"/>\n</u >",
        "<u id=\"19\" n=\"n\"><s>x</s>\n<t k=\"x\"/>\n</u>",
        "<u/>",
        "<u/>",
        "<u/>",
        "<u id=\"20\" n=\"o\"><s>x</s>\n<t k=\"x\"/>\n</u>",
    };
    std::string spaced = "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\">";
    std::string apart = spaced;
    for (const std::string_view unit : units) {
        // Seven line ends here and the seven characters of an empty comment in the other document
        // keep every unit at the same offset in both, so the two lists of events can be compared
        // as they are.
        spaced += "\n\n\n\n\n\n\n";
        apart += "<!---->";
        spaced += unit;
        apart += unit;
    }
    spaced += "</r>";
    apart += "</r>";
    const std::string events = placed_events_of(spaced);
    EXPECT_EQ(events, placed_events_of(apart));
    // Two readings that failed alike would also be equal, so the length is checked too. A unit
    // like the first gives eleven line ends: nine events, two of which are texts that hold a line
    // end themselves. All the units together give 223, and the root's start and end and the done
    // event make 226.
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 226);
    // A sibling's record holds at its depth only.
    EXPECT_EQ(
        placed_events_of("<r>\n<u a=\"1\"/>\n<u a=\"2\"/>\n<x><u a=\"3\"/></x>\n<u a=\"4\"/></r>"),
        "<{}r@0/1>\n<{}u@4/2 {}a=1@10>\n</{}u@4/2>\n<{}u@15/2 {}a=2@21>\n</{}u@15/2>\n"
        "<{}x@26/2>\n<{}u@29/3 {}a=3@35>\n</{}u@29/3>\n</{}x@39/2>\n<{}u@44/2 {}a=4@50>\n"
        "</{}u@44/2>\n</{}r@54/1>\n$@58/0\n");
    // Inside elements that bind a prefix again, a record made outside them
    // does not hold, nor after them.
    const std::string_view rebound =
        "<r xmlns:p=\"urn:1\">\n<p:u p:a=\"1\">x</p:u>\n<p:u p:a=\"2\">y</p:u>\n<p:u "
        "p:a=\"3\">z</p:u>"
        "<s xmlns:p=\"urn:2\">\n<p:u p:a=\"4\">x</p:u>\n<p:u p:a=\"5\">y</p:u>\n<p:u "
        "p:a=\"6\">z</p:u>"
        "</s>\n<p:u p:a=\"7\">x</p:u>\n<p:u p:a=\"8\">y</p:u></r>";
    // The URI is part of every name shown, so a record carried into <s>, or out of it again, would
    // appear as urn:1 in place of urn:2 or the other way round. Several alike siblings in each
    // stretch give the reader the chance to use a record there.
    EXPECT_EQ(
        events_of(rebound),
        "<{}r>'\n'<{urn:1}u {urn:1}a=1>'x'</{urn:1}u>'\n'<{urn:1}u {urn:1}a=2>'y'</{urn:1}u>"
        "'\n'<{urn:1}u {urn:1}a=3>'z'</{urn:1}u><{}s>'\n'<{urn:2}u {urn:2}a=4>'x'</{urn:2}u>"
        "'\n'<{urn:2}u {urn:2}a=5>'y'</{urn:2}u>'\n'<{urn:2}u {urn:2}a=6>'z'</{urn:2}u></{}s>"
        "'\n'<{urn:1}u {urn:1}a=7>'x'</{urn:1}u>'\n'<{urn:1}u {urn:1}a=8>'y'</{urn:1}u></{}r>$");
    // Faults in a sibling written almost alike, with their places.
    const std::string head = "<r>\n<u a=\"1\"><s>x</s></u>\n<u a=\"2\"><s>y</s></u>\n";
    const struct {
        std::string_view unit;
        std::string_view fault;
    } faults[] = {
        {"<u a=\"3\"><s>a ]]> b</s></u>", "4:15 ']]>' in text (it is written ]]&gt;)"},
        {"<u a=\"3\"><s>a &b; c</s></u>",
         "4:15 undefined entity &b; (only &amp; &lt; &gt; &quot; &apos; and character "
         "references are read)"},
        {"<u a=\"3\"><s>a &#1; c</s></u>",
         "4:15 the reference &#1; to a character that XML does not allow"},
        {"<u a=\"3\"><s>a \x02 c</s></u>", "4:15 the character U+0002, which XML does not allow"},
        {"<u a=\"3\"><s>a \xEF\xBF\xBF c</s></u>",
         "4:15 the character U+FFFF '\xEF\xBF\xBF', which XML does not allow"},
        {"<u a=\"3<\"><s>x</s></u>", "4:8 '<' in an attribute's value (it is written &lt;)"},
        {"<u a=\"3\"><s>x</s></v>", "4:18 mismatched end tag: expected </u>, found </v>"},
        {"<u a=\"3\"><s>x\xC3</s></u>", "4:14 bytes that are not UTF-8"},
        {"<u a=\"3\"><s>x</s></u", "5:1 the end tag </u> goes on after its name"},
    };
    for (const auto& c : faults) {
        const std::string document = head + std::string(c.unit) + "\n</r>";
        const std::string got = events_of(document);
        // Only the fault is compared. The first '!' is its marker, as none of these documents has
        // one in a name or a text. Were there no fault at all, the position would wrap to 1 and
        // the comparison would still fail.
        EXPECT_EQ(got.substr(got.find('!') + 2), c.fault) << document;
    }
}

// With 500 different names the check for repeats has to find nothing, and with three more
// attributes it has to find the right one. Both need every name compared with all those before it,
// in whatever way the reader does that.
TEST(XmlReader, FindsARepeatedAttributeAmongMany) {
    std::string document = "<a";
    for (int i = 0; i < 500; ++i) {
        document += " a" + std::to_string(i) + "=\"\"";
    }
    const std::string all = events_of(document + "/>");
    EXPECT_TRUE(all.ends_with(" {}a499=></{}a>$")) << all.substr(all.size() - 100);
    // The first attribute that repeats an earlier one is named, where it is.
    const std::string repeated = events_of(document + " a7=\"y\" a250=\"x\" a7=\"z\"/>");
    // All the characters are ASCII, so columns and bytes agree: the added space is at size + 1 and
    // the name a7 at size + 2. The repeats of a250 and of a7 after it are not reported. No event
    // comes before the fault, because a start tag is given only when it is whole.
    EXPECT_EQ(repeated, "! 1:" + std::to_string(document.size() + 2) +
                            " the attribute 'a7' twice in one start tag");
}

// An event's offset is compared with 32-bit numbers throughout these tests, and such a number
// cannot hold the length of this document, which is 2 to the power of 32. The size also needs a
// std::size_t of more than 32 bits.
TEST(XmlReader, RefusesADocumentOf4GiB) {
    // Address space for one byte past the largest size, never touched: the
    // reader refuses by the size alone.
    const std::size_t size = std::size_t{1} << 32;
#ifdef _WIN32
    // Reserving takes address space but no memory, and any access to these pages stops the
    // program. A reader that looked at even the first byte would be caught.
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(memory, nullptr);
#else
    // PROT_NONE makes any read of the pages stop the program, and MAP_NORESERVE asks for no swap
    // space to be set aside for them, so the test does not need 4 GiB of memory.
    void* memory =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
#endif
    {
        // The inner block ends the reader's life before the pages it points at are given back.
        reader r({static_cast<const std::uint8_t*>(memory), size});
        event e;
        texts_problem problem;
        EXPECT_FALSE(r.next(e, problem));
        EXPECT_EQ(problem.what, "an XML document of 4 GiB or more");
        EXPECT_EQ(problem.line, 1U);
    }
#ifdef _WIN32
    // With MEM_RELEASE the size must be 0: the whole reservation is released by its first address.
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, size);
#endif
}

// The byte order mark takes up offsets 0 to 2 but no column, so the '<' at offset 3 is 1:1. CR LF,
// a lone CR and a lone LF each end one line. The letter at 8 is two bytes long but one column,
// which puts the x at offset 10 in column 2. The document is 17 bytes long, and an offset beyond
// that, such as 99, gives the same place as its end, 5:2.
TEST(XmlReader, FindsLinesAndColumns) {
    const std::string_view document = "\xEF\xBB\xBF<a>\r\n\xC3\xA9x\ry\n\r\nz";
    const struct {
        std::uint32_t offset;
        std::size_t line;
        std::size_t column;
    } cases[] = {{3, 1, 1},  {5, 1, 3},  {8, 2, 1},  {10, 2, 2}, {11, 2, 3},
                 {12, 3, 1}, {14, 4, 1}, {16, 5, 1}, {17, 5, 2}, {99, 5, 2}};
    for (const auto& c : cases) {
        const position at = position_of(bytes_of(document), c.offset);
        EXPECT_EQ(at.line, c.line) << c.offset;
        EXPECT_EQ(at.column, c.column) << c.offset;
    }
}

}  // namespace
}  // namespace textdump::xml

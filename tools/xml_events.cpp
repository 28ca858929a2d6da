// Prints an XML document's element tree as the XML reader reads it, in a
// form that another XML parser's tree can be written in too:
//
//   start {URI}LOCAL
//   attribute {URI}LOCAL=VALUE     (sorted by URI, then local name)
//   text TEXT                      (the characters up to the next tag)
//   end
//
// with every reference resolved, and in values and texts '\' written "\\",
// a tab "\t", a line feed "\n", a carriage return "\r" and any other
// control character "\xNN". A document the reader refuses gives one line
// "refused LINE:COLUMN REASON".
//
//   xml_events FILE
//   xml_events --batch < DOCUMENTS
//
// With --batch, standard input holds documents one after another, each after
// a line with its size in bytes, and each document's lines are followed by a
// line "=".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "texts/xml_reader.h"

namespace {

using namespace textdump;

void put_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", b);
            out += code;
        } else {
            out += ch;
        }
    }
}

void put_name(std::string& out, const xml::name& n) {
    out += '{';
    put_escaped(out, n.uri);
    out += '}';
    out += n.local;
}

std::string tree(const std::vector<std::uint8_t>& document) {
    xml::reader reader(document);
    xml::event e;
    texts_problem problem;
    std::string out;
    std::string text;
    bool in_text = false;
    const auto flush_text = [&] {
        if (in_text) {
            out += "text ";
            put_escaped(out, text);
            out += '\n';
            text.clear();
            in_text = false;
        }
    };
    for (;;) {
        if (!reader.next(e, problem)) {
            return "refused " + std::to_string(problem.line) + ":" +
                   std::to_string(problem.column) + " " + problem.what + "\n";
        }
        switch (e.kind) {
            case xml::event_kind::start: {
                flush_text();
                out += "start ";
                put_name(out, e.element);
                out += '\n';
                std::vector<std::pair<std::string, std::string>> attributes;
                for (const xml::attribute& a : e.attributes) {
                    std::string n;
                    put_name(n, a.attribute_name);
                    std::string value;
                    xml::append_utf8(a.value, value);
                    attributes.emplace_back(std::move(n), std::move(value));
                }
                std::sort(attributes.begin(), attributes.end());
                for (const auto& [n, value] : attributes) {
                    out += "attribute " + n + "=";
                    put_escaped(out, value);
                    out += '\n';
                }
                break;
            }
            case xml::event_kind::end:
                flush_text();
                out += "end\n";
                break;
            case xml::event_kind::text:
                xml::append_utf8(e.text, text);
                in_text = true;
                break;
            case xml::event_kind::done:
                flush_text();
                return out;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--batch") == 0) {
        std::string out;
        char line[64];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            const std::size_t size = std::strtoul(line, nullptr, 10);
            std::vector<std::uint8_t> document(size);
            if (std::fread(document.data(), 1, size, stdin) != size) {
                std::fprintf(stderr, "xml_events: a document shorter than its size\n");
                return 2;
            }
            out = tree(document) + "=\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: xml_events FILE | xml_events --batch < DOCUMENTS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "xml_events: cannot open '%s'\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> document((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
    const std::string out = tree(document);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

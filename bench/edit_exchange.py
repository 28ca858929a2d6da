#!/usr/bin/env python3
"""Every entry of a PO, CSV or XLIFF export translated: its translation set
to its original with the characters in reverse order (a "<U+XXXX>" form, an
XML reference or a placeholder counted as one character), as
bench/run_insert.sh does to the line format's texts.

    edit_exchange.py po|csv|xliff EXPORT EDITED

The PO file is read as textdump writes it (one keyword a line, a string of
several lines as "" and then its pieces); each msgstr is written on one
line. The CSV file is read and written with Python's csv module, every field
quoted, CR LF between records, with the byte-order mark. The XLIFF file is
read as textdump writes it (each unit's source and its empty target on lines
of their own); each target gets the reversed source, in state translated.
"""
import csv
import io
import re
import sys

CHARACTER = re.compile(r"<U\+[0-9A-F]{4}>|\\[0-7]{1,3}|\\x[0-9A-Fa-f]+|\\.|.", re.S)
PLAIN = re.compile(r"<U\+[0-9A-F]{4}>|.", re.S)


def reversed_text(text, pattern):
    return "".join(reversed(pattern.findall(text)))


def edit_po(text):
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        named = bool(out) and out[-1].startswith("msgctxt ")
        if not (line.startswith("msgid ") and named):
            out.append(line)  # the header's msgid among them
            i += 1
            continue
        pieces = [line[len("msgid "):]]
        i += 1
        while i < len(lines) and lines[i].startswith('"'):
            pieces.append(lines[i])
            i += 1
        out.append(line)
        out.extend(pieces[1:])
        # The export's msgstr, empty, is written again with the translation.
        assert lines[i] == 'msgstr ""' and not lines[i + 1].startswith('"')
        i += 1
        inside = "".join(p[1:-1] for p in pieces)
        out.append('msgstr "' + reversed_text(inside, CHARACTER) + '"')
    return "\n".join(out)


def edit_csv(data):
    assert data.startswith("\ufeff")
    rows = list(csv.reader(io.StringIO(data[1:], newline="")))
    header = rows[0]
    source = header.index("source")
    target = header.index("target")
    out = io.StringIO(newline="")
    writer = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    writer.writerow(header)
    for row in rows[1:]:
        row[target] = reversed_text(row[source], PLAIN)
        writer.writerow(row)
    return "\ufeff" + out.getvalue()


XML_CHARACTER = re.compile(r"<ph [^>]*>[^<]*</ph>|&[a-z]+;|&#x?[0-9A-Fa-f]+;|.", re.S)
UNIT = re.compile(r"<source>(.*?)</source>\n<target state=\"needs-translation\"/>", re.S)


def edit_xliff(text):
    def translated(m):
        return ("<source>" + m.group(1) + "</source>\n<target state=\"translated\">" +
                reversed_text(m.group(1), XML_CHARACTER) + "</target>")
    return UNIT.sub(translated, text)


def main():
    kind, export, edited = sys.argv[1:]
    with open(export, "r", encoding="utf-8", newline="") as f:
        text = f.read()
    text = {"po": edit_po, "csv": edit_csv, "xliff": edit_xliff}[kind](text)
    with open(edited, "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()

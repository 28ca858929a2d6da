"""The translators' files against the tools translators use.

Builds a data file whose texts hold what the formats make hard (line breaks,
a carriage return, quotes, a backslash, a tab, control characters, U+0004, a
lone surrogate, a zero byte, an unmapped byte, empty texts, a repeated
identifier, the notation written out), exports it with textdump, and checks
the export with GNU gettext and python3-polib:

- msgfmt -c --statistics passes on every export, merged ones too;
- msgcat --no-wrap writes the export back unchanged, and msgcat (which wraps)
  differs only in wrapping;
- polib reads every entry, names and texts as the line dump has them;
- a file that polib rewrote with edits, or that msgcat --sort-output sorted,
  goes back in with textinsert, and its edits dump back exactly; unedited,
  the data file comes back byte for byte;
- a merge after the data file changed carries every translation;
- Python's csv module reads every CSV export back to the same fields (its
  writer, quoting every field, writes the same bytes), and files it wrote
  with other separators, quoting, line ends and encodings go back in.

    python3 exchange_clients_test.py TEXTDUMP TEXTINSERT [RUNNER...]

RUNNER is the command that runs the executables (wine-run.sh and wine for the
Windows build), whose file names then get the drive Z: that wine maps to the
root. Exits 77 (skipped) when msgfmt, msgcat or polib is missing.
"""
import csv
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    import polib
except ImportError:
    polib = None

TEXTDUMP, TEXTINSERT = sys.argv[1], sys.argv[2]
RUNNER = sys.argv[3:]
WINDOWS = TEXTDUMP.lower().endswith(".exe")

ROWS = {"S": (0x0493E1, 0), "V": (0x057DD4, 0x068800)}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def native(path):
    return "Z:" + path if WINDOWS else path


def run(program, *args):
    command = RUNNER + [program] + [native(a) if a.startswith("/") else a for a in args]
    return subprocess.run(command, capture_output=True)


def dump(*args):
    return run(TEXTDUMP, *args)


def insert(*args):
    return run(TEXTINSERT, *args)


def tool(*args, input_path=None):
    return subprocess.run(list(args), capture_output=True)


# ---- The data file -------------------------------------------------------------


def put_table(data, letter, entries, first_pointer=0x10):
    """Entries (3 identifier bytes, text bytes) as textdump reads them: 21-byte
    entries, 24-bit big-endian pointers, each text followed by one skipped
    byte, then the pointer that ends the last text and the zero end marker."""
    table, base = ROWS[letter]
    pointer = first_pointer

    def put(offset, chunk):
        if len(data) < offset + len(chunk):
            data.extend(bytes(offset + len(chunk) - len(data)))
        data[offset:offset + len(chunk)] = chunk

    def entry(k, ident, value):
        put(table + 21 * k + 11, ident)
        put(table + 21 * k + 14, struct.pack(">I", value)[1:])

    for k, (ident, text) in enumerate(entries):
        entry(k, ident, pointer)
        put(base + pointer, text + b"\x00")
        pointer += len(text) + 1
    entry(len(entries), b"\0\0\0", pointer)
    entry(len(entries) + 1, b"\0\0\0", 0)


def ident(text):
    """The identifier bytes of a digit form: '0' + nibble."""
    nibbles = [ord(c) - ord("0") for c in text]
    return bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, 6, 2))


V_TEXTS = [
    ("000001", b"Xin ch\x84o th\x88 gi\xf3i"),
    ("000002", b"line one\nline two\r\nend"),
    ("000003", b'say "hi", then go \\ and\ttab'),
    ("000004", b""),
    ("000001", b"the same identifier again"),
    ("000005", b"A\x00hidden after a zero byte"),
    ("000006", b"A\x5fcut at an unmapped byte"),
    ("000007", b"\x04\x07\x01 control characters"),
    ("000008", b"<U+0004> written out"),
    ("000009", b"\n"),
    ("00000:", b"\n\nafter two breaks"),
    ("012:??", b"a break at the end\n"),
]
S_TEXTS = [
    ("000001", "你好".encode("utf-16-le")),
    ("000002", b"\x01\xd8" + "中".encode("utf-16-le")),
    ("000003", "中".encode("utf-16-le") + b"\x04"),
    ("000004", "文".encode("utf-16-le") + b"\x0a"),
    ("000005", b""),
    ("000001", "好".encode("utf-16-le")),
]


def data_file(v_texts=V_TEXTS, s_texts=S_TEXTS):
    data = bytearray()
    put_table(data, "V", [(ident(i), t) for i, t in v_texts])
    put_table(data, "S", [(ident(i), t) for i, t in s_texts], 0x100)
    return bytes(data)


# ---- Reading back -----------------------------------------------------------------


def dumped(work, data_path, letter):
    """The line dump's entries: (identifier, text) in table order."""
    out = os.path.join(work, "lines-%s.txt" % letter)
    r = dump(data_path, out, letter)
    assert r.returncode == 0, r.stderr
    text = open(out, "rb").read()[2:].decode("utf-16-le", "surrogatepass")
    lines = text.split("\r")[:-1]
    return [(line[1:7], line[10:-1]) for line in lines]


def names_of(lines):
    seen = {}
    names = []
    for ident_text, _ in lines:
        seen[ident_text] = seen.get(ident_text, 0) + 1
        names.append(ident_text if seen[ident_text] == 1 else "%s#%d" % (ident_text, seen[ident_text]))
    return names


NOTATION = {0x04, 0x07, 0x08, 0x0B, 0x0C, 0x0D, 0x3C}


def without_notation(text):
    """A PO or CSV text with the notation <U+XXXX> read back."""
    out = []
    i = 0
    while i < len(text):
        chunk = text[i:i + 8]
        if len(chunk) == 8 and chunk.startswith("<U+") and chunk[7] == ">":
            try:
                unit = int(chunk[3:7], 16)
            except ValueError:
                unit = -1
            if chunk[3:7].upper() == chunk[3:7] and (unit in NOTATION or 0xD800 <= unit <= 0xDFFF):
                out.append(chr(unit))
                i += 8
                continue
        out.append(text[i])
        i += 1
    return "".join(out)


# ---- The checks ---------------------------------------------------------------------


def check_export(work, po_path, lines, label, translated=0, fuzzy=0):
    """msgfmt, msgcat and polib on one export."""
    r = tool("msgfmt", "-c", "--statistics", "-o", os.devnull, po_path)
    check(r.returncode == 0, "%s: msgfmt -c fails: %s" % (label, r.stderr.decode()))
    untranslated = len(lines) - translated - fuzzy
    stats = r.stderr.decode()
    parts = []
    if translated or not (fuzzy or untranslated):
        parts.append("%d translated message%s" % (translated, "" if translated == 1 else "s"))
    if fuzzy:
        parts.append("%d fuzzy translation%s" % (fuzzy, "" if fuzzy == 1 else "s"))
    if untranslated:
        parts.append("%d untranslated message%s" % (untranslated, "" if untranslated == 1 else "s"))
    check(", ".join(parts) + "." in stats, "%s: msgfmt statistics: %s" % (label, stats))

    export = open(po_path, "rb").read()
    r = tool("msgcat", "--no-wrap", po_path)
    check(r.returncode == 0 and r.stdout == export,
          "%s: msgcat --no-wrap rewrites the export" % label)
    wrapped = os.path.join(work, "wrapped.po")
    r = tool("msgcat", "-o", wrapped, po_path)
    r2 = tool("msgcat", "--no-wrap", wrapped)
    check(r.returncode == 0 and r2.stdout == export,
          "%s: msgcat differs in more than wrapping" % label)

    po = polib.pofile(po_path)
    entries = [e for e in po if not e.obsolete]
    check([e.msgctxt for e in entries] == names_of(lines), "%s: polib's names" % label)
    return entries


def check_po(work, letter):
    data_path = os.path.join(work, "data.dat")
    lines = dumped(work, data_path, letter)
    po_path = os.path.join(work, "export-%s.po" % letter)
    r = dump("--format=po", data_path, po_path, letter)
    check(r.returncode == 0, "%s: export fails: %s" % (letter, r.stderr))
    entries = check_export(work, po_path, lines, "export of " + letter)
    for e, (_, text) in zip(entries, lines):
        shown = without_notation(e.msgid).replace("\n", " ")
        check(shown == text, "%s: polib reads %r for the dump's %r" % (letter, e.msgid, text))

    original = open(data_path, "rb").read()

    def inserted(po_file, *options):
        out = os.path.join(work, "out.dat")
        if os.path.exists(out):
            os.remove(out)
        r = insert(*options, data_path, po_file, out, letter)
        check(r.returncode == 0, "%s: textinsert of %s fails: %s" % (letter, po_file, r.stderr))
        return open(out, "rb").read() if r.returncode == 0 else b""

    # Rewritten unedited by polib and sorted by msgcat, it gives the file back.
    unedited = os.path.join(work, "polib-unedited.po")
    polib.pofile(po_path).save(unedited)
    check(inserted(unedited) == original, "%s: polib's unedited file changes the data" % letter)
    sorted_unedited = os.path.join(work, "sorted-unedited.po")
    tool("msgcat", "--sort-output", "-o", sorted_unedited, po_path)
    check(inserted(sorted_unedited) == original,
          "%s: msgcat --sort-output's file changes the data" % letter)

    # Edits by polib, as a translation tool makes them.
    if letter == "V":
        edits = {"000001": 'Chào "bạn", \\ đi\tnhé', "000002": "một\nhai",
                 "000004": "was empty", "000001#2": "lặp lại", "000007": "no controls",
                 "012:??": "x\n"}
        fuzzy_name, fuzzy_text = "000003", "fuzzy one"
    else:
        edits = {"000001": "新文本", "000002": "中中", "000005": "空的", "000001#2": "再"}
        fuzzy_name, fuzzy_text = "000003", "模糊"
    po = polib.pofile(po_path)
    for e in po:
        if e.msgctxt in edits:
            e.msgstr = edits[e.msgctxt]
        if e.msgctxt == fuzzy_name:
            e.msgstr = fuzzy_text
            e.flags.append("fuzzy")
    edited = os.path.join(work, "polib-edited-%s.po" % letter)
    po.save(edited)
    names = names_of(lines)
    expected = [edits.get(n, t).replace("\n", " ") for n, (_, t) in zip(names, lines)]
    after = inserted(edited)
    if after:
        open(os.path.join(work, "after.dat"), "wb").write(after)
        got = [t for _, t in dumped(work, os.path.join(work, "after.dat"), letter)]
        check(got == expected, "%s: polib's edits dump back as %r, not %r" % (letter, got, expected))
    with_fuzzy = inserted(edited, "--use-fuzzy")
    if with_fuzzy:
        open(os.path.join(work, "fuzzy.dat"), "wb").write(with_fuzzy)
        got = [t for _, t in dumped(work, os.path.join(work, "fuzzy.dat"), letter)]
        check(got[names.index(fuzzy_name)] == fuzzy_text, "%s: --use-fuzzy" % letter)
    sorted_edited = os.path.join(work, "sorted-edited.po")
    tool("msgcat", "--sort-output", "-o", sorted_edited, edited)
    check(inserted(sorted_edited) == after, "%s: the sorted edits give another file" % letter)
    check_export(work, edited, lines, "polib's edits of " + letter,
                 translated=len(edits), fuzzy=1)
    return edited


def check_source(work):
    data_path = os.path.join(work, "data.dat")
    po_path = os.path.join(work, "source.po")
    r = dump("--format=po", "--source=S", data_path, po_path, "V")
    check(r.returncode == 0, "--source: export fails: %s" % r.stderr)
    lines = dumped(work, data_path, "V")
    po = polib.pofile(po_path)
    fuzzy = sum(1 for e in po if "fuzzy" in e.flags)
    translated = sum(1 for e in po if e.msgstr and "fuzzy" not in e.flags)
    check_export(work, po_path, lines, "--source=S", translated=translated, fuzzy=fuzzy)
    out = os.path.join(work, "source.dat")
    r = insert(data_path, po_path, out, "V")
    check(r.returncode == 0 and open(out, "rb").read() == open(data_path, "rb").read(),
          "--source: the unedited export changes the data: %s" % r.stderr)


def check_merge(work, edited):
    # The data file changes: one original rewritten, one entry gone, one new.
    v_texts = [(i, t) for i, t in V_TEXTS if i != "000004"]
    v_texts[0] = ("000001", b"Xin ch\x84o b\x9fn")
    v_texts.append(("00000;", b"a new text"))
    new_path = os.path.join(work, "new.dat")
    open(new_path, "wb").write(data_file(v_texts))
    merged = os.path.join(work, "merged.po")
    r = dump("--format=po", "--merge=" + native(edited), new_path, merged, "V")
    check(r.returncode == 0, "merge fails: %s" % r.stderr)
    summary = r.stderr.decode().replace("\r\n", "\n").splitlines()[-1]
    old = polib.pofile(edited)
    old_translations = sum(1 for e in old if e.msgstr)
    po = polib.pofile(merged)
    by_name = {e.msgctxt: e for e in po if not e.obsolete}
    obsolete = {e.msgctxt: e for e in po if e.obsolete}
    check(by_name["000001"].msgstr == 'Chào "bạn", \\ đi\tnhé' and "fuzzy" in by_name["000001"].flags
          and by_name["000001"].previous_msgid == old.find("000001", by="msgctxt").msgid,
          "merge: the changed original's translation is not kept fuzzy with the old original")
    check(by_name["000002"].msgstr == "một\nhai" and "fuzzy" not in by_name["000002"].flags,
          "merge: a kept translation")
    check("000004" in obsolete and obsolete["000004"].msgstr == "was empty",
          "merge: the removed entry's translation is not obsolete")
    check(by_name["00000;"].msgstr == "", "merge: the new entry")
    # Each old translation: carried to the same original, carried fuzzy to a
    # changed one, or obsolete.
    old_by_name = {e.msgctxt: e for e in old if not e.obsolete and e.msgstr}
    kept = fuzzy = 0
    for name, e in by_name.items():
        before = old_by_name.get(name)
        if before is None:
            check(e.msgstr == "", "merge: %s has a translation from nowhere" % name)
        elif before.msgid == e.msgid:
            kept += 1
            check(e.msgstr == before.msgstr and e.flags == before.flags,
                  "merge: %s is not kept as it was" % name)
        else:
            fuzzy += 1
            check(e.msgstr == before.msgstr and "fuzzy" in e.flags
                  and e.previous_msgid == before.msgid, "merge: %s is not kept fuzzy" % name)
    check(kept + fuzzy + len(obsolete) == old_translations,
          "merge: %d translations in the old file, %d kept, %d fuzzy, %d obsolete"
          % (old_translations, kept, fuzzy, len(obsolete)))
    check(summary.endswith(": %d kept, %d fuzzy, %d new, %d obsolete"
                           % (kept, fuzzy, len(by_name) - kept - fuzzy, len(obsolete))),
          "merge summary: " + summary)
    translated = sum(1 for e in by_name.values() if e.msgstr and "fuzzy" not in e.flags)
    fuzzy = sum(1 for e in by_name.values() if "fuzzy" in e.flags)
    lines = dumped(work, new_path, "V")
    check_export(work, merged, lines, "the merge", translated=translated, fuzzy=fuzzy)


CSV_HEADER = ["context", "source", "target", "developer_comments", "fuzzy",
              "translator_comments", "previous_source", "obsolete"]


def check_csv(work, letter):
    data_path = os.path.join(work, "data.dat")
    lines = dumped(work, data_path, letter)
    names = names_of(lines)
    export_path = os.path.join(work, "export-%s.csv" % letter)
    r = dump("--format=csv", data_path, export_path, letter)
    check(r.returncode == 0, "%s: CSV export fails: %s" % (letter, r.stderr))
    export = open(export_path, "rb").read()
    check(export.startswith(b"\xef\xbb\xbf"), "%s: the CSV export has no byte-order mark" % letter)
    rows = list(csv.reader(io.StringIO(export.decode("utf-8-sig", "surrogatepass"), newline="")))
    check(rows[0] == CSV_HEADER, "%s: the CSV header reads %r" % (letter, rows[0]))
    records = rows[1:]
    check([row[0] for row in records] == ["id:" + n for n in names], "%s: CSV names" % letter)
    for row, (_, text) in zip(records, lines):
        check(len(row) == len(CSV_HEADER), "%s: a record of %d fields" % (letter, len(row)))
        shown = without_notation(row[1]).replace("\n", " ")
        check(shown == text, "%s: csv reads %r for the dump's %r" % (letter, row[1], text))
        check(row[2] == "" and row[4] == "False" and row[7] == "False",
              "%s: CSV record %r" % (letter, row))
    # The csv module's own writer, every field quoted, writes the same bytes.
    again = io.StringIO(newline="")
    csv.writer(again, quoting=csv.QUOTE_ALL, lineterminator="\r\n").writerows(rows)
    check(b"\xef\xbb\xbf" + again.getvalue().encode("utf-8") == export,
          "%s: the CSV export is not what the csv module writes" % letter)

    original = open(data_path, "rb").read()
    out = os.path.join(work, "out-csv.dat")

    def inserted(text_bytes, name):
        path = os.path.join(work, name)
        open(path, "wb").write(text_bytes)
        if os.path.exists(out):
            os.remove(out)
        r = insert(data_path, path, out, letter)
        check(r.returncode == 0, "%s: textinsert of %s fails: %s" % (letter, name, r.stderr))
        return open(out, "rb").read() if r.returncode == 0 else b""

    def written(rows, encoding="utf-8-sig", **dialect):
        text = io.StringIO(newline="")
        csv.writer(text, **dialect).writerows(rows)
        return text.getvalue().encode(encoding)

    check(inserted(written(rows), "minimal.csv") == original,
          "%s: the export saved again by the csv module changes the data" % letter)
    if letter == "V":
        edits = {"000001": 'Chào "bạn", đi', "000002": "một\nhai", "000004": "was empty"}
    else:
        edits = {"000001": "新文本", "000005": "空的"}
    edited_rows = [rows[0]] + [
        row[:2] + [edits.get(name, row[2])] + row[3:] for row, name in zip(records, names)]
    expected = [edits.get(n, t).replace("\n", " ") for n, (_, t) in zip(names, lines)]
    for name, text_bytes in [
            ("edited.csv", written(edited_rows)),
            ("edited-semicolons.csv", written(edited_rows, encoding="utf-8", delimiter=";",
                                              lineterminator="\n")),
            ("edited-utf16.csv", written(edited_rows, encoding="utf-16", delimiter="\t")),
    ]:
        after = inserted(text_bytes, name)
        if after:
            open(os.path.join(work, "after-csv.dat"), "wb").write(after)
            got = [t for _, t in dumped(work, os.path.join(work, "after-csv.dat"), letter)]
            check(got == expected, "%s: %s dumps back as %r" % (letter, name, got))


def main():
    missing = [t for t in ("msgfmt", "msgcat") if shutil.which(t) is None]
    if polib is None:
        missing.append("python3-polib")
    if missing:
        print("skipped: %s missing" % ", ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix="textdump-clients-")
    try:
        open(os.path.join(work, "data.dat"), "wb").write(data_file())
        edited = check_po(work, "V")
        check_po(work, "S")
        check_source(work)
        check_merge(work, edited)
        check_csv(work, "V")
        check_csv(work, "S")
    finally:
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("files kept in", work)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

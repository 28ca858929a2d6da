"""The CSV export through LibreOffice Calc, as a translator's spreadsheet.

Builds a data file whose identifiers a spreadsheet would spoil (pure digits
with leading zeros, one that starts with `=`, a repeated one) and whose texts
hold quotes, commas, a backslash, line breaks, empty texts and UTF-8 of
every continuation byte; exports its CSV with textdump and checks, with
LibreOffice headless:

- converted to ODS and the ODS back to CSV with LibreOffice's default
  options, the saved file goes back in unedited and gives the data file back
  byte for byte (so does the same file with the identifiers' prefix taken
  off, whose leading zeros LibreOffice drops);
- converted with the options LibreOffice's import dialog shows for a file
  with a byte-order mark (UTF-8, comma, quoted fields as text), a text typed
  into the ODS's content.xml, saved back to CSV, dumps back as typed, and
  every other text as it was.

LibreOffice drops tabs and control characters in cells, so no text holds one.

    python3 libreoffice_csv_test.py TEXTDUMP TEXTINSERT [RUNNER...]

RUNNER is the command that runs the executables (wine-run.sh and wine for the
Windows build); LibreOffice itself runs on the Linux side, on the files the
executables wrote. Exits 77 (skipped) when neither soffice nor libreoffice is
on the path.
"""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from xml.sax.saxutils import escape

# The data file's layout, the executables' command lines and the reading of
# the line dump are the clients test's.
import exchange_clients_test as clients
from exchange_clients_test import check, dump, insert, dumped, names_of

# Each LibreOffice conversion is a fresh process; its first run sets up the
# profile, which takes the longest.
CONVERSION_SECONDS = 180

V_TEXTS = [
    ("000123", b"Xin ch\x84o th\x88 gi\xf3i"),
    ("=00001", b'say "hi", then go \\ and, more'),
    ("012345", b"line one\nline two"),
    ("000004", b""),
    ("000123", b"the same identifier again"),
    ("000000", b"\n"),
    ("=0:0?1", b"a break at the end\n"),
    ("100000", b'"quoted" and ""doubled""'),
]
# UTF-16 whose UTF-8 takes every continuation byte (0x80 to 0xBF) and some
# lead bytes, with no zero byte in any unit (a zero byte ends an S text).
S_TEXTS = [
    ("000001", "".join(chr(0x4F80 + i) for i in range(64)).encode("utf-16-le")),
    ("000002", "ề ỏ ờ 😁 你好".encode("utf-16-le")),
    ("000003", b""),
    ("=00001", "好".encode("utf-16-le")),
]


def soffice():
    for name in ("soffice", "libreoffice"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Calc:
    def __init__(self, program, work):
        self.program = program
        self.profile = "file://" + os.path.join(work, "profile")
        self.seconds = []

    def convert(self, source, to, outdir, *options):
        """Converts `source` to format `to` in `outdir`; the converted file."""
        os.makedirs(outdir, exist_ok=True)
        start = time.monotonic()
        try:
            r = subprocess.run(
                [self.program, "-env:UserInstallation=" + self.profile, "--headless",
                 "--norestore", *options, "--convert-to", to, "--outdir", outdir, source],
                capture_output=True, timeout=CONVERSION_SECONDS)
        except subprocess.TimeoutExpired:
            check(False, "LibreOffice takes over %d s to convert %s" % (CONVERSION_SECONDS, source))
            return None
        self.seconds.append(time.monotonic() - start)
        out = os.path.join(outdir, os.path.splitext(os.path.basename(source))[0] + "."
                           + to.split(":")[0])
        check(r.returncode == 0 and os.path.exists(out),
              "LibreOffice does not convert %s to %s: %s" % (source, to, r.stderr.decode()))
        return out if os.path.exists(out) else None


def inserted(work, data_path, texts_path, letter):
    out = os.path.join(work, "out.dat")
    if os.path.exists(out):
        os.remove(out)
    r = insert(data_path, texts_path, out, letter)
    check(r.returncode == 0, "%s: textinsert of %s fails: %s" % (letter, texts_path, r.stderr))
    return open(out, "rb").read() if r.returncode == 0 else None


def round_trip(calc, work, data_path, csv_path, letter, label):
    """The CSV through ODS and back with the default options: the data file
    comes back byte for byte."""
    ods = calc.convert(csv_path, "ods", os.path.join(work, label + "-ods"))
    saved = ods and calc.convert(ods, "csv", os.path.join(work, label + "-saved"))
    if not saved:
        return None
    after = inserted(work, data_path, saved, letter)
    check(after == open(data_path, "rb").read(),
          "%s: LibreOffice's CSV, unedited, changes the data file" % label)
    return saved


def check_default_options(calc, work, data_path, letter):
    export_path = os.path.join(work, "export-%s.csv" % letter)
    r = dump("--format=csv", data_path, export_path, letter)
    check(r.returncode == 0, "%s: CSV export fails: %s" % (letter, r.stderr))
    export = open(export_path, "rb").read()
    saved = round_trip(calc, work, data_path, export_path, letter, "default-" + letter)
    if saved:
        # What LibreOffice did: read as 8-bit, the mark lands inside the
        # first header cell, which is then saved quoted.
        first = open(saved, "rb").read().split(b"\n", 1)[0]
        print("%s: LibreOffice's header row: %r" % (letter, first))
        print("%s: %d bytes exported, %d saved by LibreOffice"
              % (letter, len(export), os.path.getsize(saved)))

    # Without the prefix, pure digits become numbers and lose their leading
    # zeros; the reader still matches them. A name that starts with `=`
    # would be a formula, so its record is left out (its text is kept).
    records = export.split(b"\r\n")
    bare = [records[0]] + [
        record.replace(b'"id:', b'"', 1) for record in records[1:] if not record.startswith(b'"id:=')]
    bare_path = os.path.join(work, "bare-%s.csv" % letter)
    open(bare_path, "wb").write(b"\r\n".join(bare))
    saved = round_trip(calc, work, data_path, bare_path, letter, "bare-" + letter)
    if saved:
        def names(path):
            text = open(path, "rb").read().decode("utf-8-sig")
            return [row[0] for row in csv.reader(io.StringIO(text, newline=""))][1:]
        bare_names = names(bare_path)
        numbers = [str(int(n)) if n.isdigit() else n for n in bare_names]
        check(names(saved) == numbers, "%s: LibreOffice's names %r are not those of %r as numbers"
              % (letter, names(saved), bare_names))


CELL = re.compile(r"<table:table-cell(?P<attributes>[^>]*?)(/>|>.*?</table:table-cell>)", re.S)
REPEATED = re.compile(r' table:number-columns-repeated="(\d+)"')


def with_cell(row, column, cell):
    """The XML of a table row with its cell `column` (from 0) replaced;
    a run of repeated cells is split around it."""
    at = 0
    for match in CELL.finditer(row):
        repeated = REPEATED.search(match.group("attributes"))
        count = int(repeated.group(1)) if repeated else 1
        if at + count > column:
            def run(n):
                if n == 0:
                    return ""
                text = match.group(0)
                if repeated:
                    text = text.replace(repeated.group(0), "" if n == 1 else
                                        ' table:number-columns-repeated="%d"' % n, 1)
                return text
            before, after = column - at, at + count - column - 1
            return row[:match.start()] + run(before) + cell + run(after) + row[match.end():]
        at += count
    return None


def ods_with_target(ods, edited_ods, name, text):
    """The ODS with the target cell (the third) of the row named `name` set
    to `text`, a line break being a new paragraph, as Calc writes it."""
    with zipfile.ZipFile(ods) as source:
        content = source.read("content.xml").decode("utf-8")
        at = content.find("<text:p>%s</text:p>" % escape(name))
        start = content.rfind("<table:table-row", 0, at)
        end = content.find("</table:table-row>", at)
        paragraphs = "".join("<text:p>%s</text:p>" % escape(line) for line in text.split("\n"))
        cell = ('<table:table-cell office:value-type="string" calcext:value-type="string">%s'
                "</table:table-cell>" % paragraphs)
        row = with_cell(content[start:end], 2, cell) if at >= 0 else None
        if row is None:
            check(False, "no row of %s with a target cell in LibreOffice's ODS" % name)
            return False
        content = content[:start] + row + content[end:]
        with zipfile.ZipFile(edited_ods, "w") as out:
            # The mimetype first and stored, as the format requires.
            out.writestr(source.getinfo("mimetype"), source.read("mimetype"),
                         compress_type=zipfile.ZIP_STORED)
            for info in source.infolist():
                if info.filename == "mimetype":
                    continue
                data = content.encode("utf-8") if info.filename == "content.xml" else \
                    source.read(info)
                out.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
    return True


def check_dialog_options(calc, work, data_path, letter, edits):
    export_path = os.path.join(work, "dialog-%s.csv" % letter)
    r = dump("--format=csv", data_path, export_path, letter)
    check(r.returncode == 0, "%s: CSV export fails: %s" % (letter, r.stderr))
    ods = calc.convert(export_path, "ods", os.path.join(work, "dialog-ods-" + letter),
                       "--infilter=CSV:44,34,76,1")
    if not ods:
        return
    edited = ods
    for k, (name, text) in enumerate(edits.items()):
        next_ods = os.path.join(work, "edited-%s-%d" % (letter, k), "dialog-%s.ods" % letter)
        os.makedirs(os.path.dirname(next_ods), exist_ok=True)
        if not ods_with_target(edited, next_ods, "id:" + name, text):
            return
        edited = next_ods
    lines = dumped(work, data_path, letter)
    names = names_of(lines)
    expected = [edits.get(n, t).replace("\n", " ") for n, (_, t) in zip(names, lines)]
    # Saved as the export dialog shows it for a file imported so, and with
    # the other separators and LibreOffice's "Unicode" (UTF-16).
    for label, options in [("utf8", "44,34,76,1"), ("semicolons", "59,34,76,1"),
                           ("utf16-tabs", "9,34,65535,1")]:
        saved = calc.convert(edited, "csv:Text - txt - csv (StarCalc):" + options,
                             os.path.join(work, "dialog-saved-%s-%s" % (letter, label)))
        after = saved and inserted(work, data_path, saved, letter)
        if after is not None:
            after_path = os.path.join(work, "after-%s.dat" % letter)
            open(after_path, "wb").write(after)
            got = [t for _, t in dumped(work, after_path, letter)]
            check(got == expected, "%s: the ODS edits saved as %s dump back as %r, not %r"
                  % (letter, label, got, expected))
    if letter == "V":
        # With the default options the ODS is saved 8-bit (à as the one
        # byte E0, what that has not as ?): refused, nothing stored.
        saved = calc.convert(edited, "csv", os.path.join(work, "dialog-saved-default"))
        if saved:
            out = os.path.join(work, "refused.dat")
            r = insert(data_path, saved, out, letter)
            message = r.stderr.decode()
            check(r.returncode != 0 and "line 2, column 17: bytes that are not UTF-8" in message
                  and not os.path.exists(out),
                  "the ODS saved 8-bit is not refused: %d %s" % (r.returncode, message))


def main():
    program = soffice()
    if program is None:
        print("skipped: neither soffice nor libreoffice is on the path")
        return 77
    work = tempfile.mkdtemp(prefix="textdump-libreoffice-")
    calc = Calc(program, work)
    start = time.monotonic()
    try:
        data_path = os.path.join(work, "data.dat")
        open(data_path, "wb").write(clients.data_file(V_TEXTS, S_TEXTS))
        check_default_options(calc, work, data_path, "V")
        check_default_options(calc, work, data_path, "S")
        check_dialog_options(calc, work, data_path, "V", {
            "012345": 'Chào "bạn", đi\nnhé', "000004": "was empty", "=00001": "=1+1",
            "000123#2": "lặp lại"})
        check_dialog_options(calc, work, data_path, "S", {"000003": "空的", "=00001": "再"})
    finally:
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("files kept in", work)
    print("%d LibreOffice conversions, %.1f s in all (%.1f s the longest); the test %.1f s"
          % (len(calc.seconds), sum(calc.seconds), max(calc.seconds, default=0),
             time.monotonic() - start))
    if clients.failures:
        print("%d checks failed" % len(clients.failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

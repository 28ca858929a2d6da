"""The XLIFF export against the schema and the tools that read XLIFF.

On the data file of exchange_clients_test.py (line breaks, a carriage
return, quotes, control characters, a lone surrogate, empty texts, a
repeated identifier, an identifier that is not an XML name token):

- every export, merged and --source ones too, validates against the XLIFF
  1.2 strict schema (Debian's php-symfony-translation ships it) with
  xmllint --nonet and with python3-xmlschema, which does not use libxml2;
  the schema's import of xml.xsd is pointed at the local copy;
- translate-toolkit's xliff2po reads every export, one PO entry per unit;
- an unedited export goes back in and gives the data file back byte for
  byte;
- an export rewritten by xml.etree with another namespace prefix, elements
  and attributes of another namespace added, translations filled in (one
  with the source's <ph> elements copied) and one marked for review, dumps
  back as edited; the one for review only with --use-fuzzy;
- a merge after the data file changed carries the translations: kept,
  marked for review with the previous source, or obsolete.

    python3 xliff_clients_test.py TEXTDUMP TEXTINSERT [RUNNER...]

Exits 77 (skipped) when xmllint, xliff2po, xmlschema or the schema is
missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import exchange_clients_test as common

try:
    import xmlschema
except ImportError:
    xmlschema = None

SCHEMAS = "/usr/share/php/Symfony/Component/Translation/Resources/schemas"
NS = "urn:oasis:names:tc:xliff:document:1.2"
OTHER = "urn:example:another-tool"
X = "{%s}" % NS
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"

check = common.check
dump = common.dump
insert = common.insert


def local_schema(work):
    """The strict schema with its import of xml.xsd pointed at the local copy."""
    text = open(os.path.join(SCHEMAS, "xliff-core-1.2-strict.xsd"), encoding="utf-8").read()
    xml_xsd = os.path.join(SCHEMAS, "xml.xsd")
    remote = 'schemaLocation="http://www.w3.org/2001/xml.xsd"'
    assert remote in text
    text = text.replace(remote, 'schemaLocation="%s"' % xml_xsd)
    path = os.path.join(work, "xliff-core-1.2-strict.xsd")
    open(path, "w", encoding="utf-8").write(text)
    return path


class Checks:
    def __init__(self, work):
        self.work = work
        self.schema_path = local_schema(work)
        self.schema = xmlschema.XMLSchema(self.schema_path)

    def valid(self, path, label, units):
        r = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", self.schema_path, path],
                           capture_output=True)
        check(r.returncode == 0, "%s: xmllint: %s" % (label, r.stderr.decode()))
        errors = list(self.schema.iter_errors(path))
        check(not errors, "%s: xmlschema: %s" % (label, errors[:1]))
        po = os.path.join(self.work, "xliff2po.po")
        if os.path.exists(po):
            os.remove(po)
        r = subprocess.run(["xliff2po", "--progress=none", path, po], capture_output=True)
        check(r.returncode == 0, "%s: xliff2po: %s" % (label, r.stderr.decode()))
        if r.returncode == 0:
            entries = sum(1 for line in open(po, encoding="utf-8") if line.startswith("msgid "))
            check(entries - 1 == units,
                  "%s: xliff2po writes %d entries for %d units" % (label, entries - 1, units))


def units_of(path):
    return ET.parse(path).getroot().iter(X + "trans-unit")


def text_of(element):
    """A <source> or <target> as the units it stands for."""
    out = [element.text or ""]
    for child in element:
        if child.tag == X + "ph":
            out.append(chr(int(child.text[2:], 16)))
        out.append(child.tail or "")
    return "".join(out)


def export(work, letter, *options, name=None):
    path = os.path.join(work, name or "export-%s.xlf" % letter)
    r = dump("--format=xliff", *options, os.path.join(work, "data.dat"), path, letter)
    check(r.returncode == 0, "%s: export fails: %s" % (path, r.stderr))
    return path


def inserted(work, texts, letter, *options, data=None):
    data = data or os.path.join(work, "data.dat")
    out = os.path.join(work, "out.dat")
    if os.path.exists(out):
        os.remove(out)
    r = insert(*options, data, texts, out, letter)
    check(r.returncode == 0, "%s: textinsert of %s fails: %s" % (letter, texts, r.stderr))
    return open(out, "rb").read() if r.returncode == 0 else b""


def dumped_texts(work, data_bytes, letter):
    path = os.path.join(work, "after.dat")
    open(path, "wb").write(data_bytes)
    return [t for _, t in common.dumped(work, path, letter)]


def check_export(work, checks, letter):
    data_path = os.path.join(work, "data.dat")
    lines = common.dumped(work, data_path, letter)
    names = common.names_of(lines)
    path = export(work, letter)
    checks.valid(path, "export of " + letter, len(lines))
    units = list(units_of(path))
    check([u.get("resname") for u in units] == names, "%s: the resnames" % letter)
    for u, (_, text) in zip(units, lines):
        source = text_of(u.find(X + "source"))
        check(source.replace("\n", " ") == text,
              "%s: %s reads %r for the dump's %r" % (letter, u.get("resname"), source, text))
    original = open(data_path, "rb").read()
    check(inserted(work, path, letter) == original,
          "%s: the unedited export changes the data" % letter)
    return path, lines, names


def edit(path, edited_path, edits, review, copy_source=()):
    """The export as xml.etree rewrites it: another prefix, another
    namespace's element and attribute, the edits made."""
    ET.register_namespace("x", NS)
    ET.register_namespace("o", OTHER)
    tree = ET.parse(path)
    root = tree.getroot()
    root.set("{%s}flag" % OTHER, "1")
    for u in root.iter(X + "trans-unit"):
        name = u.get("resname")
        target = u.find(X + "target")
        if name in edits or name == review[0] or name in copy_source:
            for child in list(target):
                target.remove(child)
        if name in edits:
            target.text = edits[name]
            target.set("state", "translated")
            u.set("approved", "yes")
        elif name in copy_source:
            source = u.find(X + "source")
            target.text = source.text
            for child in source:
                target.append(child)
            target.set("state", "translated")
        elif name == review[0]:
            target.text = review[1]
            target.set("state", "needs-review-translation")
        extra = ET.SubElement(u, "{%s}comment" % OTHER)
        extra.text = "passed over"
    tree.write(edited_path, xml_declaration=True, encoding="utf-8")


def check_edits(work, checks, letter, path, lines, names):
    if letter == "V":
        edits = {"000001": 'Chào "bạn", \\ đi\tnhé', "000002": "một\nhai",
                 "000004": "was empty <&>", "000001#2": "lặp lại", "012:??": "x\n"}
        copy_source = ("000007",)
    else:
        edits = {"000001": "新文本", "000005": "空的", "000001#2": "再"}
        copy_source = ("000003",)
    review = ("000002", "审查") if letter == "S" else ("000003", "for review")
    edited = os.path.join(work, "etree-%s.xlf" % letter)
    edit(path, edited, edits, review, copy_source)
    check(b"<x:xliff" in open(edited, "rb").read(), "%s: etree's prefix" % letter)
    expected = [edits.get(n, t).replace("\n", " ") for n, (_, t) in zip(names, lines)]
    after = inserted(work, edited, letter)
    if after:
        got = dumped_texts(work, after, letter)
        check(got == expected, "%s: etree's edits dump back as %r, not %r" % (letter, got, expected))
    with_review = inserted(work, edited, letter, "--use-fuzzy")
    if with_review:
        got = dumped_texts(work, with_review, letter)
        check(got[names.index(review[0])] == review[1], "%s: --use-fuzzy" % letter)
    return edited


def check_source(work, checks):
    lines = common.dumped(work, os.path.join(work, "data.dat"), "V")
    path = export(work, "V", "--source=S", name="source.xlf")
    checks.valid(path, "--source=S", len(lines))
    root = ET.parse(path).getroot()
    f = root.find(X + "file")
    check(f.get("target-language") == "vi", "--source=S: target-language %r" % f.get("target-language"))
    original = open(os.path.join(work, "data.dat"), "rb").read()
    check(inserted(work, path, "V") == original, "--source=S: the unedited export changes the data")


def check_merge(work, checks, edited):
    v_texts = [(i, t) for i, t in common.V_TEXTS if i != "000004"]
    v_texts[0] = ("000001", b"Xin ch\x84o b\x9fn")
    v_texts.append(("00000;", b"a new text"))
    new_path = os.path.join(work, "new.dat")
    open(new_path, "wb").write(common.data_file(v_texts))
    merged = os.path.join(work, "merged.xlf")
    r = dump("--format=xliff", "--merge=" + common.native(edited), new_path, merged, "V")
    check(r.returncode == 0, "merge fails: %s" % r.stderr)
    lines = common.dumped(work, new_path, "V")
    units = {u.get("resname"): u for u in units_of(merged)}
    live = {n: u for n, u in units.items() if u.get("translate") != "no"}
    obsolete = {n: u for n, u in units.items() if u.get("translate") == "no"}
    checks.valid(merged, "the merge", len(lines) + len(obsolete))
    old = {u.get("resname"): u for u in units_of(edited)}

    def target(u):
        return text_of(u.find(X + "target"))

    changed = live["000001"]
    check(target(changed) == 'Chào "bạn", \\ đi\tnhé'
          and changed.find(X + "target").get("state") == "needs-review-translation"
          and changed.get("approved") is None,
          "merge: the changed original's translation is not kept for review")
    previous = changed.find(X + "alt-trans")
    check(previous is not None and previous.get("alttranstype") == "previous-version"
          and text_of(previous.find(X + "source")) == text_of(old["000001"].find(X + "source")),
          "merge: the previous source")
    kept = live["000002"]
    check(target(kept) == "một\nhai" and kept.get("approved") == "yes",
          "merge: a kept translation")
    check(list(obsolete) == ["000004"] and target(obsolete["000004"]) == "was empty <&>",
          "merge: the removed entry's translation is not obsolete: %r" % list(obsolete))
    check(target(live["00000;"]) == "" and
          live["00000;"].find(X + "target").get("state") == "needs-translation",
          "merge: the new entry")
    # The merge goes back in: the kept translations, not the one for review.
    after = inserted(work, merged, "V", data=new_path)
    if after:
        got = dumped_texts(work, after, "V")
        names = common.names_of(lines)
        check(got[names.index("000002")] == "một hai" and got[names.index("000001")] == lines[0][1],
              "merge: dumps back as %r" % got)


def main():
    missing = [t for t in ("xmllint", "xliff2po") if shutil.which(t) is None]
    if xmlschema is None:
        missing.append("python3-xmlschema")
    if not os.path.exists(os.path.join(SCHEMAS, "xliff-core-1.2-strict.xsd")):
        missing.append("php-symfony-translation")
    if missing:
        print("skipped: %s missing" % ", ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix="textdump-xliff-")
    try:
        open(os.path.join(work, "data.dat"), "wb").write(common.data_file())
        checks = Checks(work)
        edited = None
        for letter in ("V", "S"):
            path, lines, names = check_export(work, checks, letter)
            e = check_edits(work, checks, letter, path, lines, names)
            edited = edited or e
        check_source(work, checks)
        check_merge(work, checks, edited)
    finally:
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("files kept in", work)
    if common.failures:
        print("%d checks failed" % len(common.failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

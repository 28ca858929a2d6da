"""The XML reader held to Python's expat-based parser (xml.parsers.expat,
with namespace processing).

Over the documents in tests/xml/ and a few thousand mutations of them made
here with a fixed seed (bytes flipped, markup characters and pieces of
markup put in, documents cut short), and over every character of the Basic
Multilingual Plane as the first and as a later character of a name, the
tree that xml_events prints is compared with the one expat gives:

- where both read a document, the trees are the same: elements and
  attributes by namespace URI and local name, attribute values and texts
  with every reference resolved;
- every document that expat refuses, the reader refuses;
- where the reader refuses a document that expat reads, the reason is one
  the reader has on purpose: a document type declaration, an encoding other
  than UTF-8, an empty version in the XML declaration.

The fixtures' names say what each must give: broken-* are refused by both,
refused-* by the reader alone (for one of those reasons), every other one
is read by both.

    python3 xml_expat_test.py XML_EVENTS FIXTURE_FOLDER [SEED MUTATIONS]
"""
import os
import random
import subprocess
import sys
import xml.parsers.expat as expat

XML_EVENTS, FIXTURES = sys.argv[1], sys.argv[2]
# A longer search than the test's: SEED and MUTATIONS as arguments 3 and 4.
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 20261222
MUTATIONS = int(sys.argv[4]) if len(sys.argv) > 4 else 6000

# Reasons the reader refuses documents that are otherwise well-formed.
ON_PURPOSE = (
    "document type declarations are not read",
    "which is not read: the document must be UTF-8",
    "an empty version in the XML declaration",
)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def escaped(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif c < 0x20 or c == 0x7F:
            out.append("\\x%02X" % c)
        else:
            out.append(ch)
    return "".join(out)


def expanded(name):
    # U+0001 cannot be in a namespace URI: XML 1.0 has no such character.
    if "\x01" in name:
        uri, local = name.split("\x01")
        return "{%s}%s" % (escaped(uri), local)
    return "{}" + name


def expat_tree(document):
    """The tree as xml_events prints it, or None and expat's reason."""
    parser = expat.ParserCreate(namespace_separator="\x01")
    lines = []
    text = []

    def flush():
        if text:
            lines.append("text " + escaped("".join(text)))
            text.clear()

    def start(name, attributes):
        flush()
        lines.append("start " + expanded(name))
        for n, value in sorted((expanded(n), v) for n, v in attributes.items()):
            lines.append("attribute %s=%s" % (n, escaped(value)))

    def end(name):
        flush()
        lines.append("end")

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text.append
    try:
        parser.Parse(document, True)
    except (expat.ExpatError, ValueError, LookupError) as e:
        # ValueError and LookupError: encodings Python cannot give expat.
        return None, str(e)
    return "".join(line + "\n" for line in lines), None


def reader_trees(documents):
    stream = b"".join(b"%d\n" % len(d) + d for d in documents)
    run = subprocess.run([XML_EVENTS, "--batch"], input=stream, capture_output=True)
    if run.returncode != 0:
        sys.exit("xml_events failed: %s" % run.stderr.decode(errors="replace"))
    trees = []
    tree = []
    for line in run.stdout.decode("utf-8").split("\n")[:-1]:
        if line == "=":
            trees.append("".join(tree))
            tree = []
        else:
            tree.append(line + "\n")
    if len(trees) != len(documents):
        sys.exit("xml_events gave %d trees for %d documents" % (len(trees), len(documents)))
    return trees


def compare(documents, labels):
    """Counts of (both read, both refuse, reader alone refuses)."""
    counts = [0, 0, 0]
    for document, label, ours in zip(documents, labels, reader_trees(documents)):
        theirs, reason = expat_tree(document)
        if ours.startswith("refused "):
            if theirs is None:
                counts[1] += 1
                continue
            why = ours.split(" ", 2)[2].strip()
            check(any(r in why for r in ON_PURPOSE),
                  "%s: refused (%s), expat reads it: %r" % (label, why, document[:300]))
            counts[2] += 1
        elif theirs is None:
            check(False, "%s: read, expat refuses it (%s): %r" % (label, reason, document[:300]))
        else:
            check(ours == theirs, "%s: trees differ: %r\n  reader: %r\n  expat:  %r"
                  % (label, document[:300], ours[:600], theirs[:600]))
            counts[0] += 1
    return counts


MARKUP = [b"<", b">", b"&", b";", b'"', b"'", b"/", b"=", b"!", b"?", b"-", b"]", b"[",
          b":", b"#", b"x", b" ", b"\r", b"\n", b"\t", b"\x00", b"\x01", b"\xc3", b"\xa9",
          b"\xef\xbf\xbe", b"\xef\xbb\xbf", b"\xed\xa0\x80", b"\xf0\x9f\x98\x80", b"\xc2\xb7",
          b"&amp;", b"&#", b"&#x", b"&lt;", b"&foo;", b"&#0;", b"&#x10FFFF;", b"<![CDATA[",
          b"]]>", b"<!--", b"-->", b"--", b"<?", b"?>", b"<?xml ", b"</", b"/>", b"<a>", b"</a>",
          b"<!DOCTYPE r>", b'xmlns="urn:d" ', b'xmlns:p="urn:p" ', b'xmlns:p="" ', b"p:",
          b"xml:", b"xmlns:", b' a="1"', b" a='2'"]


def mutate(document, rng):
    data = bytearray(document)
    for _ in range(1 if rng.random() < 0.7 else rng.randint(2, 3)):
        kind = rng.random()
        if kind < 0.35 and data:
            i = rng.randrange(len(data))
            data[i] = data[i] ^ (1 << rng.randrange(8)) if rng.random() < 0.7 else rng.randrange(256)
        elif kind < 0.85:
            i = rng.randint(0, len(data))
            data[i:i] = rng.choice(MARKUP)
        elif data:
            del data[rng.randint(0, len(data) - 1):]
    return bytes(data)


def main():
    names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".xml"))
    fixtures = [open(os.path.join(FIXTURES, n), "rb").read() for n in names]
    check(len(names) > 0, "no fixtures in " + FIXTURES)

    # Each fixture as its name says.
    for name, document, ours in zip(names, fixtures, reader_trees(fixtures)):
        theirs, reason = expat_tree(document)
        refused = ours.startswith("refused ")
        if name.startswith("broken-"):
            check(refused and theirs is None, "%s: not refused by both (%s / %s)"
                  % (name, ours.strip()[:200], reason))
        elif name.startswith("refused-"):
            check(refused and theirs is not None, "%s: not refused by the reader alone (%s / %s)"
                  % (name, ours.strip()[:200], reason))
        else:
            check(not refused and theirs is not None, "%s: not read by both (%s / %s)"
                  % (name, ours.strip()[:200], reason))
    compare(fixtures, names)

    rng = random.Random(SEED)
    mutated = []
    labels = []
    # Mostly of the documents that are read, whose mutations are read more
    # often.
    readable = [i for i, n in enumerate(names) if not n.startswith(("broken-", "refused-"))]
    for k in range(MUTATIONS):
        i = rng.choice(readable) if rng.random() < 0.75 else rng.randrange(len(fixtures))
        mutated.append(mutate(fixtures[i], rng))
        labels.append("mutation %d of %s" % (k, names[i]))
    read, refused, ours_only = compare(mutated, labels)
    print("mutations: %d read by both, %d refused by both, %d refused by the reader alone"
          % (read, refused, ours_only))
    # Mutations that both still read are where the trees are compared.
    check(read >= MUTATIONS // 20, "too few mutations read by both to compare trees: %d" % read)

    # Names: every character of the Basic Multilingual Plane first in one,
    # and later in one, and a few past it.
    characters = [c for c in range(0x10000) if not 0xD800 <= c <= 0xDFFF]
    characters += [0x10000, 0x1D11E, 0xEFFFF, 0x10FFFF]
    documents = [("<%s/>" % chr(c)).encode("utf-8", "surrogatepass") for c in characters]
    documents += [("<a%sa/>" % chr(c)).encode("utf-8") for c in characters]
    labels = ["U+%04X starting a name" % c for c in characters]
    labels += ["U+%04X in a name" % c for c in characters]
    read, refused, ours_only = compare(documents, labels)
    print("names: %d read by both, %d refused by both" % (read, refused))

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("the reader agrees with expat")
    return 0


sys.exit(main())

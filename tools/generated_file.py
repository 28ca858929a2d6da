"""Checking or writing a generated source file, for the table generators.

`check` compares the committed file with what the generator makes and shows
the first differences; `write` replaces the file whole or not at all.
"""

import difflib
import os
import sys
import tempfile


def check(path, text, generator, command):
    """0 when the file at `path` holds exactly `text`; else 1, with a diff."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            current = file.read()
    except (OSError, UnicodeDecodeError) as error:
        print(f"{generator}: {error}", file=sys.stderr)
        return 1
    if current == text:
        return 0
    diff = difflib.unified_diff(
        current.splitlines(), text.splitlines(), path, "generated", lineterm="", n=1
    )
    shown = list(diff)
    sys.stderr.write("\n".join(shown[:40]) + "\n")
    if len(shown) > 40:
        sys.stderr.write(f"... {len(shown) - 40} more diff lines\n")
    print(f"{generator}: {path} differs from the generated table; run {command}", file=sys.stderr)
    return 1


def write(path, text):
    """Writes `text` to `path` through a temporary file beside it."""
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile(
        "w", encoding="utf-8", newline="", dir=directory, delete=False, suffix=".tmp"
    ) as file:
        file.write(text)
        temporary = file.name
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
    return 0

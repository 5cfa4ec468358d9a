"""Keeps the texts that README.md and docs/ quote true: every text in double quotes must be the
system's own, a contiguous piece of one string literal of the sources.

The convention the documents follow:
- In prose and tables, a text in double quotes ("unused key(s):") is a message, a key or a value
  the system itself writes or reads. So is a code span that holds only such a text
  (`"imuToCamera"`). Other code spans and code blocks are code and are not checked.
- A quoted text must occur within a single string literal of the C++ sources (adjacent literals
  joined as the compiler joins them, escapes decoded). Where a message has parts that vary
  (printf placeholders, concatenated values), the quote writes "..." for them: each piece between
  two "..." (without the spaces next to them) must then occur within a string literal
  ("dropped ... frames of the ... s before the first IMU sample", "unused key(s): ...").
- A quote that wraps at a line break stands for the text with one space there.
- `""`, the empty text, is no quote.
- A "TODO lead" marker fails the check until the text it stands for is written in.

  check_quoted_texts.py <repository root>
"""
import pathlib
import re
import sys

DOCUMENTS = ["README.md", "docs/*.md"]
SOURCE_FOLDERS = ["src", "include", "dai-plugin", "python", "image-arrays"]
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
TODO_MARKER = "TODO lead"

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v"}


def decode_escapes(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            digits = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(digits.group(0), 16)) if digits else "x")
            i += 2 + (len(digits.group(0)) if digits else 0)
        elif e in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group(0)
            out.append(chr(int(digits, 8)))
            i += 1 + len(digits)
        else:
            out.append(ESCAPES.get(e, e))
            i += 2
    return "".join(out)


def string_literals(text):
    """The string literals of C++ source text, adjacent ones joined."""
    literals = []
    joining = False  # the last token was a string literal
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c.isspace():
            i += 1
        elif c == "'":
            # A character literal; skipped so that '"' does not open a string.
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            joining = False
        elif c == '"' or (c == "R" and text.startswith('R"', i)):
            if c == "R":
                open_end = text.index("(", i + 2)
                delimiter = text[i + 2:open_end]
                close = text.index(")" + delimiter + '"', open_end)
                value = text[open_end + 1:close]
                i = close + len(delimiter) + 2
            else:
                j = i + 1
                while j < n and text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                value = decode_escapes(text[i + 1:j])
                i = j + 1
            if joining:
                literals[-1] += value
            else:
                literals.append(value)
            joining = True
        else:
            # A prefix (u8, L, u, U) directly before a quote belongs to the literal.
            match = re.match(r"(u8|[LuU])(?=R?\")", text[i:])
            if match and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                i += len(match.group(1))
                continue
            # A number may hold digit separators ('), which must not open a character literal.
            word = re.match(r"[0-9][0-9A-Za-z_'.]*|[A-Za-z_][A-Za-z0-9_]*", text[i:])
            i += len(word.group(0)) if word else 1
            joining = False
    return literals


def source_literals(root):
    literals = []
    for folder in SOURCE_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                literals.extend(string_literals(path.read_text(encoding="utf-8")))
    return literals


def prose_blocks(text):
    """(line number, text) of each paragraph or table row outside code blocks and comments,
    lines of a paragraph joined with one space."""
    text = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    blocks = []
    current, start = [], 0
    in_fence = False
    previous_blank = True

    def flush():
        if current:
            blocks.append((start, " ".join(current)))
            current.clear()

    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            flush()
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        if not line.strip():
            flush()
            previous_blank = True
            continue
        if line.startswith("    ") and (previous_blank or not current):
            # An indented code block (a paragraph's continuation lines are indented less).
            flush()
            previous_blank = False
            continue
        previous_blank = False
        if line.lstrip().startswith("|"):
            flush()
            blocks.append((number, line.strip()))
            continue
        if not current:
            start = number
        current.append(line.strip())
    flush()
    return blocks


def quoted_texts(block):
    """The quoted texts of a block, and whether its quotes pair up."""
    quotes = []
    prose = []
    for k, piece in enumerate(re.split(r"(`+)(.*?)\1", block)):
        kind = k % 3
        if kind == 0:
            prose.append(piece)
        elif kind == 2:
            span = re.fullmatch(r'"([^"]+)"', piece.strip())
            if span:
                quotes.append(span.group(1))
    prose_text = " ".join(prose)
    if prose_text.count('"') % 2:
        return quotes, False
    quotes.extend(re.findall(r'"([^"]*)"', prose_text))
    return quotes, True


def pieces(quote):
    """The parts of a quote that must occur in the sources: the text between gaps ("...")."""
    split = re.split(r"\.\.\.|\u2026", quote)
    parts = []
    for k, piece in enumerate(split):
        if k > 0:
            piece = piece.lstrip()
        if k < len(split) - 1:
            piece = piece.rstrip()
        if piece:
            parts.append(piece)
    return parts


def found(quote, literals):
    parts = pieces(quote)
    return bool(parts) and all(any(part in literal for literal in literals) for part in parts)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    literals = source_literals(root)
    failures = []
    markers = 0
    checked = 0
    documents = [p for pattern in DOCUMENTS for p in sorted(root.glob(pattern))]
    for document in documents:
        name = document.relative_to(root)
        text = document.read_text(encoding="utf-8")
        for number, line in enumerate(text.split("\n"), 1):
            if TODO_MARKER in line:
                markers += 1
                failures.append(f"{name}:{number}: a {TODO_MARKER} marker is left: {line.strip()}")
        for number, block in prose_blocks(text):
            quotes, paired = quoted_texts(block)
            if not paired:
                failures.append(f"{name}:{number}: a double quote without its pair")
            for quote in quotes:
                checked += 1
                if not found(quote, literals):
                    failures.append(f'{name}:{number}: "{quote}" is in no string literal of '
                                    f'{", ".join(SOURCE_FOLDERS)}')
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures) - markers} quoted texts of README.md and docs/ that are not the "
              f"system's, {markers} {TODO_MARKER} markers; quote the code's text exactly "
              "(tests/docs/check_quoted_texts.py says how)")
        return 1
    print(f"{checked} quoted texts in {len(documents)} documents, each found in the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Fills the measured figures of README.md and docs/*.md from the commands written beside them,
or checks that they are what the commands print.

A figure block in a page:

    <!-- figure ci: build/examples/walk_error --seconds 10 -->

        $ build/examples/walk_error --seconds 10
        rms 0.039 m, max 0.071 m, at the end 0.070 m; TRACKING 190 of 201 outputs, ...

    <!-- end figure -->

The opening comment says when the block runs, then, before the colon, how it shows what the
command prints, and after the colon the command: a program of the clone (build/... or
scripts/...) and its arguments, split as a POSIX shell splits words (quotes may hold line breaks)
but run without a shell, from a folder of its own under build/. Everything between the two
comments is written by this script: the command, and what it printed.

  ci        cheap, and the same on any machine: CI checks these (--ci)
  landing   run before each change lands, not in CI (--landing): long runs and scans, and figures
            of this machine (times, memory)
  stderr    the block shows the lines of standard error too, before those of standard output
  text      what the command prints is Markdown (a table, a line of prose), placed under the
            command as it is rather than as a code block
  exit=N    the command exits with status N, not 0 (walk_error where the walk never tracks)

A test program (build/tests/...) shows the lines its tests print, each test that passed, and
gtest's count; one that runs no test fails. A command that fails fails the run, naming the
block's place. Runs are made --jobs at a time, programs of figure scripts included.

  docs-figures.py --check [--ci | --landing] [--block FILE:LINE ...] [PAGE ...]
  docs-figures.py --update [--ci | --landing] [--block FILE:LINE ...] [PAGE ...]
  docs-figures.py --list
"""
import argparse
import concurrent.futures
import difflib
import os
import pathlib
import re
import shlex
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "figures"))
import figurelib  # noqa: E402

ROOT = figurelib.ROOT
PAGES = ["README.md", "docs/*.md"]
OPENING = re.compile(r"<!-- figure (?P<options>[a-z0-9= ]+): (?P<command>.*?)\s*-->\s*$", re.S)
CLOSING = "<!-- end figure -->"
KINDS = {"ci", "landing"}
OPTIONS = {"stderr", "text"}
EXIT_OPTION = re.compile(r"exit=(\d+)$")
# gtest's own lines, and blank ones; "Running main() from" names where gtest was built.
GTEST_FRAMING = re.compile(r"^(Note: Google Test filter|\[==========\]|\[----------\]|"
                           r"\[ RUN      \]|  YOU HAVE \d+ DISABLED|Running main\(\) from |\s*$)")
GTEST_TIME = re.compile(r" \(\d+ ms\)$")
# The configure line of scripts/test.sh.
CONFIGURE = ["cmake", "-S", str(ROOT), "-B", str(figurelib.BUILD), "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_UNITY_BUILD=OFF"]
PROGRAM_IN_TEXT = re.compile(r"\bbuild/(?:examples|bench|tests)/[A-Za-z0-9_]+")


class BlockError(Exception):
    pass


class Block:
    def __init__(self, page, line, first, last, header, body):
        self.page, self.line = page, line
        self.first, self.last = first, last  # the lines of the body: [first, last)
        self.header, self.body = header, body
        match = OPENING.match(header)
        if not match:
            raise BlockError(f"{self.place()}: a figure block opens as "
                             "<!-- figure KIND [OPTIONS]: COMMAND -->")
        words = match.group("options").split()
        self.kind = words[0]
        self.options = {w for w in words[1:] if not EXIT_OPTION.match(w)}
        self.exit_status = next((int(EXIT_OPTION.match(w).group(1)) for w in words[1:]
                                 if EXIT_OPTION.match(w)), 0)
        if self.kind not in KINDS or not self.options <= OPTIONS:
            raise BlockError(f"{self.place()}: a figure block is ci or landing, with the options "
                             f"{', '.join(sorted(OPTIONS))} and exit=N; got "
                             f"{match.group('options')}")
        self.command = match.group("command")
        try:
            self.argv = shlex.split(self.command)
        except ValueError as error:
            raise BlockError(f"{self.place()}: the command does not split into words: {error}")
        if not self.argv:
            raise BlockError(f"{self.place()}: the block names no command")

    def place(self):
        return f"{self.page}:{self.line}"

    def identity(self):
        return self.header, self.occurrence

    def render(self, printed):
        """The body: the command as the reader types it, then what it printed."""
        shown = ["    $ " + line if i == 0 else "    " + line
                 for i, line in enumerate(self.command.splitlines())]
        shown = [line.rstrip() for line in shown]
        printed = [line.rstrip() for line in printed.rstrip("\n").splitlines()]
        if "text" in self.options:
            return ["", *shown, "", *printed, ""]
        return ["", *shown, *[("    " + line).rstrip() for line in printed], ""]


def pages(selected):
    if selected:
        return [pathlib.Path(p).resolve().relative_to(ROOT).as_posix() for p in selected]
    found = []
    for pattern in PAGES:
        found += sorted(p.relative_to(ROOT).as_posix() for p in ROOT.glob(pattern))
    return found


def blocks_of(page, lines):
    found, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("<!-- figure"):
            if lines[i].strip() == CLOSING:
                raise BlockError(f"{page}:{i + 1}: a closing comment without its figure block")
            i += 1
            continue
        start = i
        while "-->" not in lines[i]:
            i += 1
            if i == len(lines):
                raise BlockError(f"{page}:{start + 1}: the figure comment does not end")
        header = "\n".join(lines[start:i + 1])
        end = i + 1
        while end < len(lines) and lines[end].strip() != CLOSING:
            if lines[end].startswith("<!-- figure"):
                break
            end += 1
        if end == len(lines) or lines[end].strip() != CLOSING:
            raise BlockError(f"{page}:{start + 1}: the figure block has no {CLOSING}")
        block = Block(page, start + 1, i + 1, end, header, lines[i + 1:end])
        block.occurrence = sum(1 for b in found if b.header == header)
        found.append(block)
        i = end + 1
    return found


def test_output(text):
    kept = []
    for line in text.splitlines():
        if GTEST_FRAMING.match(line):
            continue
        kept.append(GTEST_TIME.sub("", line) if line.startswith("[       OK ]") else line)
    return "\n".join(kept)


def figure_of(block):
    """What the block's command printed, as the block shows it, and the processor time its runs
    take from scratch (also those whose output was kept from before)."""
    program = block.argv[0]
    is_script = program.startswith("scripts/")
    costs = figurelib.WORK / "costs" / (block.place().replace("/", "-") + ".txt")
    costs.parent.mkdir(parents=True, exist_ok=True)
    costs.unlink(missing_ok=True)
    result = figurelib.run(block.argv, check=False, slot=not is_script, costs=costs)
    if result.returncode != block.exit_status:
        raise figurelib.Failure(f"exited with status {result.returncode}, not "
                                f"{block.exit_status}:\n" +
                                (result.stderr or result.stdout).rstrip())
    printed = result.stdout
    if figurelib.is_test_program(program):
        if "[  PASSED  ]" not in printed:
            raise figurelib.Failure("the test program passed no test:\n" + printed)
        printed = test_output(printed)
    if "stderr" in block.options:
        printed = result.stderr.rstrip("\n") + "\n" + printed if result.stderr else printed
    return printed, figurelib.costs_of(costs)


def targets_of(blocks):
    """The build targets the commands need: the programs they name, also inside figure scripts."""
    targets = set()
    for block in blocks:
        texts = [block.command]
        if block.argv[0].startswith("scripts/") and (ROOT / block.argv[0]).is_file():
            texts.append((ROOT / block.argv[0]).read_text())
        for text in texts:
            targets |= {m.rsplit("/", 1)[1] for m in PROGRAM_IN_TEXT.findall(text)}
    return sorted(targets)


def build(targets):
    if not targets:
        return
    if not (figurelib.BUILD / "CMakeCache.txt").is_file():
        subprocess.run(CONFIGURE, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(figurelib.BUILD), "--parallel",
                    str(figurelib.jobs()), "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def arguments():
    parser = argparse.ArgumentParser(
        description="Fills or checks the figure blocks of README.md and docs/*.md.")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--check", action="store_true",
                        help="run the blocks' commands and fail where a block differs")
    action.add_argument("--update", action="store_true",
                        help="run the blocks' commands and write what they print into the blocks")
    action.add_argument("--list", action="store_true", help="list the blocks and their commands")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--ci", action="store_true", help="only the cheap blocks that CI checks")
    kind.add_argument("--landing", action="store_true",
                      help="only the blocks run before a change lands")
    parser.add_argument("--block", action="append", default=[], metavar="FILE:LINE",
                        help="only the block whose opening comment is on that line")
    parser.add_argument("--jobs", type=int, default=3, help="programs run at once (default 3)")
    parser.add_argument("--no-build", action="store_true",
                        help="do not build the programs the commands need")
    parser.add_argument("--no-cache", action="store_true",
                        help="run every command again, also where the same binary gave its output")
    parser.add_argument("page", nargs="*", help="pages to read (default: README.md, docs/*.md)")
    return parser.parse_args()


def read_blocks(page):
    return blocks_of(page, (ROOT / page).read_text(encoding="utf-8").split("\n"))


def chosen_blocks(options):
    chosen = []
    for page in pages(options.page):
        for block in read_blocks(page):
            if options.ci and block.kind != "ci" or options.landing and block.kind != "landing":
                continue
            if options.block and block.place() not in options.block:
                continue
            chosen.append(block)
    missing = set(options.block) - {b.place() for b in chosen}
    if missing:
        raise BlockError("no figure block opens at " + ", ".join(sorted(missing)))
    return chosen


def make(block):
    """(block, its body as the command prints it now, None) or (block, None, the failure)."""
    started = time.monotonic()
    try:
        printed, seconds = figure_of(block)
    except figurelib.Failure as failure:
        return block, None, f"{block.place()}: {block.command}\n  {failure}"
    print(f"{block.place()} ({block.kind}): {time.monotonic() - started:.1f} s; from scratch "
          f"{seconds:.1f} s of processor time", file=sys.stderr, flush=True)
    return block, block.render(printed), None


def write(made):
    """Writes the bodies into the pages as they are now, each block found again by its opening
    comment and how many alike come before it, so that edits of a page made while the commands
    ran stay; returns the blocks whose body changed."""
    changed = []
    for page in sorted({block.page for block, figure, _ in made if figure is not None}):
        text = (ROOT / page).read_text(encoding="utf-8").split("\n")
        now = {b.identity(): b for b in blocks_of(page, text)}
        replacements = []
        for block, figure, _ in made:
            if block.page != page or figure is None:
                continue
            found = now.get(block.identity())
            if found is None:
                print(f"{block.place()}: the block has gone from the page; not written",
                      file=sys.stderr)
            elif text[found.first:found.last] != figure:
                replacements.append((found, figure))
        # From the end of the page, so that the places of the blocks before stay as they are.
        for found, figure in sorted(replacements, key=lambda r: -r[0].first):
            text[found.first:found.last] = figure
            changed.append(found)
        if replacements:
            (ROOT / page).write_text("\n".join(text), encoding="utf-8")
    return changed


def main():
    options = arguments()
    os.environ[figurelib.JOBS_VARIABLE] = str(options.jobs)
    os.environ[figurelib.CACHE_VARIABLE] = "0" if options.no_cache else "1"
    try:
        chosen = chosen_blocks(options)
    except BlockError as error:
        sys.exit(str(error))
    if options.list:
        for block in chosen:
            print(f"{block.place()} {block.kind}: {block.command}")
        return 0
    if not options.no_build:
        build(targets_of(chosen))

    # Each block waits for a place to run in (figurelib.Slot): as many threads as blocks.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(chosen))) as pool:
        made = list(pool.map(make, chosen))
    failures = [error for _, _, error in made if error]
    if options.update:
        for block in write(made):
            print(f"{block.place()}: updated", file=sys.stderr)
        differing = []
    else:
        differing = [(block, figure) for block, figure, _ in made
                     if figure is not None and block.body != figure]
        for block, figure in differing:
            diff = difflib.unified_diff(block.body, figure, "in the page", "printed now",
                                        lineterm="")
            print(f"{block.place()}: the figure is not what its command prints:\n" +
                  "\n".join(diff), file=sys.stderr)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures or differing else 0


if __name__ == "__main__":
    sys.exit(main())

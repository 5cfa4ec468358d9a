#!/usr/bin/env bash
# The README's first command on this clone, as a new user runs it: scripts/demo.sh configures and
# builds in build/ (which scripts/test.sh has built alike, so nothing is compiled again) and runs
# the demonstration. It must end with the README's result block, figure for figure.
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

bash scripts/demo.sh "$output/demo-output" | tee "$output/printed.txt"
/usr/bin/python3 - "$output/printed.txt" README.md <<'PYTHON'
import sys

printed = open(sys.argv[1], encoding="utf-8").read().splitlines()
readme = open(sys.argv[2], encoding="utf-8").read()
start = next((i for i, line in enumerate(printed) if line.startswith("Result (")), None)
end = next((i for i, line in enumerate(printed) if line.startswith("  tracking ")), None)
if start is None or end is None or end < start:
    sys.exit("the demonstration printed no result block")
block = "".join("    " + line + "\n" for line in printed[start:end + 1])
if block not in readme:
    sys.exit("README.md does not show the result block the demonstration printed:\n" + block)
PYTHON

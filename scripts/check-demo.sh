#!/usr/bin/env bash
# The README's first command on this clone, as a new user runs it: scripts/demo.sh configures and
# builds in build/ (which scripts/test.sh has built alike, so nothing is compiled again) and runs
# the demonstration, which must end with its result block. The block's figures are the README's
# own figure block, which scripts/docs-figures.py checks.
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

bash scripts/demo.sh "$output/demo-output" | tee "$output/printed.txt"
grep -q '^Result (' "$output/printed.txt" || { echo "the demonstration printed no result block" >&2; exit 1; }

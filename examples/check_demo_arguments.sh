#!/usr/bin/env bash
# Checks that scripts/demo.sh judges its command line as the demonstration program does, before
# it installs or builds anything: a command line the program refuses, the script refuses with the
# same reason and exit status; one the program takes, the script takes too. The script runs with
# stand-ins for bash (which would run the installation) and the package and build tools, which
# only note that they were called.
# Arguments: the demo program, the script.
set -euo pipefail
program=$(realpath "$1") script=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tools"
for tool in bash dpkg-query apt-get sudo cmake; do
  printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/tools/$tool"
  chmod +x "$work/tools/$tool"
done
failures=0

fail() {
  echo "FAIL [$1]: $2"
  failures=$((failures + 1))
}

# The reason a refusal gives: its first line without the name of who refused.
reason() { head -n 1 "$1" | sed 's/^[^:]*: //'; }

# Runs the script with the stand-ins; its status goes to $status.
run_script() {
  rm -f "$work/called"
  status=0
  (cd "$work" && PATH="$work/tools:$PATH" "$BASH" "$script" "$@") >"$work/script.out" \
    2>"$work/script.err" || status=$?
}

refused() {
  local shown="$*"
  local program_job program_status=0
  (cd "$work" && timeout 20 "$program" "$@") >/dev/null 2>"$work/program.err" &
  program_job=$!
  run_script "$@"
  wait "$program_job" || program_status=$?
  [ "$program_status" -eq 2 ] || fail "$shown" "the program exits with $program_status, not 2"
  [ "$status" -eq "$program_status" ] ||
    fail "$shown" "the script exits with $status, the program with $program_status"
  local script_reason program_reason
  script_reason=$(reason "$work/script.err") program_reason=$(reason "$work/program.err")
  [ "$script_reason" = "$program_reason" ] ||
    fail "$shown" "the script says '$script_reason', the program '$program_reason'"
  [ ! -e "$work/called" ] || fail "$shown" "the script called $(tr '\n' ' ' <"$work/called")"
}

accepted() {
  run_script "$@"
  [ -e "$work/called" ] || fail "$*" "the script refused it: $(head -n 1 "$work/script.err")"
}

refused --seconds abc
refused --seconds 5x
refused --seconds ""
refused --seconds "'5"
refused --seconds 0.999
refused --seconds 600.5
refused --seconds nan
refused --seconds 1e999
refused --seconds
refused --seconds --help
refused --frames 3
refused -
refused one two
refused ""

accepted
accepted --seconds 600
accepted --seconds " 5"
accepted --seconds 0x10
accepted out --seconds 4

# Both describe --seconds with the same line.
program_line=$("$program" --help | grep -e '^  --seconds S')
script_line=$(bash "$script" --help | grep -e '^  --seconds S')
[ "$script_line" = "$program_line" ] ||
  fail --help "the script says '$script_line', the program '$program_line'"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the script and the program agree on every command line"

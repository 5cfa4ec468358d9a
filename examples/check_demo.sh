#!/usr/bin/env bash
# Runs the demonstration on a short sequence and checks that it succeeds and writes every file.
# Arguments: the demo program, an output folder (emptied first).
set -euo pipefail
program=$1 folder=$2
rm -rf "$folder"
"$program" --seconds 4 "$folder"
for file in estimate.csv truth.csv top_view.png frame_view.png map_view.png; do
  if [ ! -s "$folder/$file" ]; then
    echo "missing or empty: $folder/$file"
    exit 1
  fi
done
for file in estimate.csv truth.csv; do
  if [ "$(wc -l <"$folder/$file")" -lt 10 ]; then
    echo "fewer than 9 poses in $folder/$file"
    exit 1
  fi
done

#!/usr/bin/env bash
# Writes a short walk with walk_data and checks its files: every one is there, and truth.csv holds
# a pose for every IMU sample, at its time, that agrees with the IMU: the specific force turned
# into the world by the quaternion, less gravity, is the acceleration of the true positions.
# Then minimal_host reads the files, with settings given after the folder: mono tracking of
# camera 0 tracks, and a key the engine does not know is refused.
# Arguments: the walk_data program, an output folder (emptied first), the minimal_host program.
set -euo pipefail
program=$1 folder=$2 host=$3
rm -rf "$folder"
"$program" --seconds 2 "$folder"
for file in calibration.json imu.csv frames.csv truth.csv frames/000000-left.pgm; do
  if [ ! -s "$folder/$file" ]; then
    echo "missing or empty: $folder/$file"
    exit 1
  fi
done
header=$(head -n 1 "$folder/truth.csv")
if [ "$header" != "time,x,y,z,qx,qy,qz,qw" ]; then
  echo "truth.csv starts with '$header'"
  exit 1
fi
if [ "$(wc -l <"$folder/truth.csv")" -ne "$(wc -l <"$folder/imu.csv")" ]; then
  echo "truth.csv and imu.csv differ in length"
  exit 1
fi

# imu.csv: time, ax, ay, az, gx, gy, gz; then truth.csv: time, x, y, z, qx, qy, qz, qw.
paste -d, "$folder/imu.csv" "$folder/truth.csv" | awk -F, '
  function fail(why) { print "truth.csv line " NR ": " why; failed = 1; exit 1 }
  NR == 1 { next }
  {
    n = NR - 1
    if ($1 - $8 > 1e-6 || $8 - $1 > 1e-6) fail("time " $8 ", the IMU sample " $1)
    x = $12; y = $13; z = $14; w = $15
    norm = sqrt(x * x + y * y + z * z + w * w)
    if (norm < 1 - 1e-5 || norm > 1 + 1e-5) fail("quaternion of norm " norm)
    # R(q) a = a + 2 w (u x a) + 2 u x (u x a), u = (x, y, z): the reading in the world.
    cx = y * $4 - z * $3; cy = z * $2 - x * $4; cz = x * $3 - y * $2
    ddx = y * cz - z * cy; ddy = z * cx - x * cz; ddz = x * cy - y * cx
    t[n] = $8; px[n] = $9; py[n] = $10; pz[n] = $11
    fx[n] = $2 + 2 * (w * cx + ddx); fy[n] = $3 + 2 * (w * cy + ddy)
    fz[n] = $4 + 2 * (w * cz + ddz) - 9.81
  }
  END {
    if (failed) exit 1
    # Second differences over 10 samples (50 ms) against the readings, from the end of the rest.
    k = 10; count = 0; sum = 0
    for (i = k + 1; i <= n - k; ++i) {
      if (t[i] < 0.6) continue
      h2 = (t[i + k] - t[i]) * (t[i] - t[i - k])
      ex = (px[i + k] - 2 * px[i] + px[i - k]) / h2 - fx[i]
      ey = (py[i + k] - 2 * py[i] + py[i - k]) / h2 - fy[i]
      ez = (pz[i + k] - 2 * pz[i] + pz[i - k]) / h2 - fz[i]
      sum += ex * ex + ey * ey + ez * ez; ++count
    }
    if (count < 100) { print "only " count " samples in motion"; exit 1 }
    rms = sqrt(sum / count)
    printf "%d poses; the IMU and the truth differ by %.3f m/s^2 rms in motion\n", n, rms
    if (rms > 0.3) exit 1
  }'

if ! "$host" "$folder" 'useStereo: false' >"$folder/host.txt" 2>"$folder/host-errors.txt" ||
   ! grep -q " TRACKING " "$folder/host.txt" || [ -s "$folder/host-errors.txt" ]; then
  echo "minimal_host with 'useStereo: false' did not track silently:"
  cat "$folder/host-errors.txt"
  exit 1
fi
if "$host" "$folder" 'useStero: false' >/dev/null 2>"$folder/host-errors.txt" ||
   ! grep -q "did you mean useStereo" "$folder/host-errors.txt"; then
  echo "minimal_host took the misspelt setting 'useStero: false':"
  cat "$folder/host-errors.txt"
  exit 1
fi
echo "minimal_host took the settings given"

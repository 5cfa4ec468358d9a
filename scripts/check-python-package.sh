#!/usr/bin/env bash
# Installs the Python module with `pip install .` into a fresh virtual environment and runs the
# Python tests against the installed copy. The package build reuses the module that the build
# folder already holds (scripts/test.sh builds it), so this costs seconds, not a second build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$venv"
QUILVANE_BUILD_DIR="$root/build" PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$root"
cd "$venv"
# The installed copy, not one from the source or build tree.
"$venv/bin/python" -c 'import quilvane, sys; assert quilvane.__file__.startswith(sys.prefix)'
PYTHONPATH="$root/build/tests/python" PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"

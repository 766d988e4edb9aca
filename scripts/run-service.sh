#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs Stendar4 in the
# foreground on its defaults. The data folder is $PROGRAMDATA/Quillon/Stendar
# ($PROGRAMDATA defaults here to ./run, so no root rights are needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target Stendar4
export PROGRAMDATA="${PROGRAMDATA:-$PWD/run}"
mkdir -p "$PROGRAMDATA"
echo "Data folder: $PROGRAMDATA/Quillon/Stendar/" >&2
exec build/release/bin/Stendar4

#!/usr/bin/env bash
# fuzz.sh [target [seconds]]: fuzzes one target, or each in turn. What it learns stays in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=${QUORVAN_BUILD:-build/fuzz}
targets=${1:-$(basename -s _fuzz.cpp fuzz/*_fuzz.cpp)}

bash scripts/setup.sh ci
for target in $targets; do
  bash scripts/build.sh fuzz "${target}_fuzz"
  mkdir -p "$folder/corpus/$target"
  "$folder/fuzz/${target}_fuzz" -max_total_time="${2:-60}" -timeout=20 "$folder/corpus/$target" "fuzz/seeds/$target"
done

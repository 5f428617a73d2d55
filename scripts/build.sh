#!/usr/bin/env bash
# build.sh [preset [target...]]: builds into build/PRESET, or into $QUORVAN_BUILD if that is set.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}
folder=${QUORVAN_BUILD:-build/$preset}

bash scripts/setup.sh build
[ -f "$folder/build.ninja" ] || cmake --preset "$preset" -B "$folder" -DQUORVAN_WERROR="${CI:-OFF}" --log-level=WARNING
cmake --build "$folder" -- "${@:2}"

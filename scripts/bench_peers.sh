#!/usr/bin/env bash
# bench_peers.sh: installs the Node.js peers of the benchmarks (bench/peers/package.json) into build/bench-peers,
# unless that list is installed there already.
set -euo pipefail
cd "$(dirname "$0")/.."

target=build/bench-peers
wanted=bench/peers/package.json
if [ -d "$target/node_modules" ] && cmp -s "$wanted" "$target/package.json"; then exit 0; fi

rm -rf "$target"
mkdir -p "$target"
cp "$wanted" "$target/package.json"
# Without them, the rows that need them say so, and the others run.
(cd "$target" && npm install --silent --no-audit --no-fund --no-package-lock) ||
  { rm -rf "$target" && echo "The benchmark peers of $wanted could not be installed." >&2; }

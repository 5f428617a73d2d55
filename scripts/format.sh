#!/usr/bin/env bash
# format.sh [--check]: formats the C++ sources, or only lists what would change.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
[ "${1:-}" != --check ] || mode=(--dry-run --Werror)
find src tests fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -n 20 -P "$(nproc)" clang-format "${mode[@]}"

#!/usr/bin/env bash
# test.sh [preset] [filter...]: builds the module and the C++ tests, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
case ${1:-} in release | asan | tsan) preset=$1 && shift ;; esac

bash scripts/setup.sh "$([ "$preset" = release ] && echo test || echo ci)"
bash scripts/build.sh "$preset" all tests
node scripts/run_tests.js "$preset" "$@"

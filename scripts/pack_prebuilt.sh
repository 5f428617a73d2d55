#!/usr/bin/env bash
# Fills prebuilt/ for the package: the module, and the one shared library of the system that it needs beyond
# the C and C++ run-time libraries. The module finds that copy first, through its run path $ORIGIN.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh >&2
module=build/release/quorvan.node
rm -rf prebuilt
install -D -s "$module" prebuilt/quorvan.node

for needed in $(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case $needed in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux-*) ;;
    libbz2.so.*)
      # The archive that Debian ships is not position-independent, so the shared library comes along.
      install -m 644 "$(ldd "$module" | awk -v name="$needed" '$1 == name { print $3 }')" "prebuilt/$needed"
      notice=/usr/share/doc/libbz2-1.0/copyright
      [ ! -f "$notice" ] || install -m 644 "$notice" prebuilt/libbz2.copyright
      ;;
    *) echo "The module needs $needed, which the package would not carry." >&2 && exit 1 ;;
  esac
done

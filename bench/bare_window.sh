#!/usr/bin/env bash
# Builds the bare window of bench/bare_window.cpp when it is missing or older than its source, and
# prints its path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bare="$here/../build/bench-bare/bare-window"
if [[ ! -x "$bare" || "$here/bare_window.cpp" -nt "$bare" ]]; then
  mkdir -p "$(dirname "$bare")"
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -DORBELINE_BENCH_DIR="\"$here\"" "$here/bare_window.cpp" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) -o "$bare" >&2
fi
echo "$bare"

#!/usr/bin/env bash
# Time from process start to the front end's first page drawn, the resident memory at that moment
# (the program's own process, and its whole tree with the web and network processes) and the main
# loop's longest stall until then, under Xvfb; medians of several runs, each with a fresh home.
# The bare GTK + WebKitGTK window of bench/bare_window.cpp is measured in the same run, start for
# start in turn with the program, as the yardstick.
# Further programs (other builds to compare) may follow the run count; all take turns in each round.
# usage: bench/startup.sh <orbeline-gui> [runs] [other-program ...]
set -euo pipefail
bin="$1"; runs="${2:-7}"; shift $(($# < 2 ? $# : 2))
programs=("$bin" "$@")
here="$(cd "$(dirname "$0")" && pwd)"
bare="$here/../build/bench-bare/bare-window"
if [[ ! -x "$bare" || "$here/bare_window.cpp" -nt "$bare" ]]; then
  mkdir -p "$(dirname "$bare")"
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 "$here/bare_window.cpp" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) -o "$bare"
fi

declare -A times rss tree stalls
labels=()
for p in "${programs[@]}"; do labels+=("$(basename "$p")"); done
labels+=(bare)
measure() {  # label binary
  local home line
  home=$(mktemp -d)
  line=$(HOME="$home" XDG_RUNTIME_DIR="$home" ORBELINE_EXIT_AFTER_LOAD=1 \
         python3 "$here/startup_probe.py" timeout 60 xvfb-run -a -s "-screen 0 1600x1000x24" "$2")
  rm -rf "$home"
  read -r t r w s <<<"$line"
  times[$1]+="$t "; rss[$1]+="$r "; tree[$1]+="$w "; stalls[$1]+="$s "
}
for _ in $(seq "$runs"); do
  for p in "${programs[@]}"; do measure "$(basename "$p")" "$p"; done
  measure bare "$bare"
done

median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs each, taking turns"
for label in "${labels[@]}"; do
  echo "$label: start to first page: median $(median "${times[$label]}") ms (all: ${times[$label]% })"
  echo "$label: own resident memory at first page: median $(median "${rss[$label]}") kB (all: ${rss[$label]% })"
  echo "$label: resident memory of the process tree at first page: median $(median "${tree[$label]}") kB (all: ${tree[$label]% })"
  echo "$label: longest main-loop stall before first page: median $(median "${stalls[$label]}") ms (all: ${stalls[$label]% })"
done
for label in "${labels[@]}"; do
  [[ "$label" == bare ]] && continue
  awk -v l="$label" -v p="$(median "${times[$label]}")" -v b="$(median "${times[bare]}")" \
      -v pm="$(median "${tree[$label]}")" -v bm="$(median "${tree[bare]}")" \
      'BEGIN { printf "ratio %s / bare: start to first page %.2f, process-tree memory %.2f\n", l, p / b, pm / bm }'
done

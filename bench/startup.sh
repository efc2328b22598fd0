#!/usr/bin/env bash
# Time from process start to the front end's first page drawn, and the shell's resident memory at
# that moment, and the main loop's longest stall until then, under Xvfb; medians of several runs. usage: bench/startup.sh <orbeline-gui> [runs]
set -euo pipefail
bin="$1"; runs="${2:-7}"
times=(); rss=(); stalls=()
for _ in $(seq "$runs"); do
  home=$(mktemp -d)
  line=$(HOME="$home" XDG_RUNTIME_DIR="$home" ORBELINE_EXIT_AFTER_LOAD=1 \
         timeout 60 xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" 2>/dev/null | grep '^page loaded')
  rm -rf "$home"
  times+=("$(awk '{print $3}' <<<"$line")"); rss+=("$(awk '{print $6}' <<<"$line")")
  stalls+=("$(awk '{print $9}' <<<"$line")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs"
echo "start to first page: median $(median "${times[@]}") ms (all: ${times[*]})"
echo "shell resident memory at first page: median $(median "${rss[@]}") kB (all: ${rss[*]})"
echo "longest main-loop stall before first page: median $(median "${stalls[@]}") ms (all: ${stalls[*]})"

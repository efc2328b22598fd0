#!/usr/bin/env bash
# Second-start hand-off: time from exec of a second start to its exit, while an instance runs.
# usage: bench/handoff.sh <orbeline-gui> [runs]
set -euo pipefail
bin="$1"; runs="${2:-20}"
home=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home"
xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" >/dev/null 2>&1 &
for _ in $(seq 200); do [ -S "$home/com.kestrova.orbeline.sock" ] && break; sleep 0.05; done
sleep 2
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin" "orbeline://bench" >/dev/null 2>&1
  times+=($(( ($(date +%s%N) - start) / 1000 )))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "second start, exec to exit: median %.1f ms, max %.1f ms (%d runs)\n", a[int((NR+1)/2)]/1000, a[NR]/1000, NR}'

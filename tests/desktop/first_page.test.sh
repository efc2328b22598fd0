#!/usr/bin/env bash
# The real program under Xvfb: it starts, writes its run log and draws the front end's first page.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
source "$(dirname "$0")/display.sh"
trap 'stop_display; remove_home "$home"' EXIT
start_display "$home"
# The limit only ends a hung run, below the test's own, so the log is still shown: a busy machine
# has taken more than 90 s to draw the first page.
out=$(own_folders "$home"; ASAN_OPTIONS=detect_leaks=0 ORBELINE_EXIT_AFTER_LOAD=1 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json ORBELINE_HANG_AFTER_S=600 \
      timeout 540 "$bin" 2>"$home/stderr.txt") || {
  echo "program failed (exit $?):"; cat "$home/stderr.txt"; exit 1; }
echo "$out"
grep -qE '^page loaded [0-9]+ ms' <<<"$out" || { echo "first page never drawn"; cat "$home/stderr.txt"; exit 1; }
logs=("$home"/.orbeline/logs/app-*.log)
[ ${#logs[@]} -eq 1 ] || { echo "expected one run log, found ${#logs[@]}"; exit 1; }
grep -qE '^[0-9-]+ [0-9:.]+ === Orbeline desktop starting on linux \(x86_64\) ===$' "${logs[0]}" \
  || { echo "banner missing from ${logs[0]}"; cat "${logs[0]}"; exit 1; }
echo "ok"

#!/usr/bin/env bash
# Time from process start to the front end's first painted frame (a frame and a zero timeout after
# the first commit), the resident memory at that moment (the program's own process, and its whole
# tree with the web and network processes) and the main loop's longest stall until then, under Xvfb;
# medians of several runs, each with a fresh home. Two kinds of start of the program:
#   first      a fresh home: the first screen (the language chooser);
#   returning  a home that was started once before with a signed-in user and a chosen language: the
#              frame that shows the workstation with no gate above it.
# Both run against the project's loopback fakes (backend, and the venues' fake answering the online
# probe).
# The bare GTK + WebKitGTK window of bench/bare_window.cpp is measured in the same run, start for
# start in turn with the program, as the yardstick.
# Further programs (other builds to compare) may follow the run count; all take turns in each round.
# usage: bench/startup.sh <orbeline-gui> [runs] [other-program ...]
set -euo pipefail
bin="$1"; runs="${2:-7}"; shift $(($# < 2 ? $# : 2))
programs=("$bin" "$@")
here="$(cd "$(dirname "$0")" && pwd)"
bare=$("$here/bare_window.sh")
fakes="$here/../tests/fakes"
work=$(mktemp -d)
pids=()
finish() {  # ends the fakes this script started and waits for them
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
# Runs in this shell, not in a $(...) subshell, so that the exit trap finds the pid it records.
start_fake() {  # module variable -> sets the variable to the fake's URL
  node "$fakes/$1" >"$work/$1.out" 2>/dev/null &
  pids+=($!)
  until grep -q '^listening ' "$work/$1.out" 2>/dev/null; do
    kill -0 "${pids[-1]}" 2>/dev/null || { echo "$1 did not start" >&2; exit 1; }
    sleep 0.05
  done
  printf -v "$2" '%s' "$(sed -n 's/^listening //p' "$work/$1.out")"
}
start_fake backend.mjs backend
start_fake markets.mjs venues
export VORN_API_BASE="$backend" ORBELINE_PUBLIC_HOSTS_BASE="$venues/"

# The workstation is drawn and no gate (loading, offline, sign-in, language chooser) covers it.
workstation="document.querySelector('header') !== null && document.querySelector('.layer-gate') === null"

declare -A times rss tree stalls
labels=()
# A program is named by its folder and file, so two builds of one name stay apart.
label() { echo "$(basename "$(dirname "$1")")/$(basename "$1")"; }
for p in "${programs[@]}"; do labels+=("$(label "$p")" "$(label "$p") returning"); done
labels+=(bare)
probe() {  # home binary [first-paint condition]
  HOME="$1" XDG_RUNTIME_DIR="$1" ORBELINE_EXIT_AFTER_LOAD=1 ORBELINE_FIRST_PAINT_WHEN="${3:-}" \
    python3 "$here/startup_probe.py" timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$2"
}
record() {  # label line
  read -r t r w s <<<"$2"
  times[$1]+="$t "; rss[$1]+="$r "; tree[$1]+="$w "; stalls[$1]+="$s "
}
measure() {  # label binary
  local home
  home=$(mktemp -d)
  record "$1" "$(probe "$home" "$2")"
  rm -rf "$home"
}
measure_returning() {  # label binary
  local home
  home=$(mktemp -d)
  mkdir -p "$home/.orbeline"
  # A user whose token is valid for an hour (the plain legacy file; the shell seals it on first load).
  printf '{"access_token":"bench-token","id_token":"h.e30.s","refresh_token":null,"expires_at_unix":%d,"email":"bench@example.com"}' \
    $(($(date +%s) + 3600)) >"$home/.orbeline/session.json"
  # The first start chooses the language and stays until the signed-in header is drawn, so the
  # stored choice is written.
  probe "$home" "$2" "(localStorage.setItem('vorn_app_language', 'en'), document.querySelector('header') !== null)" >/dev/null
  record "$1" "$(probe "$home" "$2" "$workstation")"
  rm -rf "$home"
}
for _ in $(seq "$runs"); do
  for p in "${programs[@]}"; do
    measure "$(label "$p")" "$p"
    measure_returning "$(label "$p") returning" "$p"
  done
  measure bare "$bare"
done

median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs each, taking turns"
for label in "${labels[@]}"; do
  echo "$label: start to first painted frame: median $(median "${times[$label]}") ms (all: ${times[$label]% })"
  echo "$label: own resident memory at that frame: median $(median "${rss[$label]}") kB (all: ${rss[$label]% })"
  echo "$label: resident memory of the process tree at that frame: median $(median "${tree[$label]}") kB (all: ${tree[$label]% })"
  echo "$label: longest main-loop stall before that frame: median $(median "${stalls[$label]}") ms (all: ${stalls[$label]% })"
done
for label in "${labels[@]}"; do
  [[ "$label" == bare ]] && continue
  awk -v l="$label" -v p="$(median "${times[$label]}")" -v b="$(median "${times[bare]}")" \
      -v pm="$(median "${tree[$label]}")" -v bm="$(median "${tree[bare]}")" \
      'BEGIN { printf "ratio %s / bare: start to first painted frame %.2f, process-tree memory %.2f\n", l, p / b, pm / bm }'
done

#!/usr/bin/env bash
# A page whose process is killed is reloaded, a hung page is ended and reloaded by the watchdog,
# and a page that keeps failing is given up on instead of being reloaded for ever.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
source "$(dirname "$0")/display.sh"
trap 'kill -9 $(jobs -p) 2>/dev/null || true; stop_display; rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home" ASAN_OPTIONS=detect_leaks=0
start_display "$home"
"$bin" >"$home/out" 2>"$home/err" &

page_process() {  # one other than $1
  for p in $(pgrep -f WebKitWebProcess || true); do
    [ "$p" != "${1:-}" ] && grep -qz "^HOME=$home$" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return; }
  done
}
count() { grep -c "$1" "$home/err" || true; }
failures() { count "^\[webview\] process failed: kind=$1$"; }
# Waits for the n-th page to run (its load committed: the process is up, which WebKit needs before
# it may be killed, and the watchdog watches it from then on), and prints its process (not $2).
page_running() {
  for _ in $(seq 2400); do
    if [ "$(count '^\[webview\] page committed')" -ge "$1" ]; then p=$(page_process "${2:-}"); [ -n "$p" ] && { echo "$p"; return; }; fi
    sleep 0.05
  done
  { echo "page $1 never ran"; cat "$home/err"; } >&2; return 1
}

first=$(page_running 1)
kill -9 "$first"
second=$(page_running 2 "$first")
[ "$(failures 1)" = 1 ] || { echo "expected one kind=1 line"; cat "$home/err"; exit 1; }

# A stopped page process answers nothing: the watchdog ends it and reloads.
kill -STOP "$second"
third=$(page_running 3 "$second")
[ "$(failures 2)" -ge 1 ] || { echo "expected a kind=2 line"; cat "$home/err"; exit 1; }

# Third failure within the minute is still recovered; the fourth is not.
kill -9 "$third"
fourth=$(page_running 4 "$third")
kill -9 "$fourth"
for _ in $(seq 1200); do grep -q "not reloading again" "$home/err" && break; sleep 0.05; done
grep -q "not reloading again" "$home/err" || { echo "no give-up line"; cat "$home/err"; exit 1; }
[ "$(count '^\[webview\] page committed')" = 4 ] || { echo "a fourth failure was reloaded"; cat "$home/err"; exit 1; }
[ -z "$(page_process "$fourth")" ] || { echo "a page process runs after giving up"; cat "$home/err"; exit 1; }
echo ok

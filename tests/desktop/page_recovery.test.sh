#!/usr/bin/env bash
# A page whose process is killed is reloaded, a hung page is ended and reloaded by the watchdog, and
# a page that keeps failing gives way to a failure page whose Reload starts a fresh count.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
source "$(dirname "$0")/display.sh"
trap 'kill -9 $(jobs -p) 2>/dev/null || true; stop_display; remove_home "$home"' EXIT
# The page checks for updates at start: never against the release server.
own_folders "$home"
export ASAN_OPTIONS=detect_leaks=0 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json
# Every failure this test causes counts toward giving up, however slowly a busy machine starts pages.
export ORBELINE_RECOVERY_WINDOW_S=86400
start_display "$home"
"$bin" >"$home/out" 2>"$home/err" &

page_process() {  # one other than $1
  for p in $(pgrep -f WebKitWebProcess || true); do
    [ "$p" != "${1:-}" ] && grep -qz "^HOME=$home$" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return; }
  done
}
count() { grep -c "$1" "$home/err" || true; }
# Loads are routine: the run log has them, the terminal does not.
committed() { cat "$home"/.orbeline/logs/app-*.log 2>/dev/null | grep -c '\[webview\] page committed' || true; }
failures() { count "^\[webview\] process failed: kind=$1$"; }
# Waits for the n-th page to run (its load committed: the process is up, which WebKit needs before
# it may be killed, and the watchdog watches it from then on), and prints its process (not $2).
page_running() {
  for _ in $(seq 2400); do
    if [ "$(committed)" -ge "$1" ]; then p=$(page_process "${2:-}"); [ -n "$p" ] && { echo "$p"; return; }; fi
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
page_running 3 "$second" >/dev/null
[ "$(failures 2)" -ge 1 ] || { echo "expected a kind=2 line"; cat "$home/err"; exit 1; }

# The third failure within the window is still recovered; the fourth shows the failure page. Pages
# are ended until it gives up: a page that a busy machine kept from answering for long may have been
# ended as hung meanwhile, and counts as well.
until grep -q "not reloading again" "$home/err"; do
  loads=$(committed)
  page=$(page_process)
  kill -9 "$page" 2>/dev/null || true
  page_running $((loads + 1)) "$page" >/dev/null
done
[ "$(count "not reloading again")" = 1 ] || { echo "more than one give-up line"; cat "$home/err"; exit 1; }
[ "$(count "process failed")" = 4 ] || { echo "expected to give up at the fourth failure"; cat "$home/err"; exit 1; }
# The load after it is the failure page of our own, not a reload of the program's page.
[ "$(count "page reloaded after it failed")" = 0 ] || { echo "a fourth failure was reloaded"; cat "$home/err"; exit 1; }

# Its Reload button (in the centre of the window) brings the program's page back.
for _ in $(seq 60); do
  [ "$(count "page reloaded after it failed")" = 1 ] && break
  python3 "$(dirname "$0")/click_window_centre.py" >/dev/null
  for _ in $(seq 10); do [ "$(count "page reloaded after it failed")" = 1 ] && break; sleep 0.1; done
done
[ "$(count "page reloaded after it failed")" = 1 ] || { echo "Reload did not bring the page back"; cat "$home/err"; exit 1; }

# Counted afresh: the next failure is reloaded, not given up on.
page=$(page_process)
before=$(count "process failed")
kill -9 "$page"
after=$(page_running $(($(committed) + 1)) "$page")
[ "$(count "process failed")" -gt "$before" ] || { echo "the failure was not counted"; cat "$home/err"; exit 1; }
[ "$(count "not reloading again")" = 1 ] || { echo "gave up again after a fresh start"; cat "$home/err"; exit 1; }
[ "$(count "page committed")" = 0 ] || { echo "page loads were written to the terminal"; cat "$home/err"; exit 1; }
echo ok

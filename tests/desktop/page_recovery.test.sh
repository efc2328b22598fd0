#!/usr/bin/env bash
# A page whose process is killed is reloaded, a hung page is ended and reloaded by the watchdog, and
# a page that keeps failing gives way to a failure page whose Reload starts a fresh count.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT
# The page checks for updates at start: never against the release server.
export HOME="$home" XDG_RUNTIME_DIR="$home" ASAN_OPTIONS=detect_leaks=0 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json
display=":$((200 + RANDOM % 600))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY="$display"
for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
"$bin" >"$home/out" 2>"$home/err" &

page_process() {
  for p in $(pgrep -f WebKitWebProcess || true); do
    grep -qz "^HOME=$home$" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return; }
  done
}
wait_new_page() {  # waits for a page process other than $1
  # WebKit itself aborts when a page process dies while it is being launched, so give each one
  # time to come up before the test kills it.
  for _ in $(seq 300); do p=$(page_process); [ -n "$p" ] && [ "$p" != "$1" ] && { sleep 2; echo "$p"; return; }; sleep 0.1; done
  { echo "no new page process after $1"; cat "$home/err"; } >&2; return 1
}
failures() { grep -c "^\[webview\] process failed: kind=$1$" "$home/err" || true; }

first=$(wait_new_page none)
kill -9 "$first"
second=$(wait_new_page "$first")
[ "$(failures 1)" = 1 ] || { echo "expected one kind=1 line"; cat "$home/err"; exit 1; }

# A stopped page process answers nothing: the watchdog ends it and reloads.
kill -STOP "$second"
third=$(wait_new_page "$second")
[ "$(failures 2)" -ge 1 ] || { echo "expected a kind=2 line"; cat "$home/err"; exit 1; }

# The third failure within the minute is still recovered; the fourth shows the failure page.
kill -9 "$third"
fourth=$(wait_new_page "$third")
kill -9 "$fourth"
failure_page=$(wait_new_page "$fourth")
lines() { grep -c "$1" "$home/err" || true; }
[ "$(lines "not reloading again")" = 1 ] || { echo "no give-up line"; cat "$home/err"; exit 1; }

# Its Reload button (in the centre of the window) brings the program's page back.
for _ in $(seq 60); do
  [ "$(lines "page reloaded after it failed")" = 1 ] && break
  python3 "$(dirname "$0")/click_window_centre.py" >/dev/null
  for _ in $(seq 10); do [ "$(lines "page reloaded after it failed")" = 1 ] && break; sleep 0.1; done
done
[ "$(lines "page reloaded after it failed")" = 1 ] || { echo "Reload did not bring the page back"; cat "$home/err"; exit 1; }

# Counted afresh: the next failure is reloaded, not given up on.
page=$(wait_new_page none)
before=$(lines "process failed")
kill -9 "$page"
after=$(wait_new_page "$page")
[ "$(lines "process failed")" = $((before + 1)) ] || { echo "the failure was not counted"; cat "$home/err"; exit 1; }
[ "$(lines "not reloading again")" = 1 ] || { echo "gave up again after a fresh start"; cat "$home/err"; exit 1; }
echo ok

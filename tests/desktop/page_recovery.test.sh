#!/usr/bin/env bash
# A page whose process is killed is reloaded, a hung page is ended and reloaded by the watchdog,
# and a page that keeps failing is given up on instead of being reloaded for ever.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT
# The page checks for updates at start: never against the release server.
export HOME="$home" XDG_RUNTIME_DIR="$home" ASAN_OPTIONS=detect_leaks=0 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json
xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" >"$home/out" 2>"$home/err" &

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

# Third failure within the minute is still recovered; the fourth is not.
kill -9 "$third"
fourth=$(wait_new_page "$third")
kill -9 "$fourth"
sleep 3
[ -z "$(page_process)" ] || { echo "a fourth failure was reloaded"; cat "$home/err"; exit 1; }
grep -q "not reloading again" "$home/err" || { echo "no give-up line"; cat "$home/err"; exit 1; }
echo ok

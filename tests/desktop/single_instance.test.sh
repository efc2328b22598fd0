#!/usr/bin/env bash
# One running instance per user: a second start hands its command line over and exits 0, a socket
# left by a killed instance does not block the next start.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
source "$(dirname "$0")/display.sh"
# The display server is one of the jobs: it may be gone before it is told to go on.
cleanup() { kill -9 $(jobs -p) 2>/dev/null || true; [ -n "${display_pid:-}" ] && kill -CONT "$display_pid" 2>/dev/null || true; stop_display; remove_home "$home"; }
trap cleanup EXIT
# The page checks for updates at start: never against the release server.
own_folders "$home" "$home/run"
export ASAN_OPTIONS=detect_leaks=0 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json ORBELINE_HANG_AFTER_S=600
mkdir -m 0700 "$XDG_RUNTIME_DIR"
start_display "$home"
sock="$XDG_RUNTIME_DIR/com.kestrova.orbeline.sock"

# Until a live socket listens at the path (flag 00010000: accepting): a socket file alone may be one
# left by a killed instance, or bound and not yet listening. A listening instance answers hand-offs
# from then on, also while it still builds its window.
wait_for_socket() {
  for _ in $(seq 1200); do
    awk -v p="$sock" '$4 == "00010000" && $NF == p { found = 1 } END { exit !found }' /proc/net/unix && return 0
    sleep 0.05
  done
  echo "nobody listens on $sock"; return 1
}
"$bin" >"$home/first.out" 2>"$home/first.err" &
first=$!
wait_for_socket

# The second start exits 0 and its link arrives once, named without its query values.
"$bin" "orbeline://auth/callback?code=SECRET123" --other
echo "second start exit code: $?"
for _ in $(seq 1200); do grep -q "forwarded deep-link" "$home/first.err" && break; sleep 0.05; done
grep -c "single-instance forwarded deep-link: orbeline://auth/callback?code=…$" "$home/first.err" | grep -qx 1 \
  || { echo "link not forwarded exactly once:"; cat "$home/first.err"; exit 1; }
! grep -q SECRET123 "$home/first.err" || { echo "the code reached the log"; exit 1; }
kill -0 "$first" || { echo "running instance died"; exit 1; }
# A start that only handed its link over leaves no run log of its own.
logs=$(ls "$home/.orbeline/logs")
[ "$(echo "$logs" | wc -l)" = 1 ] || { echo "run logs after a hand-over:"; echo "$logs"; exit 1; }

# kill -9 leaves the socket; the next start becomes the running instance anyway.
kill -9 "$first"; wait "$first" 2>/dev/null || true
[ -S "$sock" ] || { echo "expected a stale socket"; exit 1; }
"$bin" >"$home/third.out" 2>"$home/third.err" &
third=$!
wait_for_socket
kill -0 "$third" || { echo "the start after a crash did not stay up:"; cat "$home/third.err"; exit 1; }
"$bin" "orbeline://auth/callback?error=denied"
for _ in $(seq 1200); do grep -q "forwarded deep-link" "$home/third.err" && break; sleep 0.05; done
grep -q "forwarded deep-link: orbeline://auth/callback?error=…" "$home/third.err" || { echo "no hand-off after crash"; exit 1; }
kill "$third"; wait "$third" 2>/dev/null || true

# A start while the running instance is still building its window (here: its display does not
# answer yet) is answered at once, and its link arrives once the window exists.
kill -STOP "$display_pid"
"$bin" >"$home/slow.out" 2>"$home/slow.err" &
slow=$!
wait_for_socket
rc=0; "$bin" "orbeline://auth/callback?code=LATE" 2>"$home/late.err" || rc=$?
[ "$rc" = 0 ] || { echo "start during a slow first start exited $rc:"; cat "$home/late.err"; exit 1; }
kill -CONT "$display_pid"
for _ in $(seq 1200); do grep -q "forwarded deep-link" "$home/slow.err" && break; sleep 0.05; done
grep -c "forwarded deep-link: orbeline://auth/callback?code=…$" "$home/slow.err" | grep -qx 1 \
  || { echo "link of the start during a slow first start not forwarded exactly once:"; cat "$home/slow.err"; exit 1; }
kill -0 "$slow" || { echo "the slow first start did not stay up"; exit 1; }
echo ok

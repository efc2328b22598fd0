#!/usr/bin/env bash
# One running instance per user: a second start hands its command line over and exits 0, a socket
# left by a killed instance does not block the next start.
set -euo pipefail
bin="$1"
home=$(mktemp -d)
display_pid=""
cleanup() { kill -9 $(jobs -p) 2>/dev/null || true; [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
# The page checks for updates at start: never against the release server.
export HOME="$home" XDG_RUNTIME_DIR="$home/run" ASAN_OPTIONS=detect_leaks=0 ORBELINE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json
mkdir -m 0700 "$XDG_RUNTIME_DIR"
display=":$((200 + RANDOM % 600))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
export DISPLAY="$display"
sock="$XDG_RUNTIME_DIR/com.kestrova.orbeline.sock"

wait_for_socket() { for _ in $(seq 200); do [ -S "$sock" ] && return 0; sleep 0.05; done; echo "no socket"; return 1; }

"$bin" >"$home/first.out" 2>"$home/first.err" &
first=$!
wait_for_socket

# The second start exits 0 and its link arrives once, named without its query values.
"$bin" "orbeline://auth/callback?code=SECRET123" --other
echo "second start exit code: $?"
for _ in $(seq 100); do grep -q "forwarded deep-link" "$home/first.err" && break; sleep 0.05; done
grep -c "single-instance forwarded deep-link: orbeline://auth/callback?code=…$" "$home/first.err" | grep -qx 1 \
  || { echo "link not forwarded exactly once:"; cat "$home/first.err"; exit 1; }
! grep -q SECRET123 "$home/first.err" || { echo "the code reached the log"; exit 1; }
kill -0 "$first" || { echo "running instance died"; exit 1; }

# kill -9 leaves the socket; the next start becomes the running instance anyway.
kill -9 "$first"; wait "$first" 2>/dev/null || true
[ -S "$sock" ] || { echo "expected a stale socket"; exit 1; }
"$bin" >"$home/third.out" 2>"$home/third.err" &
third=$!
sleep 2
kill -0 "$third" || { echo "the start after a crash did not stay up:"; cat "$home/third.err"; exit 1; }
"$bin" "orbeline://auth/callback?error=denied"
for _ in $(seq 100); do grep -q "forwarded deep-link" "$home/third.err" && break; sleep 0.05; done
grep -q "forwarded deep-link: orbeline://auth/callback?error=…" "$home/third.err" || { echo "no hand-off after crash"; exit 1; }
echo ok

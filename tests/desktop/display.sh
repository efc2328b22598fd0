# Sourced by the desktop tests: a private Xvfb for this test alone.
# Xvfb picks its own free display number (-displayfd) and reports it once it accepts clients, so
# tests started at the same time never race for one number as `xvfb-run -a` does. -noreset: by
# default the server resets when its last client leaves and drops a client that connects meanwhile
# ("cannot open display"), which a start right after the end of another instance met.

# start_display <work dir>: starts the server, exports DISPLAY; stop_display ends it.
start_display() {
  local fifo="$1/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >"$1/xvfb.log" 2>&1 &
  display_pid=$!
  local number=""
  # Ends with EOF (no number) when the server dies first.
  read -r -t 60 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "Xvfb did not start:"; cat "$1/xvfb.log"; return 1; }
  export DISPLAY=":$number"
}

# own_folders <home> [<runtime dir>]: exports HOME and the XDG folders, all inside the home, so tests
# running side by side share none of them (the caller's XDG_CONFIG_HOME and the like would be shared).
own_folders() {
  export HOME="$1" XDG_RUNTIME_DIR="${2:-$1}" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" \
    XDG_CACHE_HOME="$1/.cache" XDG_STATE_HOME="$1/.local/state"
}

# remove_home <dir>: removes a test's home folder; web processes of an instance that was just killed
# may still write there for a moment, so removal is tried until nothing refills it.
remove_home() {
  for _ in $(seq 600); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  rm -rf "$1"
}

# Never fails: it runs in the tests' exit traps, where the server may already be gone.
stop_display() {
  if [ -n "${display_pid:-}" ]; then kill "$display_pid" 2>/dev/null || true; fi
  display_pid=""
}

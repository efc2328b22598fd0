#!/usr/bin/env bash
# CPU of the web process and the program over 10 s of idle on each first-run screen and on the
# workstation (see idle_cpu.mjs). usage: bench/idle_cpu.sh <orbeline-gui> [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec node "$here/idle_cpu.mjs" "$@"
